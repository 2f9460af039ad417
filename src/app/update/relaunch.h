// The hand-over from an updating program to the new program it starts, both
// sides.
//
// The updating program starts the new one detached, in a session of its own,
// with "--replace" (it takes the one instance of the user session over) and
// "--ready-fd=<n>", its end of a socket pair on which the new program reports
// how its start-up went: the ready report, or the line saying why it runs
// without audio. The new program counts as started once it has reported
// ready and then stayed up for the grace time; a fixed wait would judge a
// program that is slow to start (seconds on a busy machine) by the wrong
// moment. One that ends first (with any status, 0 too), reports a failed
// start-up or is not ready within the limit has not started, and is stopped.
//
// Thread contract: relaunch on one control thread, blocking until judged;
// StartReport on the new program's start-up thread.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app {

inline constexpr std::string_view kReadyReport = "SOV ready";

struct RelaunchLimits {
  std::chrono::milliseconds ready{60000};  // from the start to the ready report
  std::chrono::milliseconds grace{2000};   // up after the ready report
};

// Starts `program` and judges its start as above. Errors: "cannot start
// <program>: <system text>"; "new program did not start: " followed by its
// wait status ("exit status 3", "signal 6"), the line it reported, or "not
// ready within <n> s"; "install: cancelled" when stopped while judging (the
// new program is stopped too).
base::Result<> relaunch(const std::string& program, const RelaunchLimits& limits, std::stop_token stop);

// A wait status in words: "exit status 3", "signal 6".
std::string waitStatusText(int status);

// The new program's side: the socket that "--ready-fd=<n>" among its
// arguments names (a socket it inherited, n >= 3), kept from the programs it
// starts itself. Without one, Send does nothing.
class StartReport {
 public:
  explicit StartReport(const std::vector<std::string>& args);
  ~StartReport();
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;
  // Reports the start-up's outcome (kReadyReport, or why it failed) once and
  // closes the socket.
  void Send(std::string_view line);

 private:
  int fd_ = -1;
};

}  // namespace app
