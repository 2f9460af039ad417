// A multi-channel device opened once, with all its channels, and shared by
// several strips: channels that each take one input or a pair of inputs
// (sharedCapture, shared_capture.h), or buses that each play on one output
// or a pair of outputs (sharedOutput, shared_output.h).
//
// Thread contract:
//   - Construction, add/remove/clear and destruction: control threads under
//     the engine lock; opening (joinShared) under the device lock without
//     it, and destruction (which stops the device) outside it as well.
//   - The device's own thread loads `subs` once per period inside a period
//     of its feed and works on that snapshot; `buf` is its scratch.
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
#include "engine/device_work.h"
#include "engine/engine.h"
#include "engine/stream.h"
#include "platform/pulse/device.h"

namespace engine {

template <class Sub>
struct sharedDevice {
  sharedDevice(Engine& e, std::string k) : key(std::move(k)), eng(&e), subs(e.reclaim) {}
  // Stops the device (its callback has returned when this returns).
  ~sharedDevice() { src.reset(); }
  sharedDevice(const sharedDevice&) = delete;
  sharedDevice& operator=(const sharedDevice&) = delete;

  const std::string key;  // the device identifier text
  std::unique_ptr<feed> f;  // reaches this device's record; attached once registered
  std::unique_ptr<pulse::Device> src;
  std::uint32_t chans = 0;  // device channels the device was opened with
  Engine* const eng;
  base::Published<const std::vector<Sub>> subs;  // in subscription order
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
    if (f) f->waitOut();
    return left;
  }
  std::vector<Sub> current() const {
    const auto* l = subs.load();
    return l ? *l : std::vector<Sub>{};
  }
};

template <class Sub>
using sharedTable = std::map<std::string, std::unique_ptr<sharedDevice<Sub>>>;

// Subscribes a strip to the shared device `key` of `table`, opening it with
// `req` (its deviceId set here; `scratch` floats of scratch) when there is
// none; a dead one is killed (`kill(device, gone)`) and opened anew. Under
// the engine lock and only while `wanted()` (the strip still wants this
// opening), `subscribe(device)` subscribes the strip. Caller holds the device
// lock, not the engine lock. Nothing stays registered when opening fails.
template <class Sub, class Wanted, class Subscribe, class Kill>
base::Result<> joinShared(Engine& e, sharedTable<Sub>& table, const std::string& key, DeviceOpen req,
                          std::size_t scratch, Wanted wanted, Subscribe subscribe, Kill kill) {
  {
    ChangeLock lk(e);
    if (!wanted()) return {};
    if (auto it = table.find(key); it != table.end()) {
      if (it->second->alive()) {
        subscribe(*it->second);
        return {};
      }
      kill(*it->second, lk.closing());
    }
  }
  auto d = std::make_unique<sharedDevice<Sub>>(e, key);
  d->buf.assign(scratch, 0.0f);
  req.deviceId = key;
  auto s = openStream(e, std::move(req), d.get());
  if (!s) return s.error();
  d->f = std::move(s->f);
  d->src = std::move(s->dev);
  d->chans = d->src->config().channels;
  ChangeLock lk(e);
  if (!wanted()) {
    lk.closing().add(std::move(d));
    return {};
  }
  // The callback reads `chans` only once attached.
  d->f->attach();
  auto* raw = d.get();
  table[key] = std::move(d);
  subscribe(*raw);
  return {};
}

// Takes the device out of `table` (into `gone`, which stops and frees it)
// when the table still holds this one. Caller holds the engine lock.
template <class Sub>
void unregisterShared(sharedTable<Sub>& table, sharedDevice<Sub>& d, Closing& gone) {
  auto it = table.find(d.key);
  if (it == table.end() || it->second.get() != &d) return;
  if (d.f) d.f->detach();
  gone.add(std::move(it->second));
  table.erase(it);
}

}  // namespace engine
