// The remote control's window onto the real engine and the page: the
// ControlEngine seam (control_port.h) implemented over the application
// object, its engine snapshots and its shell context.
//
// Thread contract: as ControlEngine: any thread, several at once; each
// engine read or update takes the engine lock inside, never across two calls.
#pragma once

#include "app/control/control_port.h"

namespace app {

class App;

class AppControlEngine final : public ControlEngine {
 public:
  explicit AppControlEngine(App& app) : app_(app) {}

  bool ready() const override;
  std::vector<CtlChannel> channels() const override;
  std::vector<CtlBus> buses() const override;
  CtlLevels levels() const override;
  base::Result<FaderMute> editChannel(int id, const Edit& edit) override;
  base::Result<FaderMute> editBus(int index, const Edit& edit) override;
  double hotkeyStep() const override;
  std::optional<CtlView> tryView() const override;
  void emit(const std::string& name, const nlohmann::json& payload) override;

 private:
  App& app_;
};

}  // namespace app
