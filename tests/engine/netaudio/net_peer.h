// Helpers of the interoperability tests: a UDP socket on 127.0.0.1 and a
// peer program (tshark, GStreamer, ffmpeg) run in the background with its
// output in files. Sends go to loopback only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/free_port.h"

namespace netpeer {

class Udp {
 public:
  // Bound to 127.0.0.1:port (0: any free port) in the caller's namespace.
  explicit Udp(std::uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    int big = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Bound to 127.0.0.1 inside the named network namespace: created on a
  // thread of its own that enters the namespace, since entering one changes
  // only the calling thread; the socket stays in that namespace.
  static std::optional<Udp> inNamespace(const std::string& ns) {
    std::optional<Udp> u;
    std::thread([&] {
      const int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) == 0) u.emplace();
      if (nsfd >= 0) close(nsfd);
    }).join();
    if (u && !u->ok()) u.reset();
    return u;
  }
  Udp(Udp&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ok_(o.ok_) {}
  Udp& operator=(Udp&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(ok_, o.ok_);
    return *this;
  }
  ~Udp() {
    if (fd_ >= 0) close(fd_);
  }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // To 127.0.0.1, or to `addr` (a multicast group inside a test namespace).
  void sendTo(std::uint16_t port, std::span<const std::uint8_t> b,
              const char* addr = "127.0.0.1") const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::optional<std::vector<std::uint8_t>> recv(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    std::vector<std::uint8_t> b(65536);
    const auto n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// A port that was free a moment ago, for peers that bind their own socket.
using testsupport::freePort;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One peer program: `sh -c "exec CMD"` with stdout and stderr in files of
// `dir`; killed by its process id if still running at the end.
class Proc {
 public:
  Proc(const std::string& cmd, const std::filesystem::path& dir, const std::string& tag)
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    const std::string full = "exec " + cmd + " >" + out_.string() + " 2>" + err_.string();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Proc() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  bool running() {
    if (done_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return !done_;
  }
  // Exit status, or -1 after killing it at the deadline.
  int wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        done_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  void interrupt() {
    if (running()) kill(pid_, SIGINT);
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

}  // namespace netpeer
