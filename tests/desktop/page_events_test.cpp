// Events sent to the real web view, one at a time and several at one go (as
// the remote control's states are): the page's listener gets every payload,
// in order, texts that a script must escape unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/dispatch.h"
#include "platform/desktop/gtk_shell.h"
#include "support/page_script.h"

namespace {

using nlohmann::json;

TEST(PageEvents, EachPayloadReachesThePageInOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
  const std::vector<json> sent = {0,    "</script>\"'\\\u2028\n",           json{{"kind", "ch"}, {"id", 1}},
                                  nullptr, json::array({1.5, false}), 5};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json> got;
  app::Dispatch d;
  d.Add("Got", [&](const json& a) -> app::CallResult {
    std::lock_guard lk(mu);
    got = a.at(0);
    cv.notify_all();
    return nlohmann::ordered_json();
  });
  desktop::ShellHooks hooks;
  hooks.call = [&](std::string m, json a, app::Dispatch::Done done) { d.Call(std::move(m), std::move(a), std::move(done)); };
  std::thread waiter;
  hooks.onDomReady = [&](app::Shell* shell) {
    // The page keeps what came, in order, and hands it over when all has.
    testsupport::evaluateInPage("const seen = []; window.sov.on('test:event', (p) => { seen.push(p); if (seen.length === " +
                                std::to_string(sent.size()) + ") window.sov.call('Got', seen); });");
    shell->Emit("test:event", sent[0]);
    shell->EmitEach("test:event", {sent.begin() + 1, sent.end() - 1});
    shell->Emit("test:event", sent.back());
    waiter = std::thread([&, shell] {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(60), [&] { return got.has_value(); });
      shell->Quit();
    });
  };
  const auto profile = std::filesystem::temp_directory_path() / ("sorv-page-events-" + std::to_string(getpid()));
  desktop::ShellOptions opts;
  opts.profileDir = profile.string();
  desktop::GtkShell shell(opts, hooks);
  ASSERT_TRUE(shell.Run());
  if (waiter.joinable()) waiter.join();
  d.Drain();
  std::filesystem::remove_all(profile);
  ASSERT_TRUE(got) << "the page did not get them all";
  EXPECT_EQ(*got, json(sent));
}

}  // namespace
