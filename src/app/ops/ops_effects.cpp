// The effect operations the page calls: plug-in scan, loading and clearing
// effect slots, and the plug-in in a slot: state, parameters, editor.
#include <string>
#include <utility>

#include "app/app.h"
#include "base/base64.h"
#include "clap/instance.h"
#include "clap/scan.h"
#include "engine/engine.h"
#include "engine/fx_chain.h"

namespace app {

base::Result<std::vector<clap::PluginDesc>> App::ScanClapPlugins() { return clap::Scan(); }

std::shared_ptr<clap::Instance> App::effectInst(const std::string& kind, std::int64_t index,
                                                std::int64_t slot) const {
  const auto e = audioEngine();
  if (!e) return nullptr;
  return kind == "ch" ? engine::ChannelFXSlot(*e, index, slot) : engine::BusFXSlot(*e, index, slot);
}

std::string App::SetEffectSlot(const std::string& kind, std::int64_t index, std::int64_t slot,
                               const std::string& path, const std::string& id) {
  const auto e = needEngine();
  if (!e) return e.error().text;
  // A preset saved on another computer may name another folder: the module
  // offering id here is loaded instead (never a file outside the plug-in
  // folders).
  std::string where = path;
  if (!path.empty() && !id.empty()) {
    auto resolved = clap::ResolvePath(path, id);
    if (!resolved) return resolved.error().text;
    where = std::move(*resolved);
  }
  const auto r = kind == "ch" ? engine::SetChannelFXSlot(**e, index, slot, where, id)
                              : engine::SetBusFXSlot(**e, index, slot, where, id);
  return r ? std::string() : r.error().text;
}

base::Result<std::string> App::EffectState(const std::string& kind, std::int64_t index,
                                           std::int64_t slot) {
  if (auto e = needEngine(); !e) return e.error();
  const auto inst = effectInst(kind, index, slot);
  if (!inst) return std::string();
  // A state that cannot be read is the caller's error, never an empty state
  // (a preset saved with it would silently drop the plug-in's settings).
  const auto state = inst->SaveState();
  if (!state) return state.error();
  return *state ? base::base64Encode(**state) : std::string();
}

base::Result<bool> App::SetEffectState(const std::string& kind, std::int64_t index,
                                       std::int64_t slot, const std::string& state) {
  if (auto e = needEngine(); !e) return e.error();
  const auto inst = effectInst(kind, index, slot);
  if (!inst) return false;
  const auto bytes = base::base64Decode(state);
  if (!bytes || bytes->empty()) return false;
  // A plug-in that could not be asked is the caller's error, as for a save:
  // answering false would read as a refusal, and the plug-in would run at
  // its defaults with nobody told why.
  return inst->LoadState(*bytes);
}

base::Result<nlohmann::ordered_json> App::GetEffectParams(const std::string& kind, std::int64_t index,
                                                          std::int64_t slot) {
  if (auto e = needEngine(); !e) return e.error();
  const auto inst = effectInst(kind, index, slot);
  if (!inst) return nlohmann::ordered_json();
  // A busy plug-in thread is an error, not a plug-in without parameters.
  const auto params = inst->Params();
  if (!params) return params.error();
  return *params ? nlohmann::ordered_json(**params) : nlohmann::ordered_json();
}

base::Result<> App::SetEffectParam(const std::string& kind, std::int64_t index, std::int64_t slot,
                                   std::uint32_t paramId, double value) {
  if (auto e = needEngine(); !e) return e.error();
  if (const auto inst = effectInst(kind, index, slot)) inst->SetParam(paramId, value);
  return {};
}

base::Result<bool> App::EffectHasGUI(const std::string& kind, std::int64_t index,
                                     std::int64_t slot) {
  if (auto e = needEngine(); !e) return e.error();
  const auto inst = effectInst(kind, index, slot);
  return inst && inst->HasGUI();
}

base::Result<std::string> App::EffectParamText(const std::string& kind, std::int64_t index,
                                               std::int64_t slot, std::uint32_t paramId,
                                               double value) {
  if (auto e = needEngine(); !e) return e.error();
  const auto inst = effectInst(kind, index, slot);
  return inst ? inst->ParamText(paramId, value) : std::string();
}

}  // namespace app
