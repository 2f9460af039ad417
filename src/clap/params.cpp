// Parameters of an instance: listing, display texts and queued changes.
#include "base/assert_role.h"
#include "clap/gui_thread.h"
#include "clap/host_context.h"
#include "clap/instance.h"

#include <array>

namespace clap {

namespace {

// Hands back the extension only when both count and get_info are present, so callers need to check
// only the optional entries (value_to_text, get_value) themselves.
const clap_plugin_params_t* paramsExt(const HostContext& ctx) {
  const auto* p = ctx.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  return p != nullptr && p->count != nullptr && p->get_info != nullptr ? p : nullptr;
}

// GUI thread.
std::string paramText(const HostContext& ctx, const clap_plugin_t* plugin, std::uint32_t id, double value) {
  const auto* ext = paramsExt(ctx);
  if (ext == nullptr || ext->value_to_text == nullptr) return {};
  // Zero-filled, and pluginText reads at most buf.size() bytes, so a text the plug-in leaves
  // unterminated is still cut at 128 bytes.
  std::array<char, 128> buf{};
  if (!ext->value_to_text(plugin, id, value, buf.data(), buf.size())) return {};
  return pluginText(buf.data(), buf.size());
}

}  // namespace

// CLAP reserves the parameter queries for the main thread, so they run on the
// GUI thread like every other main-thread call.
base::Result<std::optional<std::vector<ParamInfo>>> Instance::Params() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  using List = std::optional<std::vector<ParamInfo>>;
  // A closed instance answers nullopt without going to the GUI thread at all.
  if (!active()) return List();
  auto listed = onGui([ctx = ctx_.get(), plugin = plugin_] {
    std::vector<ParamInfo> out;
    const auto* ext = paramsExt(*ctx);
    if (ext == nullptr) return out;
    const std::uint32_t n = ext->count(plugin);
    // The reserve is capped at 4096 so an absurd count does not allocate up front; the loop still
    // asks for all n entries.
    out.reserve(std::min<std::uint32_t>(n, 4096));
    for (std::uint32_t i = 0; i < n; ++i) {
      clap_param_info_t info{};
      // An entry whose info cannot be read is skipped, not treated as an error.
      if (!ext->get_info(plugin, i, &info)) continue;
      if (info.flags & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY)) continue;
      ParamInfo p;
      p.id = info.id;
      p.name = pluginText(info.name, sizeof info.name);
      p.module = pluginText(info.module, sizeof info.module);
      p.min = finiteOr0(info.min_value);
      p.max = finiteOr0(info.max_value);
      p.def = finiteOr0(info.default_value);
      double v = 0;
      // The value stays 0 when get_value is missing or refuses.
      if (ext->get_value != nullptr && ext->get_value(plugin, info.id, &v)) p.value = finiteOr0(v);
      p.stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
      p.text = paramText(*ctx, plugin, p.id, p.value);
      out.push_back(std::move(p));
    }
    return out;
  });
  // No value means the call got no answer (busy or timed out); an empty list from a plug-in
  // without the params extension is still an answer.
  if (!listed.value) return unanswered(listed.outcome);
  return List(std::move(*listed.value));
}

std::string Instance::ParamText(std::uint32_t id, double value) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  if (!active()) return {};
  // An unanswered call gives the empty text, the same as a plug-in with no text.
  return onGui([ctx = ctx_.get(), plugin = plugin_, id, value] { return paramText(*ctx, plugin, id, value); })
      .value.value_or(std::string());
}

void Instance::SetParam(std::uint32_t id, double value) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio);
  if (!active()) return;
  // Only queued here; the GUI thread is not involved, and a closed instance drops the change.
  pending_.set(id, value);
}

}  // namespace clap
