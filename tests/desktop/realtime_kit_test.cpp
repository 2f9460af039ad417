// Real-time scheduling through RealtimeKit, with python3-dbusmock standing
// for the service on a private system bus. The stand-in does what the real
// service does (the tests run as root, so it can): it changes the thread's
// scheduling, and the grant is read back from the kernel.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/desktop/realtime_kit.h"
#include "private_bus.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::PrivateBus;
using testsupport::quietSh;
using testsupport::waitFor;

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kPath[] = "/org/freedesktop/RealtimeKit1";

class RealtimeKit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (quietSh("/usr/bin/python3 -c 'import dbusmock' && echo yes") != "yes\n")
      GTEST_SKIP() << "needs python3-dbusmock";
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in service changes scheduling, which needs root";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
  }

  void startService(const std::string& maxPriority, const std::string& realtimeCode) {
    service_.reset();
    ASSERT_TRUE(waitFor([&] { return !bus_.hasOwner(kService); }));
    service_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", kService, kPath, kService},
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address()}, "/dev/null");
    ASSERT_TRUE(waitFor([&] { return bus_.hasOwner(kService); }));
    mock("AddProperties " + std::string(kService) + " \"{'MaxRealtimePriority': <int32 " + maxPriority +
         ">, 'MinNiceLevel': <int32 -15>, 'RTTimeUSecMax': <int64 200000>}\"");
    mock("AddMethod " + std::string(kService) + " MakeThreadRealtime tu '' \"" + realtimeCode + "\"");
    mock("AddMethod " + std::string(kService) +
         " MakeThreadHighPriority ti '' \"import os; os.setpriority(os.PRIO_PROCESS, args[0], args[1])\"");
  }

  std::string calls() {
    return quietSh("gdbus call --address " + bus_.address() + " --dest " + kService + " --object-path " + kPath +
                   " --method org.freedesktop.DBus.Mock.GetCalls");
  }

  // The grant for a fresh thread, and its thread id.
  std::pair<base::SchedGrant, pid_t> grantOnAThread() {
    base::SchedGrant g;
    pid_t tid = 0;
    std::thread([&] {
      tid = gettid();
      g = desktop::RealtimeKitGrant(tid, base::kRealtimePriority, base::kAudioNice);
    }).join();
    return {g, tid};
  }

 private:
  void mock(const std::string& method) {
    EXPECT_NE(quietSh("gdbus call --address " + bus_.address() + " --dest " + kService + " --object-path " + kPath +
                      " --method org.freedesktop.DBus.Mock." + method),
              "")
        << method;
  }

  PrivateBus bus_;
  std::unique_ptr<Child> service_;
};

constexpr char kGrantFifo[] =
    "import os; os.sched_setscheduler(args[0], os.SCHED_FIFO | os.SCHED_RESET_ON_FORK, os.sched_param(args[1]))";
constexpr char kRefuse[] =
    "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.DBus.Error.AccessDenied')";

TEST_F(RealtimeKit, GrantsWhatTheServiceAllowsAndReadsItBack) {
  const struct {
    const char* maxPriority;
    const char* code;
    base::SchedGrant::Kind kind;
    int value;
    const char* asked;  // the real-time request as the service saw it
  } cases[] = {
      {"20", kGrantFifo, base::SchedGrant::Realtime, base::kRealtimePriority, "uint32 10"},
      {"5", kGrantFifo, base::SchedGrant::Realtime, 5, "uint32 5"},  // capped to the service's maximum
      {"20", kRefuse, base::SchedGrant::Nice, base::kAudioNice, "uint32 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.maxPriority) + " " + c.code);
    startService(c.maxPriority, c.code);
    const auto [g, tid] = grantOnAThread();
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.value, c.value);
    const std::string log = calls();
    EXPECT_NE(log.find("'MakeThreadRealtime', [<uint64 " + std::to_string(tid) + ">, <" + c.asked + ">]"),
              std::string::npos)
        << log;
    // The service's condition: no real-time thread may run longer than its
    // ceiling without blocking.
    rlimit rt{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rt), 0);
    EXPECT_EQ(rt.rlim_max, 200000u);
  }
}

TEST_F(RealtimeKit, NoServiceGrantsNothing) {
  const auto [g, tid] = grantOnAThread();
  EXPECT_EQ(g.kind, base::SchedGrant::Normal);
}

}  // namespace
