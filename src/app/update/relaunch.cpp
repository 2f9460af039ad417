#include "app/update/relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <thread>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kReadyFdOption = "--ready-fd=";
// The report socket's number in the new program.
constexpr int kReportFd = 3;
// A report is one short line; more is not read.
constexpr std::size_t kMaxReport = 4096;
// How long a new program that has not started may take to end on request.
constexpr auto kEndWait = 5s;

void signalProgram(pid_t pid, int sig) {
  // Its session's process group, the processes it started with it; the
  // program alone if the child has not made its session yet.
  if (::kill(-pid, sig) != 0) ::kill(pid, sig);
}

// Asks the new program to end, then ends it, and reaps it.
void stopProgram(pid_t pid) {
  signalProgram(pid, SIGTERM);
  for (const auto until = Clock::now() + kEndWait; Clock::now() < until;) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  signalProgram(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Reads the report socket: its first line once complete (or at its end).
class ReportReader {
 public:
  explicit ReportReader(int fd) : fd_(fd) {}
  ~ReportReader() { ::close(fd_); }
  // Waits up to `wait` for more; answers the line once it is there.
  std::optional<std::string> poll(std::chrono::milliseconds wait) {
    if (done_) {
      std::this_thread::sleep_for(wait);
      return std::nullopt;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return std::nullopt;
    if (n > 0 && got_.size() < kMaxReport) got_.append(buf, static_cast<std::size_t>(n));
    const auto nl = got_.find('\n');
    if (nl == std::string::npos && n > 0) return std::nullopt;
    // A line, or the socket's end: a program that closes it without a word
    // has said nothing; its end tells the rest.
    done_ = true;
    if (nl == std::string::npos && got_.empty()) return std::nullopt;
    return got_.substr(0, nl);
  }

 private:
  int fd_;
  std::string got_;
  bool done_ = false;
};

base::Result<> judge(pid_t pid, ReportReader& report, const RelaunchLimits& limits, const std::stop_token& stop) {
  const auto started = Clock::now();
  std::optional<Clock::time_point> ready;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return base::errorf("new program did not start: {}", waitStatusText(status));
    }
    if (stop.stop_requested()) {
      stopProgram(pid);
      return base::Error{"install: cancelled"};
    }
    const auto now = Clock::now();
    if (ready && now - *ready >= limits.grace) return {};
    if (!ready && now - started >= limits.ready) {
      stopProgram(pid);
      return base::errorf("new program did not start: not ready within {} s",
                          std::chrono::duration_cast<std::chrono::seconds>(limits.ready).count());
    }
    if (auto line = report.poll(20ms)) {
      if (*line != kReadyReport) {
        stopProgram(pid);
        return base::errorf("new program did not start: {}", *line);
      }
      ready = Clock::now();
    }
  }
}

}  // namespace

std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

base::Result<> relaunch(const std::string& program, const RelaunchLimits& limits, std::stop_token stop) {
  // The report goes over a socket: a new program whose reader is gone gets
  // an error, not SIGPIPE.
  int report[2], failed[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
    return base::errorf("socketpair: {}", std::strerror(errno));
  }
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return base::errorf("pipe: {}", std::strerror(err));
  }
  const std::string readyFd = std::string(kReadyFdOption) + std::to_string(kReportFd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child of a threaded program: system calls only, up to the exec.
    ::setsid();
    // Nothing of this process but the standard streams and the report
    // socket (as kReportFd) reaches the new one.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int failedFd = failed[1];
    if (failedFd == kReportFd) failedFd = ::fcntl(failedFd, F_DUPFD_CLOEXEC, kReportFd + 1);
    if (report[1] == kReportFd) {
      ::fcntl(kReportFd, F_SETFD, 0);
    } else {
      ::dup2(report[1], kReportFd);
    }
    ::execl(program.c_str(), program.c_str(), "--replace", readyFd.c_str(), static_cast<char*>(nullptr));
    const int err = errno;
    (void)!::write(failedFd, &err, sizeof err);
    ::_exit(127);
  }
  const int forkErr = errno;
  ::close(report[1]);
  ::close(failed[1]);
  ReportReader reader(report[0]);
  if (pid < 0) {
    ::close(failed[0]);
    return base::errorf("fork: {}", std::strerror(forkErr));
  }
  int err = 0;
  const ssize_t n = ::read(failed[0], &err, sizeof err);
  ::close(failed[0]);
  if (n == sizeof err) {
    ::waitpid(pid, nullptr, 0);
    return base::errorf("cannot start {}: {}", program, std::strerror(err));
  }
  return judge(pid, reader, limits, stop);
}

StartReport::StartReport(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!a.starts_with(kReadyFdOption)) continue;
    const std::string_view n = std::string_view(a).substr(kReadyFdOption.size());
    int fd = -1;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), fd);
    struct stat st {};
    // Only a socket it was handed: never a terminal or a file by mistake.
    if (ec != std::errc() || end != n.data() + n.size() || fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      continue;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
  }
}

StartReport::~StartReport() {
  if (fd_ >= 0) ::close(fd_);
}

void StartReport::Send(std::string_view line) {
  if (fd_ < 0) return;
  const std::string text = std::string(line) + "\n";
  // The reader may be gone (the updating program ended).
  (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace app
