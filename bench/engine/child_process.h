// A program run beside a live benchmark for as long as this lives: a shell
// command in a process group of its own (so its pipeline ends with it), its
// output discarded; killed when destroyed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

class Child {
 public:
  explicit Child(const std::string& cmd) {
    posix_spawnattr_t a;
    posix_spawnattr_init(&a);
    posix_spawnattr_setflags(&a, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&a, 0);
    const std::string c = cmd + " > /dev/null 2>&1";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(c.c_str()), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &a, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&a);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};
