// A desktop for hotkey tests: registrations in a table, pressed and released
// by the test; combinations in `taken` belong to another program, F12 and
// Enter are unsupported.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app/desktop/hotkey_system.h"

namespace testsupport {

class FakeDesktop : public app::HotkeySystem {
 public:
  struct Reg {
    app::KeyCombo combo;
    std::function<void()> press, release;
  };
  std::set<std::string> taken;
  std::string limit;
  int registers = 0, unregisters = 0;

  base::Result<Unregister> Register(const app::KeyCombo& c, std::function<void()> press,
                                    std::function<void()> release) override {
    std::lock_guard l(mu_);
    if (c.code == "F12" || c.code == "Enter") return base::Error{"unsupported"};
    if (taken.count(c.code)) return base::Error{"taken"};
    ++registers;
    const int id = next_++;
    regs_[id] = {c, std::move(press), std::move(release)};
    return Unregister([this, id] {
      std::lock_guard l(mu_);
      ++unregisters;
      regs_.erase(id);
    });
  }
  std::string limitation() const override { return limit; }

  // Presses or releases the registered combination with this key code.
  void press(const std::string& code) { find(code).press(); }
  void release(const std::string& code) { find(code).release(); }
  // The same for whatever is registered with that code now; false when nothing is.
  bool tryPress(const std::string& code, bool down) {
    std::function<void()> fn;
    {
      std::lock_guard l(mu_);
      for (auto& [id, r] : regs_)
        if (r.combo.code == code) fn = down ? r.press : r.release;
    }
    if (fn) fn();
    return static_cast<bool>(fn);
  }
  std::size_t live() const {
    std::lock_guard l(mu_);
    return regs_.size();
  }

 private:
  Reg find(const std::string& code) {
    std::lock_guard l(mu_);
    for (auto& [id, r] : regs_)
      if (r.combo.code == code) return r;
    ADD_FAILURE() << "not registered: " << code;
    return {{}, [] {}, [] {}};
  }
  mutable std::mutex mu_;
  std::map<int, Reg> regs_;
  int next_ = 1;
};

}  // namespace testsupport
