/*
 * Answers /api/img/{ch|bus}/{id}[.png] with an optional shape query. It finds the strip in the
 * view, passes its level through PeakHold, renders the PNG and returns it uncached. An unknown
 * kind, an empty or undecodable id, or a strip not found all give the same 404.
 */
#include "app/control/control_img_route.h"

#include "app/control/control_img_render.h"
#include "app/control/control_json.h"
#include "app/control/control_text.h"
#include "base/number.h"
#include "base/url.h"

#include <fmt/format.h>

namespace app {

namespace {

struct Subject {
  std::string name, key;
  double faderDB = 0, levelDB = -120;
  bool muted = false;
};

std::optional<Subject> findChannel(const CtlView& v, const std::string& id) {
  const CtlLevels& lv = v.levels;
  const auto num = base::parseNumber<int>(id);
  for (const auto& c : v.channels) {
    // A numeric id matches the channel id; any other text matches by name through sameName. The
    // first match is used.
    if (num ? c.id != *num : !sameName(c.name, id)) continue;
    auto it = lv.channels.find(c.id);
    // A channel with no level reading shows −120 dB, below the meter's floor.
    return Subject{c.name, fmt::format("ch:{}", c.id), c.faderDB, it == lv.channels.end() ? -120 : it->second, c.mute};
  }
  return std::nullopt;
}

std::optional<Subject> findBus(const CtlView& v, const std::string& id) {
  const CtlLevels& lv = v.levels;
  const auto num = base::parseNumber<int>(id);  // buses count from 1 in the path
  if (!num || *num < 1) return std::nullopt;  // also before n - 1 could overflow
  const int n = *num;
  for (const auto& b : v.buses) {
    if (b.index != n - 1) continue;
    // Only indexes 0 to 15 are read from lv.buses; any other shows −120 dB.
    const double level = b.index >= 0 && b.index < 16 ? lv.buses[b.index] : -120;
    // Keyed by the number, not the text: "1", "01", "+1"… would each add an
    // entry that is never removed.
    return Subject{fmt::format("BUS {}", n), fmt::format("bus:{}", n), b.faderDB, level, b.mute};
  }
  return std::nullopt;
}

}  // namespace

base::http::Response ctlHandleImage(const ControlEngine& engine, const CtlView& view, PeakHold& hold, std::string_view path,
                                    std::string_view query) {
  using base::http::Status;
  if (!engine.ready()) return plainError(Status::service_unavailable, "engine not ready");
  // The path must start with "/api/img/"; the prefix is removed without a check.
  path.remove_prefix(std::string_view("/api/img/").size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return plainError(Status::not_found, "404 page not found");
  const std::string_view kind = path.substr(0, slash);
  std::string_view rawId = path.substr(slash + 1);
  if (rawId.ends_with(".png")) rawId.remove_suffix(4);
  // An id that fails to unescape becomes empty, and so a 404.
  const std::string id = base::pathUnescape(rawId).value_or("");
  if (id.empty()) return plainError(Status::not_found, "404 page not found");
  const std::string shape = base::queryValue(query, "shape").value_or("");

  std::optional<Subject> s;
  if (kind == "ch") s = findChannel(view, id);
  if (kind == "bus") s = findBus(view, id);
  if (!s) return plainError(Status::not_found, "404 page not found");

  // A muted strip shows no level, so its held peak falls as if silent.
  if (s->muted) s->levelDB = -120;
  const double held = hold.holdFor(s->key, s->levelDB);
  auto png = renderMeterPNG(shape, s->name, s->faderDB, s->muted, s->levelDB, held);
  if (!png) return plainError(Status::internal_server_error, png.error().text);
  auto r = base::http::textResponse(Status::ok, std::move(*png), "image/png");
  // The image changes with every level reading, so it must not be cached.
  r.set(base::http::bhttp::field::cache_control, "no-store");
  return r;
}

}  // namespace app
