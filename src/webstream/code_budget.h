// Wrong access codes over all addresses together: many addresses guessing
// at once, each under its own limit (CodeAttempts), would still find a
// four-digit code within seconds. The budget allows 30 wrong codes, and one
// more every 3 s: about a code a second fewer than a crowd of addresses can
// send, so a four-digit code takes hours to find (10000 codes: on average
// (5000 - 30) x 3 s, about 4 h). 30 covers the whole schedule one address
// is allowed on its own, so one address never holds up the others.
//
// Once it is spent, codes are checked one at a time as the budget comes
// back, and the next check goes to the address that has sent the fewest
// wrong codes lately, then the one that has asked least often while it
// waited, then the one waiting longest: someone typing the right code is let
// in at the next turn, ahead of a crowd that guesses again and again. A right code spends nothing, and an
// address that gave it within the last 10 minutes is checked at once, so
// admitted listeners reconnect without waiting. The line and the admitted
// hold kAddressesRemembered addresses each at most.
//
// Thread contract: any thread; a short internal lock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace webstream {

class CodeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kBudget = 30;
  static constexpr Clock::duration kEvery = std::chrono::seconds(3);
  // A place in line is kept this long after the address last asked.
  static constexpr Clock::duration kTurnHeld = std::chrono::seconds(10);
  static constexpr Clock::duration kAdmittedFor = std::chrono::minutes(10);

  // Zero when a code from `address`, which has sent `wrong` wrong codes
  // lately, may be checked now; else how long until the next check.
  Clock::duration wait(const std::string& address, int wrong, Clock::time_point now);
  // A wrong code from `address` was checked; it is no longer taken as
  // admitted.
  void failed(const std::string& address, Clock::time_point now);
  // The right code came from `address`.
  void succeeded(const std::string& address, Clock::time_point now);

 private:
  struct Waiting {
    int wrong = 0;
    int asks = 0;  // since it came into line
    Clock::time_point since{}, asked{};
    // Turns go by fewest wrong codes, then fewest asks (a crowd asks again
    // and again, someone typing a code a few times), then the longest wait.
    bool before(const Waiting& o) const {
      return std::tuple(wrong, asks, since) < std::tuple(o.wrong, o.asks, o.since);
    }
  };
  // When the next check is allowed: the budget is spent up to `spent_`
  // (each wrong code moves it kEvery on, from now at the earliest), and
  // kBudget - 1 codes may run ahead of it.
  Clock::time_point nextCheck() const { return spent_ - (kBudget - 1) * kEvery; }

  std::mutex mu_;
  Clock::time_point spent_{};                          // guarded by mu_
  std::map<std::string, Waiting> line_;                // guarded by mu_
  std::map<std::string, Clock::time_point> admitted_;  // guarded by mu_: until when
};

}  // namespace webstream
