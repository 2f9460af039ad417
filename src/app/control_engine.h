// The remote control's window onto the real engine and the page: the
// ControlEngine seam (control_port.h) implemented over the application
// object, its engine snapshots and its shell context. Strips' new states go
// to the page through ControlEvents (latest per strip, paced).
//
// Thread contract: as ControlEngine: any thread, several at once; each
// engine read or update takes the engine lock inside, never across two calls.
#pragma once

#include "app/control/control_events.h"
#include "app/control/control_port.h"
#include "base/clock.h"

namespace app {

class App;

class AppControlEngine final : public ControlEngine {
 public:
  // `clock` paces the events to the page.
  AppControlEngine(App& app, base::Clock& clock);

  bool ready() const override;
  std::vector<CtlChannel> channels() const override;
  std::vector<CtlBus> buses() const override;
  CtlLevels levels() const override;
  base::Result<FaderMute> editChannel(int id, const Edit& edit) override;
  base::Result<FaderMute> editBus(int index, const Edit& edit) override;
  double hotkeyStep() const override;
  std::optional<CtlView> tryView() const override;
  void applied(const ControlResult& r) override;

  // Sends the page nothing more (it is gone: shut-down).
  void closeEvents();

 private:
  App& app_;
  ControlEvents events_;
};

}  // namespace app
