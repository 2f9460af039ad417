// Wrong access codes over all addresses together: many addresses guessing
// at once, each under its own limit (CodeAttempts), would still find a
// four-digit code within seconds. The budget allows 30 wrong codes, and one
// more every 3 s: about a code a second fewer than a crowd of addresses can
// send, so a four-digit code takes hours to find (10000 codes: on average
// (5000 - 30) x 3 s, about 4 h). 30 covers the whole schedule one address
// is allowed on its own, so one address never holds up the others.
//
// Once it is spent, codes are checked one at a time as the budget comes
// back, in turns: the next goes to the address with the fewest wrong codes
// within the last hour, among equals to the one that has waited longest.
// Waiting means asking again when told, as the waiting page does: an
// address that comes back more than kLate after that has left the line and
// starts at its end, and so does one that asks more than kAsksPerTurn times
// before it is due, which no waiting page does. So neither a crowd asking
// seldom from many addresses, nor one asking often, nor one taking turns
// among addresses goes ahead of someone typing the right code. Only
// addresses that have not guessed wrong within the hour and wait exactly as
// a page does, in line before them, go first: each takes one turn (3 s),
// and then has a wrong code against it. Nothing in a request tells such a
// crowd from listeners; more turns for them would be more guesses.
//
// A right code spends nothing, and an address that gave it within the last
// 10 minutes is checked at once (players without cookies reconnect without
// waiting). The line, the wrong codes and the admitted hold
// kAddressesRemembered addresses each at most.
//
// Thread contract: any thread; a short internal lock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace webstream {

class CodeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kBudget = 30;
  static constexpr Clock::duration kEvery = std::chrono::seconds(3);
  // How late a waiting page may come back (its reload) and keep its place.
  static constexpr Clock::duration kLate = std::chrono::seconds(2);
  // Asks before it is due that an address keeps its place through: a second
  // page waiting behind it, or its code sent again by hand.
  static constexpr int kAsksPerTurn = 1;
  // How long wrong codes count against an address's turns after its last.
  static constexpr Clock::duration kWrongRemembered = std::chrono::hours(1);
  static constexpr Clock::duration kAdmittedFor = std::chrono::minutes(10);

  // Zero when a code from `address` may be checked now; else how long until
  // it should ask again, in whole seconds (what its page is told).
  Clock::duration wait(const std::string& address, Clock::time_point now);
  // A wrong code from `address` was checked; it is no longer taken as
  // admitted.
  void failed(const std::string& address, Clock::time_point now);
  // The right code came from `address`.
  void succeeded(const std::string& address, Clock::time_point now);

 private:
  struct Place {
    int wrong = 0;  // its wrong codes lately, as of its last ask
    Clock::time_point since{};  // waiting since
    Clock::time_point due{};    // when it was told to ask again
    int asks = 0;               // since it was last due
    bool held(Clock::time_point now) const { return now <= due + kLate; }
    bool before(const Place& o) const { return wrong != o.wrong ? wrong < o.wrong : since < o.since; }
  };
  struct Wrong {
    int count = 0;
    Clock::time_point last{};
  };
  // When the next check is allowed: the budget is spent up to `spent_`
  // (each wrong code moves it kEvery on, from now at the earliest), and
  // kBudget - 1 codes may run ahead of it.
  Clock::time_point nextCheck() const { return spent_ - (kBudget - 1) * kEvery; }
  // The wrong codes `address` has sent within kWrongRemembered of its last.
  int wrongCodes(const std::string& address, Clock::time_point now) const;

  std::mutex mu_;
  Clock::time_point spent_{};                          // guarded by mu_
  std::map<std::string, Place> line_;                  // guarded by mu_
  std::map<std::string, Wrong> wrong_;                 // guarded by mu_
  std::map<std::string, Clock::time_point> admitted_;  // guarded by mu_: until when
};

}  // namespace webstream
