/*
 * Checks a parsed preset before any record is built and throws base::FieldError at the first list
 * longer than the mixer holds or the first over-long text. It looks at the top level, then each
 * channel and bus with their effect slots, each hotkey and the cue. eachEntry and atStep build the
 * error's path, such as channels[3].fxChain.
 */
#include "app/files/preset_limits.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string>

#include "base/json_problem.h"
#include "dsp/eq.h"
#include "dsp/peq.h"
#include "engine/engine.h"

namespace app {

namespace {

using nlohmann::json;

constexpr std::size_t kEqBands = dsp::EQ::kMaxBands;
constexpr std::size_t kPeqFilters = dsp::PEQ::kMaxSections;
constexpr std::size_t kBuses = engine::kMaxBuses;

struct ListLimit {
  const char* key;
  std::size_t most;
};

// Lists beyond their limit (the sends and parameters are records standing
// for lists) and texts beyond kMaxPresetText, a plug-in's state aside.
void checkRecord(const json& record, std::initializer_list<ListLimit> lists) {
  // A record that is not an object is not checked here.
  if (!record.is_object()) return;
  for (const auto& l : lists) {
    auto it = record.find(l.key);
    // Absent keys, values that are neither list nor record, and sizes within the limit pass;
    // size() counts array elements or object members.
    if (it == record.end() || !(it->is_array() || it->is_object()) || it->size() <= l.most) continue;
    throw base::FieldError(l.key, fmt::format("holds {} entries; the mixer takes at most {}", it->size(), l.most));
  }
  for (auto it = record.begin(); it != record.end(); ++it) {
    // Only this record's own texts are measured, and a "state" text is exempt.
    if (!it->is_string() || it.key() == "state") continue;
    const std::size_t n = it->get_ref<const std::string&>().size();
    if (n > kMaxPresetText) {
      throw base::FieldError(it.key(), fmt::format("is a text of {} bytes; at most {} fit", n, kMaxPresetText));
    }
  }
}

// Runs `check` on every entry of the list at `key`, the path named in what
// it throws ("channels[3].name").
template <class Check>
void eachEntry(const json& record, const char* key, Check&& check) {
  if (!record.is_object()) return;
  auto it = record.find(key);
  // A missing list, or a value that is not an array, is skipped.
  if (it == record.end() || !it->is_array()) return;
  base::atStep(key, [&] {
    for (std::size_t i = 0; i < it->size(); ++i) base::atStep("[" + std::to_string(i) + "]", [&] { check((*it)[i]); });
  });
}

void checkSlots(const json& strip) {
  // Each effect slot's "params" record is limited like a list.
  eachEntry(strip, "fxChain", [](const json& slot) { checkRecord(slot, {{"params", kMaxPresetParams}}); });
}

}  // namespace

void checkPresetLimits(const json& preset) {
  checkRecord(preset, {{"channels", kMaxPresetChannels}, {"buses", kBuses}, {"hotkeys", kMaxPresetHotkeys}});
  eachEntry(preset, "channels", [](const json& c) {
    checkRecord(c, {{"fxChain", kMaxPresetSlots}, {"eqGains", kEqBands}, {"busAssignments", kBuses}, {"busSends", kBuses}});
    checkSlots(c);
  });
  eachEntry(preset, "buses", [](const json& b) {
    checkRecord(b, {{"fxChain", kMaxPresetSlots}, {"eqGains", kEqBands}, {"peq", kPeqFilters}, {"fxParams", kMaxPresetParams}});
    checkSlots(b);
  });
  // Hotkeys have no list limits; only their texts are measured.
  eachEntry(preset, "hotkeys", [](const json& h) { checkRecord(h, {}); });
  if (preset.is_object()) {
    if (auto it = preset.find("cue"); it != preset.end()) {
      // A null cue passes, because checkRecord skips anything that is not an object.
      base::atStep("cue", [&] { checkRecord(*it, {{"eqGains", kEqBands}}); });
    }
  }
}

}  // namespace app
