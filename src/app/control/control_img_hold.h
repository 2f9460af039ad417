// Peak hold of the meter images: per meter key the highest recent level,
// held 1.5 s and then falling at 20 dB/s from the moment the peak was set,
// however often the image is polled.
//
// Thread contract: holdFor may be called from any thread; the table has its
// own lock, taken only inside holdFor. Entries are never removed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace app {

class PeakHold {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The clock is injectable so tests run in fake time.
  explicit PeakHold(Clock now = std::chrono::steady_clock::now);

  // The level to show as the held peak for this key, given the current level.
  double holdFor(const std::string& key, double levelDB);

 private:
  struct Entry {
    double heldDB;
    std::chrono::steady_clock::time_point set;
  };
  Clock now_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace app
