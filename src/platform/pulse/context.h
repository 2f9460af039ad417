// The audio device context: the control connection to the sound server,
// device enumeration and information, and the connections that devices run
// on: a pool of libpulse connections, or, when the server is PipeWire,
// PipeWire's own connections, whose streams run in the graph's real-time
// cycle (the native layer). Enumeration stays on libpulse either way (the
// PipeWire server's pulse side lists its nodes by the names the native
// streams target).
//
// Playback devices are sinks; capture devices are sources that are not
// monitors; a loopback capture records a sink's monitor. Device names are the
// servers' descriptions; default flags follow the server's defaults.
//
// Thread contract: every method may be called from any control thread (an
// internal lock serialises queries); each query returns within kQueryLimit
// (plus kConnectLimit when the control connection must be remade after a
// server restart), and within the calling thread's base::WaitBudget also
// when it queues behind another's query. Never from audio threads or a
// device callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/pulse/loop.h"
#include "platform/pulse/loop_pool.h"
#include "platform/pulse/pw_pool.h"
#include "platform/pulse/types.h"

namespace pulse {

// Enumeration and information queries: what the engine's device lists need
// of the server (a fake stands in for it in tests).
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  // Playback: sinks; Capture: non-monitor sources, in the server's order.
  virtual base::Result<std::vector<DeviceRecord>> devices(DeviceType type) = 0;
  // One device with its native format; Loopback asks about the sink.
  virtual base::Result<DeviceRecord> deviceInfo(DeviceType type, const DeviceID& id) = 0;
};

// Which layer devices open on.
enum class Layer { Pulse, Native };
// What the program asks for: the native layer where the server is PipeWire,
// or libpulse always (a setting).
enum class LayerChoice { Auto, Pulse };

class Context final : public Enumerator {
 public:
  // Connects (no autospawn, kConnectLimit); the error is the server's text.
  // With LayerChoice::Auto, a server that is PipeWire is also connected to
  // natively, and devices open there; when that connection fails, or it
  // reaches another server than the one libpulse lists (its nodes lack the
  // default sink), devices open on libpulse.
  static base::Result<std::unique_ptr<Context>> init(LayerChoice choice = LayerChoice::Auto);
  // Every Device made on this context must be gone first.
  ~Context() override;

  base::Result<std::vector<DeviceRecord>> devices(DeviceType type) override;
  base::Result<DeviceRecord> deviceInfo(DeviceType type, const DeviceID& id) override;

  // The server's default sink by name; empty when there is none.
  base::Result<std::string> defaultSink();
  // Makes the sink `name` the server's default (streams that follow the
  // default move to it).
  base::Result<> setDefaultSink(const std::string& name);

  // `f` runs on the control loop's thread whenever a sink, a source or the
  // server's defaults change (also after a reconnect); it may only note the
  // fact and return. Replaces the previous one; nullptr for none.
  void onChange(std::function<void()> f);

  // Runs `f` on the control connection with its loop locked (queries of
  // other parts of the layer: application streams, modules). `f` must
  // bound its waits by kQueryLimit.
  base::Result<> withControl(const std::function<base::Result<>(Loop&)>& f);

  Layer layer() const { return pw_ ? Layer::Native : Layer::Pulse; }
  // Why a PipeWire server's devices open on libpulse; empty when they do
  // not, or when that was asked for (set once in init()).
  const std::string& nativeWhy() const { return nativeWhy_; }
  // The native layer's connections; layer() must be Native.
  PwPool& pwPool() { return *pw_; }

  LoopPool& pool() { return *pool_; }
  // Devices keep the pool alive: one may outlive its context.
  std::shared_ptr<LoopPool> sharedPool() const { return pool_; }

 private:
  Context() = default;
  // The control loop, reconnected (and subscribed to changes) when the
  // server went away. mu_ held.
  base::Result<Loop*> controlLocked();
  // The native connection when the server is PipeWire and reachable so.
  std::unique_ptr<PwConnection> nativeConnection();
  static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);
  void changed();

  std::mutex changeMu_;
  std::function<void()> change_;  // changeMu_

  // Held across each query (up to its limit): taken within the calling
  // thread's base::WaitBudget, else "Timeout".
  std::timed_mutex mu_;
  std::unique_ptr<Loop> control_;
  std::shared_ptr<LoopPool> pool_ = std::make_shared<LoopPool>();
  std::unique_ptr<PwPool> pw_;  // set once in init()
  std::string nativeWhy_;       // set once in init()
};

}  // namespace pulse
