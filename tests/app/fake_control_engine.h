// An engine for the remote-control tests: channels and buses in memory,
// counting updates and recording events, with the engine's error texts.
#pragma once

#include "app/control/control_port.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

class FakeControlEngine : public app::ControlEngine {
 public:
  bool isReady = true;
  std::vector<app::CtlChannel> chans;
  std::vector<app::CtlBus> busList;
  app::CtlLevels lv;
  double step = 1;
  int updates = 0;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  mutable std::atomic<int> busyViews{0};  // tryView calls that found the lock held
  // Runs inside every read of the channel list, without the lock (an
  // engine that takes long to answer).
  std::function<void()> duringChannels;

  bool ready() const override { return isReady; }
  std::vector<app::CtlChannel> channels() const override {
    if (duringChannels) duringChannels();
    std::lock_guard l(mu_);
    return chans;
  }
  std::vector<app::CtlBus> buses() const override {
    std::lock_guard l(mu_);
    return busList;
  }
  app::CtlLevels levels() const override { return lv; }

  base::Result<app::FaderMute> editChannel(int id, const Edit& edit) override {
    std::unique_lock l(mu_);
    for (auto& c : chans)
      if (c.id == id) return apply(l, c, edit);
    return base::errorf("channel {} not found", id);
  }
  base::Result<app::FaderMute> editBus(int index, const Edit& edit) override {
    std::unique_lock l(mu_);
    for (auto& b : busList)
      if (b.index == index) return apply(l, b, edit);
    return base::errorf("bus {} not found", index);
  }
  double hotkeyStep() const override { return step; }
  std::optional<app::CtlView> tryView() const override {
    std::unique_lock l(mu_, std::try_to_lock);
    if (!l) {
      ++busyViews;
      return std::nullopt;
    }
    return app::CtlView{chans, busList, lv, step};
  }
  // Holds the engine lock, as a long engine change does: reads wait, tryView fails.
  std::unique_lock<std::mutex> holdLock() { return std::unique_lock(mu_); }
  void applied(const app::ControlResult& r) override {
    std::lock_guard l(mu_);
    events.emplace_back("control:applied", r);
  }

 private:
  // Copy, edit without the lock (as the engine does: the lock is not held
  // across the two calls), write back.
  template <class Strip>
  base::Result<app::FaderMute> apply(std::unique_lock<std::mutex>& l, Strip& s, const Edit& edit) {
    app::FaderMute cur{s.faderDB, s.mute};
    l.unlock();
    auto r = edit(cur);
    l.lock();
    if (!r) return r;
    s.faderDB = r->faderDB;
    s.mute = r->mute;
    ++updates;
    return r;
  }
  mutable std::mutex mu_;
};

}  // namespace testsupport
