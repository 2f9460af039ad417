// An effect chain: plug-in instances run in order, in place, on one stereo
// block. The audio thread reads an immutable snapshot of the list; control
// code replaces it whole with one atomic store and closes a removed instance
// only after the block that may still be running it has ended.
//
// Threads:
// - process(): the chain's audio thread, one at a time (a channel's strip or
//   a bus's render); lock-free, allocation-free.
// - everything else: control tasks, serialised by the owner (the engine
//   lock). They may wait up to one audio block, never for the GUI thread
//   except inside Instance::Close.
//
// The owner loads a plug-in (clap::Load) before it takes its lock, then
// put()s it under the lock; the chain never loads anything itself.
#pragma once

#include "base/result.h"
#include "clap/instance.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace clap {

class Chain {
 public:
  Chain() = default;
  ~Chain();  // closeAll()
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Runs every instance of the current snapshot in order. An empty chain
  // does nothing.
  void process(std::span<float> left, std::span<float> right) noexcept;

  std::size_t size() const { return owned_.size(); }
  // The instance in slot i, or null when i is outside the chain.
  Instance* at(std::size_t i) const { return i < owned_.size() ? owned_[i].get() : nullptr; }

  // Puts a loaded instance into slot index: appends at index == size(),
  // replaces (and then closes) the instance there below it. Outside 0..size()
  // it fails with "fx slot <index> out of range" and closes nothing but the
  // given instance.
  base::Result<void> put(int index, std::unique_ptr<Instance> inst);
  // Removes slot index (later slots move up) and closes it; index == size()
  // does nothing; outside 0..size() "fx slot <index> out of range".
  base::Result<void> remove(int index);
  // Takes every instance out and closes them in order.
  void closeAll();

  // How long a replacement waits for the running block before it gives up
  // and leaves the old instance unclosed (a plug-in stuck in process).
  static constexpr std::uint32_t kQuiesceLimitMs = 2000;

 private:
  struct Snapshot {
    std::vector<Instance*> items;
  };
  // Publishes owned_ and waits for a block that may read the old snapshot;
  // false when that block did not end in time.
  bool publish();
  bool quiesce() const;
  void retire(std::vector<std::unique_ptr<Instance>> gone, bool quiet);

  std::vector<std::unique_ptr<Instance>> owned_;  // control side, in order
  std::unique_ptr<Snapshot> live_;                // what current_ points at
  std::atomic<const Snapshot*> current_{nullptr};
  std::atomic<std::uint64_t> blocks_{0};  // odd while a block runs
};

}  // namespace clap
