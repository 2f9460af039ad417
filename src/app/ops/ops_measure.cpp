// The analyser, loudness and feedback operations the page calls, and the
// feedback loop that tells the page about new notches. Each forwards to the
// engine, which takes its own lock and analyses outside it.
#include <chrono>

#include "app/app.h"
#include "app/ops/on_engine.h"
#include "app/desktop/shell.h"
#include "engine/measure.h"

namespace app {

namespace {

// JSON null for no list.
template <class T>
nlohmann::ordered_json listOrNull(const std::optional<std::vector<T>>& v) {
  // An absent list becomes JSON null, while a present list, even an empty one, becomes an array,
  // so the page can tell "no list" from "no entries".
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

base::Result<> App::SetRTA(const std::string& kind, std::int64_t id, bool on) {
  return onEngine(needEngine(), [&](engine::Engine& e) {
    // Only the exact string "bus" selects a bus; any other kind string is treated as a channel.
    return kind == "bus" ? engine::SetBusRTA(e, id, on) : engine::SetChannelRTA(e, id, on);
  });
}

base::Result<nlohmann::ordered_json> App::RTALevels(const std::string& kind, std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<nlohmann::ordered_json> {
    return listOrNull(engine::RTALevels(e, kind, id, false));
  });
}

base::Result<> App::SetLoudness(const std::string& kind, std::int64_t id, bool on) {
  return onEngine(needEngine(), [&](engine::Engine& e) {
    return kind == "bus" ? engine::SetBusLoudness(e, id, on) : engine::SetChannelLoudness(e, id, on);
  });
}

base::Result<> App::ResetLoudness(const std::string& kind, std::int64_t id) {
  // The kind string is handed to the engine unchanged, not split here as it is in the setters.
  return onEngine(needEngine(), [&](engine::Engine& e) { engine::ResetLoudness(e, kind, id); });
}

base::Result<> App::SetFeedback(std::int64_t id, bool on, bool fixed) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::SetChannelFeedback(e, id, on, fixed); });
}

base::Result<> App::ClearFeedback(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) { return engine::ClearChannelFeedback(e, id); });
}

base::Result<nlohmann::ordered_json> App::FeedbackNotches(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<nlohmann::ordered_json> {
    return listOrNull(engine::ChannelFeedbackNotches(e, id));
  });
}

base::Result<FeedbackStateInfo> App::FeedbackState(std::int64_t id) {
  return onEngine(needEngine(), [&](engine::Engine& e) -> base::Result<FeedbackStateInfo> {
    auto s = engine::ChannelFeedbackState(e, id);
    // Copies the engine's state into the page's struct, moving the notch list rather than copying
    // it.
    return FeedbackStateInfo{s.on, s.fixed, std::move(s.notches)};
  });
}

// Polls every 16 ms until a stop is requested, which makes sleepFor return false. The engine and
// shell are loaded again each round, and a round with either missing is skipped. For each channel
// id that DetectFeedbackAll returns, one "feedback-update" event is sent carrying that channel's
// current notch list.
void App::feedbackLoop(std::stop_token stop) {
  while (clock_.sleepFor(std::chrono::milliseconds(16), stop)) {
    const auto e = engine.load();
    Shell* const sh = shell_.load();
    if (!e || !sh) continue;
    for (const std::int64_t id : engine::DetectFeedbackAll(*e)) {
      sh->Emit("feedback-update", {{"id", id}, {"notches", listOrNull(engine::ChannelFeedbackNotches(*e, id))}});
    }
  }
}

}  // namespace app
