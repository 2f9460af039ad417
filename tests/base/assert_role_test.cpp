// A function's role check stops a call from the wrong thread and says which
// role it expected and which it found; a role given for a scope ends with it.
#include "base/assert_role.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void audioOnly() { SORV_ASSERT_ROLE(base::ThreadRole::Audio); }
void neverAudioNorGui() { SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui); }

TEST(AssertRoleDeathTest, WrongThreadStopsWithTheRoleExpectedAndTheRoleFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(audioOnly(), "audioOnly.* expects the Audio role, called on a thread of role Unknown");
  EXPECT_DEATH(
      {
        base::RoleScope gui(base::ThreadRole::PluginGui);
        neverAudioNorGui();
      },
      "neverAudioNorGui.* must not run on a thread of role PluginGui");
}

TEST(AssertRole, RightThreadPassesAndTheScopedRoleEnds) {
  std::thread([] {
    base::setThreadRole(base::ThreadRole::Control);
    neverAudioNorGui();
    {
      base::RoleScope audio(base::ThreadRole::Audio);
      audioOnly();
    }
    EXPECT_EQ(base::threadRole(), base::ThreadRole::Control);
  }).join();
}

}  // namespace
