#include "engine/fx_chain.h"

#include <mutex>

#include "engine/bus.h"
#include "engine/channel.h"
#include "engine/engine.h"

namespace engine {

namespace {

struct Holder {
  fxHost* fx;
  std::vector<FXSlot>* slots;
};

// Caller holds the engine lock.
base::Result<Holder> channelFx(Engine& e, std::int64_t id) {
  auto it = e.channels.find(id);
  if (it == e.channels.end()) return base::errorf("channel {} not found", id);
  return Holder{&it->second->fx, &it->second->cfg.fxChain};
}

// Caller holds the engine lock.
base::Result<Holder> busFx(Engine& e, std::int64_t index) {
  if (index < 0 || index >= kMaxBuses || !e.buses[static_cast<std::size_t>(index)]) {
    return base::errorf("bus {} not configured", index);
  }
  bus& b = *e.buses[static_cast<std::size_t>(index)];
  return Holder{&b.fx, &b.cfg.fxChain};
}

base::Result<> outOfRange(const fxHost& holder, std::int64_t index) {
  if (index < 0 || static_cast<std::size_t>(index) > holder.size()) {
    return base::errorf("fx slot {} out of range", index);
  }
  return {};
}

// The strip is looked up twice: before loading, so that a call for a missing
// strip or slot loads nothing, and after, since the lock was let go while the
// GUI thread loaded the plug-in.
template <class Find>
base::Result<> setSlot(Engine& e, Find find, std::int64_t slot, const std::string& path,
                       const std::string& pluginId) {
  const bool removal = path.empty() || pluginId.empty();
  base::Result<> r;
  {
    std::lock_guard lk(e.mu);
    auto h = find(e);
    if (!h) return h.error();
    if (removal) {
      r = setFXSlotLocked(*h->fx, *h->slots, slot, path, pluginId, nullptr);
    } else if (auto rr = outOfRange(*h->fx, slot); !rr) {
      return rr;
    }
  }
  if (!removal) {
    auto loaded = clap::Load(path, pluginId, static_cast<int>(e.sampleRate), kFXMaxFrames);
    if (!loaded) return loaded.error();
    std::lock_guard lk(e.mu);
    auto h = find(e);
    if (!h) return h.error();
    r = setFXSlotLocked(*h->fx, *h->slots, slot, path, pluginId, std::move(*loaded));
  }
  // The replaced plug-in is closed now rather than at the next change.
  settleRetired(e);
  return r;
}

template <class Find>
std::shared_ptr<clap::Instance> slotAt(Engine& e, Find find, std::int64_t slot) {
  std::lock_guard lk(e.mu);
  auto h = find(e);
  if (!h || slot < 0) return nullptr;
  return h->fx->hold(static_cast<std::size_t>(slot));
}

}  // namespace

base::Result<> setFXSlotLocked(fxHost& holder, std::vector<FXSlot>& slots, std::int64_t index,
                               const std::string& path, const std::string& pluginId,
                               std::unique_ptr<clap::Instance> loaded) {
  if (auto r = outOfRange(holder, index); !r) return r;
  const auto at = static_cast<std::size_t>(index);
  if (!loaded) {
    if (at == holder.size()) return {};
    if (auto r = holder.remove(index); !r) return r;
    if (at < slots.size()) slots.erase(slots.begin() + index);
    return {};
  }
  if (auto r = holder.put(index, std::move(loaded)); !r) return r;
  if (slots.size() < at + 1) slots.resize(at + 1);
  // A new plug-in starts from its own defaults: name, parameters and state
  // of the slot's previous plug-in do not apply to it.
  slots[at] = FXSlot{path, pluginId, {}, {}, {}};
  return {};
}

base::Result<> SetChannelFXSlot(Engine& e, std::int64_t id, std::int64_t slot,
                                const std::string& path, const std::string& pluginId) {
  return setSlot(e, [id](Engine& en) { return channelFx(en, id); }, slot, path, pluginId);
}

base::Result<> SetBusFXSlot(Engine& e, std::int64_t index, std::int64_t slot,
                            const std::string& path, const std::string& pluginId) {
  return setSlot(e, [index](Engine& en) { return busFx(en, index); }, slot, path, pluginId);
}

std::shared_ptr<clap::Instance> ChannelFXSlot(Engine& e, std::int64_t id, std::int64_t slot) {
  return slotAt(e, [id](Engine& en) { return channelFx(en, id); }, slot);
}

std::shared_ptr<clap::Instance> BusFXSlot(Engine& e, std::int64_t index, std::int64_t slot) {
  return slotAt(e, [index](Engine& en) { return busFx(en, index); }, slot);
}

}  // namespace engine
