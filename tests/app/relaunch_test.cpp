// Judging the new program's start after an update, with the shipped limits:
// stand-in programs (shell scripts) that report on the socket they are
// handed as the real program does, and end, crash or hang as a broken
// release would.
#include "app/update/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/minisign_keys.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "sorv-relaunch-test-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    program = dir / "sorvanex";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stand-in: notes its process id (also its session's group), then runs `body`.
  void write(const std::string& body) {
    std::ofstream(program) << "#!/bin/sh\necho $$ > " << (dir / "pid").string() << "\n" << body << "\n";
    fs::permissions(program, fs::perms(0755));
  }
  pid_t pid() { return std::atoi(testsupport::readFile(dir / "pid").c_str()); }
  // Whether no process of the stand-in's session runs any more (what is
  // left to be reaped counts as gone), waiting up to 5 s for its end.
  static bool groupGone(pid_t group) {
    auto running = [group] {
      for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string stat = testsupport::readFile(e.path() / "stat");
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z') {
          return true;
        }
      }
      return false;
    };
    for (int i = 0; i < 250; ++i) {
      if (!running()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir, program;
};

TEST_F(Relaunch, NewProgramCountsAsStartedOnlyOnceReadyAndUpForTheGraceTime) {
  const app::RelaunchLimits shipped;
  app::RelaunchLimits shortLimit;
  // The limit itself shortened: what happens at it, not its length, is checked.
  shortLimit.ready = 1s;
  const struct {
    const char* what;
    std::string body;
    app::RelaunchLimits limits;
    std::string error;  // empty: started (and still running)
  } cases[] = {
      {"ready, then up", "echo 'SOV ready' >&3\nsleep 30", shipped, ""},
      {"slower to ready than the grace time", "sleep 3\necho 'SOV ready' >&3\nsleep 30", shipped, ""},
      {"ends well within the grace time", "echo 'SOV ready' >&3\nsleep 1\nexit 0", shipped,
       "new program did not start: exit status 0"},
      {"crashes within the grace time", "echo 'SOV ready' >&3\nsleep 1\nkill -ABRT $$", shipped,
       "new program did not start: signal 6"},
      {"ends before its report", "exit 3", shipped, "new program did not start: exit status 3"},
      {"closes its report unsaid and ends well", "exec 3>&-\nsleep 1\nexit 0", shipped,
       "new program did not start: exit status 0"},
      {"reports a failed start-up", "echo 'audio context failed: Connection refused' >&3\nsleep 30", shipped,
       "new program did not start: audio context failed: Connection refused"},
      {"reports a failed start-up and ignores the request to end",
       "trap '' TERM\necho 'audio context failed: Connection refused' >&3\nsleep 30", shipped,
       "new program did not start: audio context failed: Connection refused"},
      {"never ready", "sleep 30", shortLimit, "new program did not start: not ready within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "pid");
    write(c.body);
    const auto started = std::chrono::steady_clock::now();
    const auto r = app::relaunch(program.string(), c.limits, {});
    const auto took = std::chrono::steady_clock::now() - started;
    const pid_t p = pid();
    ASSERT_GT(p, 0);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text;
      EXPECT_GE(took, c.limits.grace);
      EXPECT_EQ(::kill(p, 0), 0) << "the started program is not running";
      ::kill(-p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_TRUE(groupGone(p)) << "a program that did not start is left running";
  }
}

// The update ends (the program quits) while the new one starts: the wait ends
// at once and the new program is stopped.
TEST_F(Relaunch, StopEndsTheWaitAndTheNewProgram) {
  write("echo started > " + (dir / "started").string() + "\nsleep 30");
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] { return app::relaunch(program.string(), {}, stop.get_token()); });
  for (int i = 0; i < 250 && !fs::exists(dir / "started"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(dir / "started"));
  stop.request_stop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  const auto r = run.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "install: cancelled");
  EXPECT_TRUE(groupGone(pid()));
}

// The new program's side: the report reaches the socket it was handed, once,
// and nothing else is taken for one.
TEST_F(Relaunch, StartReportWritesOnlyToTheSocketItWasHanded) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int fd;  // where a report would appear; -1: nowhere
  } cases[] = {
      {"the socket", {"--replace", "--ready-fd=" + std::to_string(sv[1])}, sv[0]},
      {"standard output", {"--replace", "--ready-fd=1"}, -1},
      {"a pipe", {"--ready-fd=" + std::to_string(pipefd[1])}, -1},
      {"not a number", {"--ready-fd=3x"}, -1},
      {"none", {"--replace"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      app::StartReport report(c.args);
      report.Send(app::kReadyReport);
      report.Send("again");
    }
    if (c.fd >= 0) {
      char buf[64] = {};
      EXPECT_EQ(::read(c.fd, buf, sizeof buf - 1), 10);
      EXPECT_STREQ(buf, "SOV ready\n");
      // Closed after the report: the reader sees its end.
      EXPECT_EQ(::read(c.fd, buf, sizeof buf), 0);
    }
  }
  char b;
  ::close(pipefd[1]);
  EXPECT_EQ(::read(pipefd[0], &b, 1), 0) << "a report went into a pipe";
  ::close(pipefd[0]);
  ::close(sv[0]);
}

}  // namespace
