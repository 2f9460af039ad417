/*
 * Decides whether a keep-awake request should be held and carries each request out on one
 * dedicated thread. Apply reads the settings file and busy checks first, then, under the
 * keep-awake lock, compares with the active flag and hands a keep or release to the thread. The
 * hand-off is a one-slot request/reply exchange on slotMu_ whose caller waits for the reply.
 */
#include "app/desktop/keep_awake.h"

#include <chrono>

#include "app/settings/net_settings.h"
#include "base/rt.h"

namespace app {

void to_json(nlohmann::json& j, const AwakeState& v) {
  j = {{"manual", v.manual}, {"auto", v.autoOn}, {"active", v.active}};
  if (!v.via.empty()) j["via"] = v.via;
}

KeepAwake::KeepAwake(AwakeRequests& system, std::function<std::filesystem::path()> file, base::Clock& clock)
    : system_(system), file_(std::move(file)), clock_(clock),
      thread_([this](std::stop_token st) { thread(st); }) {}

// Release runs while the thread still answers; only then is the thread asked to stop.
KeepAwake::~KeepAwake() {
  Release();
  thread_.request_stop();
}

void KeepAwake::addBusyCheck(std::function<bool()> busy) {
  std::lock_guard lock(busyMu_);
  busy_.push_back(std::move(busy));
}

KeepAwake::Wanted KeepAwake::wanted() {
  const NetSettings s = loadNetSettings(file_());
  Wanted w;
  w.manual = s.awakeManual;
  // Auto counts as on when the setting was never stored.
  w.autoOn = s.awakeAuto.value_or(true);
  w.on = w.manual;
  // Busy checks are consulted only when manual is off and auto is on; the first true one decides.
  if (!w.on && w.autoOn) {
    std::lock_guard lock(busyMu_);
    for (const auto& busy : busy_) {
      if (busy()) {
        w.on = true;
        break;
      }
    }
  }
  return w;
}

AwakeState KeepAwake::Apply() {
  const Wanted w = wanted();
  std::lock_guard lock(mu_);
  if (w.on != active_) {
    auto r = handOver(w.on);
    // A release counts as done whatever r holds; a refused keep leaves active_ false, so the next
    // Apply tries again.
    if (!w.on) {
      active_ = false;
      via_.clear();
    } else if (r) {
      active_ = true;
      via_ = *r;
    }
  }
  return {w.manual, w.autoOn, active_, via_};
}

AwakeState KeepAwake::SetManual(bool on) {
  (void)updateNetSettings([on](NetSettings& s) { s.awakeManual = on; }, file_());
  return Apply();
}

AwakeState KeepAwake::SetAuto(bool on) {
  (void)updateNetSettings([on](NetSettings& s) { s.awakeAuto = on; }, file_());
  return Apply();
}

void KeepAwake::Release() {
  std::lock_guard lock(mu_);
  if (!active_) return;
  (void)handOver(false);
  active_ = false;
  via_.clear();
}

void KeepAwake::Loop(std::stop_token stop) {
  while (clock_.sleepFor(std::chrono::seconds(3), stop)) Apply();
}

base::Result<std::string> KeepAwake::handOver(bool keep) {
  std::unique_lock lock(slotMu_);
  request_ = keep;
  reply_.reset();
  slotCv_.notify_all();
  // The wait has no stop token; it ends only when the thread stores a reply.
  slotCv_.wait(lock, [&] { return reply_.has_value(); });
  auto r = std::move(*reply_);
  reply_.reset();
  return r;
}

void KeepAwake::thread(std::stop_token stop) {
  base::setThreadRole(base::ThreadRole::Control);
  std::unique_lock lock(slotMu_);
  // The wait ends with false once stop is requested, ending the thread.
  while (slotCv_.wait(lock, stop, [&] { return request_.has_value(); })) {
    const bool keep = *request_;
    request_.reset();
    // The system call runs without the slot lock, so handOver can still post and wait meanwhile.
    lock.unlock();
    // A release answers an empty text as success.
    base::Result<std::string> r = std::string();
    if (keep)
      r = system_.Keep();
    else
      system_.Release();
    lock.lock();
    reply_ = std::move(r);
    slotCv_.notify_all();
  }
}

}  // namespace app
