// Wrong access codes per address: five a second pass; the next one shuts the
// address out for a second, and each shut-out that follows within a minute
// lasts twice as long, up to 30 s. Guessing a four-digit code then takes
// hours instead of a second. Beyond kAddressesRemembered addresses, the
// longest quiet one that is not waiting is forgotten.
//
// Thread contract: any thread; a short internal lock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace webstream {

class CodeAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kPerSecond = 5;
  static constexpr Clock::duration kFirstWait = std::chrono::seconds(1);
  static constexpr Clock::duration kLongestWait = std::chrono::seconds(30);
  // An address quiet this long (and not shut out) starts afresh.
  static constexpr Clock::duration kForget = std::chrono::seconds(60);

  // How long `address` must still wait before its next try; zero when it
  // may try. An address that keeps asking is not quiet.
  Clock::duration wait(const std::string& address, Clock::time_point now);
  // A wrong code from `address`.
  void failed(const std::string& address, Clock::time_point now);
  // A right code: the address starts afresh.
  void succeeded(const std::string& address);

 private:
  struct Entry {
    Clock::time_point windowStart{};
    int inWindow = 0;
    Clock::time_point blockedUntil{};
    Clock::duration nextWait = kFirstWait;
    Clock::time_point last{};
  };
  // The entry is over: quiet long enough and not shut out.
  static bool forgotten(const Entry& e, Clock::time_point now) {
    return now - e.last >= kForget && e.blockedUntil <= now;
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
};

}  // namespace webstream
