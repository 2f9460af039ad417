// Private D-Bus buses for tests, and child processes that live on them
// (a StatusNotifierWatcher, dbusmock services). Everything is stopped by
// process id when the object goes.
//
// Thread contract: test threads.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace testsupport {

// A child process running `argv` with extra environment entries; its
// standard output goes to `out` when given.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env = {}, const std::string& out = "") {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      for (auto& e : env) putenv(e.data());
      if (!out.empty()) {
        if (FILE* f = std::freopen(out.c_str(), "w", stdout)) (void)f;
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A bus daemon of the test's own; address() is what DBUS_*_BUS_ADDRESS takes.
class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/sovt-bus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    address_ = "unix:path=" + dir_ + "/bus";
    const std::string conf = dir_ + "/bus.conf";
    if (FILE* f = std::fopen(conf.c_str(), "w")) {
      std::fprintf(f,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>%s</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   address_.c_str());
      std::fclose(f);
    }
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + conf});
    waitFor([&] { return access((dir_ + "/bus").c_str(), F_OK) == 0; });
  }
  ~PrivateBus() {
    daemon_.reset();
    quietSh("rm -rf " + dir_);
  }
  const std::string& address() const { return address_; }
  // The process that owns a name on this bus, 0 for none.
  int ownerPid(const std::string& name) const {
    const std::string out = quietSh("gdbus call --address " + address_ +
                                    " --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID " + name);
    const int pid = field(out, "uint32 ");
    return pid < 0 ? 0 : pid;
  }
  // Whether a name has an owner on this bus.
  bool hasOwner(const std::string& name) const {
    return quietSh("gdbus call --address " + address_ +
               " --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
               "org.freedesktop.DBus.NameHasOwner " + name)
               .find("true") != std::string::npos;
  }

 private:
  std::string dir_, address_;
  std::unique_ptr<Child> daemon_;
};

}  // namespace testsupport
