// A multi-channel device opened once, with all its channels, and shared by
// several strips: channels that each take one input or a pair of inputs
// (sharedCapture, shared_capture.h), or buses that each play on one output
// or a pair of outputs (sharedOutput, shared_output.h).
//
// Thread contract:
//   - Construction, add/remove/clear, stop and destruction: control threads
//     under the engine lock.
//   - The device's own thread loads `subs` once per period inside a period
//     of `reader` and works on that snapshot; `buf` is its scratch.
//   - removeIf returns only once the period that may have loaded the old
//     list has finished: a dropped strip is served by no thread of this
//     device any more (and is freed through the engine's reclaimer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/reclaimer.h"
#include "engine/engine.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

template <class Sub>
struct sharedDevice {
  sharedDevice(Engine& e, std::string k) : key(std::move(k)), eng(&e), subs(e.reclaim) {}
  ~sharedDevice() { stop(); }
  sharedDevice(const sharedDevice&) = delete;
  sharedDevice& operator=(const sharedDevice&) = delete;

  const std::string key;  // the device identifier text
  std::unique_ptr<pulse::Device> src;
  std::uint32_t chans = 0;  // device channels the device was opened with
  Engine* const eng;
  base::Published<const std::vector<Sub>> subs;  // in subscription order
  base::Reader reader;
  std::vector<float> buf;  // device thread only: stereo scratch

  // The device exists and runs.
  bool alive() const { return src && src->started(); }

  // Publishes the list with `s` appended.
  void add(const Sub& s) {
    auto next = std::make_unique<std::vector<Sub>>(current());
    next->push_back(s);
    subs.publish(std::move(next));
  }
  // Publishes the list without the subscriptions `drop` names and waits out
  // the device's current period, so a dropped strip is no longer served
  // when this returns (it may join another device at once without two
  // threads running it); answers how many are left.
  template <class Pred>
  std::size_t removeIf(Pred drop) {
    auto next = std::make_unique<std::vector<Sub>>(current());
    std::erase_if(*next, drop);
    const std::size_t left = next->size();
    subs.publish(std::move(next));
    reader.waitOut();
    return left;
  }
  std::vector<Sub> current() const {
    const auto* l = subs.load();
    return l ? *l : std::vector<Sub>{};
  }
  // Stops the device (its callback has returned when this returns) and
  // forgets it.
  void stop() { stopStream(src, reader); }
};

// The live shared device under `key` in `table`: a dead one is killed
// (`kill`), a missing one opened with `req` (its deviceId and user set here;
// `scratch` floats of scratch) and registered. Nothing stays registered
// when opening fails.
template <class Sub, class Kill>
base::Result<sharedDevice<Sub>*> sharedFor(Engine& e,
                                           std::map<std::string, std::unique_ptr<sharedDevice<Sub>>>& table,
                                           const std::string& key, DeviceOpen req, std::size_t scratch,
                                           Kill kill) {
  if (auto it = table.find(key); it != table.end()) {
    if (it->second->alive()) return it->second.get();
    kill(*it->second);
  }
  auto d = std::make_unique<sharedDevice<Sub>>(e, key);
  d->buf.assign(scratch, 0.0f);
  req.deviceId = key;
  req.user = d.get();
  auto dev = openStream(e, std::move(req), d->reader);
  if (!dev) return dev.error();
  d->src = std::move(*dev);
  d->chans = d->src->config().channels;
  auto* raw = d.get();
  table[key] = std::move(d);
  return raw;
}

// Closes the device and removes it from `table` when the table still holds
// this one (which frees it).
template <class Sub>
void unregisterShared(std::map<std::string, std::unique_ptr<sharedDevice<Sub>>>& table,
                      sharedDevice<Sub>& d) {
  d.stop();
  auto it = table.find(d.key);
  if (it != table.end() && it->second.get() == &d) table.erase(it);
}

}  // namespace engine
