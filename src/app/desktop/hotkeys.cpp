#include "app/desktop/hotkeys.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "app/control/control_apply.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kRepeatDelay = 350ms;
constexpr auto kRepeatEvery = 90ms;

}  // namespace

base::Result<KeyCombo> parseKeyCombo(std::string_view keys) {
  const base::Error invalid{"invalid"};
  std::vector<std::string_view> parts;
  std::string_view rest = base::trimAscii(keys);
  for (;;) {
    const auto plus = rest.find('+');
    parts.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (parts.size() < 2) return invalid;
  KeyCombo c;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Ctrl") {
      c.ctrl = true;
    } else if (parts[i] == "Alt") {
      c.alt = true;
    } else if (parts[i] == "Shift") {
      c.shift = true;
    } else if (parts[i] == "Meta") {
      c.meta = true;
    } else {
      return invalid;
    }
  }
  c.code = std::string(parts.back());
  if (c.code.empty()) return invalid;
  return c;
}

Hotkeys::Hotkeys(HotkeySystem& system, ControlEngine& control, base::Clock& clock)
    : system_(system), control_(control), clock_(clock) {}

Hotkeys::~Hotkeys() {
  stop_.request_stop();
  {
    std::lock_guard lock(mu_);
    unregisterAllLocked();
  }
  tasks_.Drain();
}

std::vector<HotkeyStatus> Hotkeys::SetHotkeys(std::vector<HotkeyBinding> bindings, double stepDB) {
  std::lock_guard lock(mu_);
  step_ = stepDB;
  bindings_ = std::move(bindings);
  registerAllLocked();
  return statuses_;
}

std::vector<HotkeyStatus> Hotkeys::SuspendHotkeys(bool on) {
  std::lock_guard lock(mu_);
  if (suspended_ == on) return statuses_;
  suspended_ = on;
  if (on)
    unregisterAllLocked();
  else
    registerAllLocked();
  return statuses_;
}

std::vector<HotkeyBinding> Hotkeys::bindings() const {
  std::lock_guard lock(mu_);
  return bindings_;
}

double Hotkeys::step() const {
  std::lock_guard lock(mu_);
  return step_ > 0 ? step_ : 1.0;
}

std::optional<double> Hotkeys::tryStep() const {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return std::nullopt;
  return step_ > 0 ? step_ : 1.0;
}

void Hotkeys::unregisterAllLocked() {
  for (auto& e : entries_) {
    if (e->unregister) e->unregister();
    e->held = false;
  }
  entries_.clear();
}

void Hotkeys::registerAllLocked() {
  unregisterAllLocked();
  std::vector<HotkeyStatus> out;
  out.reserve(bindings_.size());
  if (suspended_) {
    for (const auto& b : bindings_) out.push_back({b.keys, false, "suspended"});
    statuses_ = std::move(out);
    return;
  }
  const std::string limitation = system_.limitation();
  std::set<std::string> seen;
  for (const auto& b : bindings_) {
    HotkeyStatus st{b.keys, false, ""};
    auto combo = parseKeyCombo(b.keys);
    if (base::trimAscii(b.keys).empty()) {
      st.error = "empty";
    } else if (!combo || (!combo->ctrl && !combo->alt)) {
      st.error = "invalid";
    } else if (!seen.insert(b.keys).second) {
      // Compared as text: Alt+Ctrl+KeyM and Ctrl+Alt+KeyM are two entries.
      st.error = "duplicate";
    } else {
      auto e = std::make_shared<entry>();
      e->binding = b;
      e->repeat = b.action == "up" || b.action == "down";
      // The handlers hold the entry: a press task keeps it alive after the
      // bindings were replaced.
      auto reg = system_.Register(
          *combo, [this, e] { press(e); }, [e] { e->held = false; });
      if (!reg) {
        st.error = reg.error().text;
      } else {
        e->unregister = std::move(*reg);
        entries_.push_back(std::move(e));
        st.ok = limitation.empty();
        st.error = limitation;
      }
    }
    out.push_back(std::move(st));
  }
  statuses_ = std::move(out);
}

void Hotkeys::press(const std::shared_ptr<entry>& e) {
  // A repeating entry already held has its press task running.
  if (e->held.exchange(true) && e->repeat) return;
  tasks_.Run([this, e] {
    apply(*e);
    if (!e->repeat) return;
    const std::stop_token stop = stop_.get_token();
    // Steps keep to the schedule from the press: a late wake-up on a busy
    // host is not carried into the steps after it, and steps it missed are
    // not made up in a burst.
    auto due = clock_.now() + kRepeatDelay;
    for (;;) {
      if (!clock_.sleepFor(due - clock_.now(), stop) || !e->held) return;
      apply(*e);
      due = std::max(due + kRepeatEvery, clock_.now());
    }
  });
}

void Hotkeys::apply(const entry& e) {
  // Failures (a strip that no longer exists, no engine yet) are not reported.
  (void)controlApply(control_, e.binding.target, e.binding.action, 0);
}

}  // namespace app
