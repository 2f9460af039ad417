// Whether an address lies on a network this host is directly connected to,
// against a copy of the interfaces' networks that follows their changes: it
// is read again every 5 s, and sooner (at most once a second) when an
// address is on none of them, so an interface that has just come up counts
// within a second while a flood from elsewhere costs one read a second.
//
// Thread contract: any non-audio task; a lock guards the copy, and the
// interfaces are read outside it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/netaudio/netaudio_socket.h"

namespace engine {

class onLinkNets {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using reader = std::function<std::vector<ipNet>()>;

  explicit onLinkNets(reader read = interfaceNets);
  bool contains(in_addr ip, time_point now);

 private:
  bool holds(in_addr ip) const;  // mu_ held

  reader read_;
  std::mutex mu_;
  std::vector<ipNet> nets_;
  time_point readAt_{};
  bool readOnce_ = false;
};

}  // namespace engine
