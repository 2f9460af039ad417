// The one audio engine: channel table, bus slots, the published channel list
// and the engine-wide switches and counters. Channel, bus and device
// operations live in their own files; this file holds the record, its
// construction values and the hand-over rule for the channel list.
//
// Thread contract:
//   - Fields marked "engine lock" are read and written only under `mu`.
//   - Atomic fields may be read from any thread, audio threads included.
//   - channelsSnapshot() is for audio threads inside a period of a reader of
//     `reclaim` (base::Reader::Period); it never blocks.
//   - publishChannels() needs `mu` held (its name in the engine's convention
//     would end in Locked; the name is kept as the engine's callers know it).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/reclaimer.h"

namespace engine {

class Context;
struct channel;  // live input strip (channel.h)
struct bus;      // live output strip (bus.h)
struct cueOut;   // the cue output (cue.h)
template <class Sub>
struct sharedDevice;  // shared multi-channel device (shared_device.h)
struct capSub;
struct outSub;
struct LoopDevices;  // the loop guard's device snapshot (loop_guard.h)

enum class PowerMode : std::int64_t { Normal = 0, Eco = 1 };

inline constexpr int kMaxBuses = 16;

// How often the engine's own timer frees what audio threads let go of.
inline constexpr std::chrono::milliseconds kHousekeepEvery{2000};
// How long a change waits, outside the engine lock, for what it replaced to
// be freed (a plug-in's CPU, memory and threads); later ticks free the rest.
inline constexpr std::chrono::milliseconds kSettleLimit{50};

// The published channel list: immutable once stored.
using ChannelList = std::vector<channel*>;

// Owning pointer to a strip. The deleter is bound where the strip is made
// (makeStrip), so the tables work while channel and bus are incomplete here.
template <class T>
struct StripDeleter {
  void (*del)(T*) = nullptr;
  void operator()(T* p) const { del(p); }
};
template <class T>
using StripPtr = std::unique_ptr<T, StripDeleter<T>>;

template <class T, class... Args>
StripPtr<T> makeStrip(Args&&... args) {
  return StripPtr<T>(new T(std::forward<Args>(args)...), StripDeleter<T>{[](T* p) { delete p; }});
}

struct Engine {
  // Starts the housekeeping timer (every `housekeepEvery`).
  explicit Engine(Context* ctx, std::chrono::milliseconds housekeepEvery = kHousekeepEvery);
  // Close()s the engine first: no stream or render runs while strips go.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Builds a new list of every channel in table order and publishes it with
  // one atomic store; the old list is retired. Caller holds `mu`.
  void publishChannels();
  // The current published list (empty when none was published). Audio
  // threads: valid until the end of the caller's reader period.
  const ChannelList& channelsSnapshot() const noexcept;

  // Set at construction, never changed.
  Context* const ctx;
  // Frees what audio threads may still read (lists, rings, chains, sources);
  // every audio reader of this engine takes a slot here.
  base::Reclaimer reclaim;

  std::atomic<std::uint32_t> busLoop{0};  // bit b: bus b has a loop
  // The loop guard's device snapshot, replaced whole; empty until the first
  // refresh (loopDevices / publishLoopDevices in loop_guard.h).
  std::mutex loopMu;
  std::shared_ptr<const LoopDevices> loopDevs;  // loopMu

  std::mutex mu;  // the engine lock
  // The device lock: held while a source opens and its strip takes it
  // (device_work.h); taken before the engine lock, never under it, and
  // within the taker's base::WaitBudget.
  std::timed_mutex devMu;
  std::uint64_t sourceGens = 0;  // engine lock; the last source generation given
  std::map<std::int64_t, StripPtr<channel>> channels;  // engine lock
  std::array<StripPtr<bus>, kMaxBuses> buses;  // engine lock; slot b = bus b
  std::int64_t nextID = 1;  // engine lock; only grows

  base::Published<const ChannelList> chansAtomic{reclaim};  // written under the engine lock

  // Shared multi-channel devices by identifier text (engine lock).
  std::map<std::string, std::unique_ptr<sharedDevice<capSub>>> shared;
  std::map<std::string, std::unique_ptr<sharedDevice<outSub>>> sharedOut;

  std::array<std::atomic<bool>, kMaxBuses> busUp{};  // bus b's output is running
  StripPtr<cueOut> cue;  // engine lock; made by the first SetCue, kept
  std::atomic<bool> cueUp{false};

  PowerMode powerMode = PowerMode::Normal;  // engine lock
  bool suspended = false;                   // engine lock
  std::int64_t sampleRate = 48000;          // constant after construction
  std::optional<std::set<std::string>> wantLoud;  // engine lock; "ch:%d", "bus:%d"

  std::atomic<std::int64_t> healsTotal{0};
  std::atomic<std::int64_t> ratePins{0};    // not built yet: stays 0
  std::atomic<std::int64_t> rateAdapts{0};  // not built yet: stays 0

  std::int64_t bufferFrames = 512;  // engine lock; capture period
  double wakeDB = -55;              // engine lock; eco-mode wake level

  std::atomic<bool> netOn{false};
  // The network upkeep task (netaudio_upkeep.h), made by the first receiver;
  // joined first by the destructor.
  std::jthread netKeeper;

  // Set for good by Close(): no device opens any more.
  std::atomic<bool> closed{false};

 private:
  void housekeepLoop(std::stop_token st, std::chrono::milliseconds every);
  std::jthread keeper_;  // the housekeeping timer; stopped first
};

// Control-side upkeep: frees retired objects no audio thread can still read
// and brings the loudness meters' gated history up to date. Any control
// thread, without the engine lock (takes it briefly); never waits for audio. The
// engine's timer calls it; a periodic loop of the program may call it too.
void Housekeep(Engine& e);

// After a change that retired something: waits at most kSettleLimit for the
// audio threads to move on and frees it. Control threads, engine lock NOT held.
void settleRetired(Engine& e);

// The engine on an open device context: 48000 Hz, 512-frame capture period,
// first channel id 1, wake level -55 dB; opens no device, starts no thread.
std::unique_ptr<Engine> NewEngine(Context* ctx);

// Meter level of a linear value: -120 below 1e-6, else 20·log10(x).
double linTodB(double x) noexcept;

}  // namespace engine
