// An effect chain: plug-in instances run in order, in place, on one stereo
// block. The audio thread reads an immutable snapshot of the list; control
// code replaces it whole with one atomic store. Replaced snapshots go through
// a base::Reclaimer, so an instance is closed only after every audio reader
// that could run it has left its period, and only once no control task holds
// it either (instances are shared: the last holder closes).
//
// Two ways to own a chain:
// - Chain(rc): the chain of an owner whose audio threads already read inside
//   periods of readers of `rc` (the engine). process() must run inside such
//   a period. Changes never wait: what they replace is closed by a later
//   rc.collect() on a control thread (its editor window closes at once).
// - Chain(): a chain on its own, with a reclaimer and reader of its own;
//   process() marks its own period, and a change waits (up to
//   kQuiesceLimitMs) until what it replaced is closed. A plug-in stuck in
//   process past that limit stays open until a later change collects it.
//
// Threads:
// - process(): the chain's audio thread, one at a time (a channel's strip or
//   a bus's render); lock-free, allocation-free.
// - everything else: control tasks, serialised by the owner (the engine
//   lock). Closing calls into the GUI thread (Instance::Close).
//
// The owner loads a plug-in (clap::Load) before it takes its lock, then
// put()s it under the lock; the chain never loads anything itself.
#pragma once

#include "base/reclaimer.h"
#include "base/result.h"
#include "clap/instance.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace clap {

class Chain {
 public:
  Chain();
  explicit Chain(base::Reclaimer& rc);
  ~Chain();  // closeAll()
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Runs every instance of the current snapshot in order. An empty chain
  // does nothing.
  void process(std::span<float> left, std::span<float> right) noexcept;

  std::size_t size() const { return owned_.size(); }
  // The instance in slot i, or null when i is outside the chain.
  Instance* at(std::size_t i) const { return i < owned_.size() ? owned_[i].get() : nullptr; }
  // The same, kept open for as long as the caller holds it (also when the
  // slot is replaced meanwhile).
  std::shared_ptr<Instance> hold(std::size_t i) const {
    return i < owned_.size() ? owned_[i] : nullptr;
  }

  // Puts a loaded instance into slot index: appends at index == size(),
  // replaces (and then closes) the instance there below it. Outside 0..size()
  // it fails with "fx slot <index> out of range" and closes nothing but the
  // given instance.
  base::Result<void> put(std::int64_t index, std::unique_ptr<Instance> inst);
  // Removes slot index (later slots move up) and closes it; index == size()
  // does nothing; outside 0..size() "fx slot <index> out of range".
  base::Result<void> remove(std::int64_t index);
  // Takes every instance out and closes them in order.
  void closeAll();

  // How long a chain on its own waits for the running block before it
  // leaves a replaced instance to a later change.
  static constexpr std::uint32_t kQuiesceLimitMs = 2000;

 private:
  struct Snapshot {
    std::vector<std::shared_ptr<Instance>> items;
  };
  // Publishes owned_; the old snapshot is retired, and a chain on its own
  // waits for it to be freed.
  void publish();

  std::unique_ptr<base::Reclaimer> ownRc_;  // a chain on its own only
  base::Reclaimer& rc_;
  base::Reader ownReader_;  // a chain on its own only: process() periods
  std::vector<std::shared_ptr<Instance>> owned_;  // control side, in order
  base::Published<const Snapshot> current_;
};

}  // namespace clap
