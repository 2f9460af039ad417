/*
 * contains answers from a cached copy of the interface networks, rereading it when 5 s old, or 1 s
 * old for a missing address.
 */
#include "engine/netaudio/netaudio_onlink.h"

#include <algorithm>

namespace engine {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadEvery = 5s;
constexpr auto kReadOnMissEvery = 1s;

}  // namespace

onLinkNets::onLinkNets(reader read) : read_(std::move(read)) {}

bool onLinkNets::holds(in_addr ip) const {
  return std::any_of(nets_.begin(), nets_.end(), [&](const ipNet& n) { return n.contains(ip); });
}

bool onLinkNets::contains(in_addr ip, time_point now) {
  {
    std::lock_guard lk(mu_);
    const auto age = now - readAt_;
    const bool fresh = readOnce_ && age >= 0s && age < kReadEvery;
    if (fresh && (holds(ip) || age < kReadOnMissEvery)) return holds(ip);
  }
  // Read outside the lock, so a slow reader does not block other callers.
  auto nets = read_();
  std::lock_guard lk(mu_);
  nets_ = std::move(nets);
  readAt_ = now;
  readOnce_ = true;
  return holds(ip);
}

}  // namespace engine
