/*
 * Forces a bus record's equaliser flat and enabled while automatic equalisation measures that bus.
 */
#include "app/ops/auto_eq_run.h"

#include "app/measure/auto_eq.h"

namespace app {

void AutoEQRun::keepMeasuredEQ(engine::BusConfig& cfg) const {
  if (cfg.index != bus) return;
  cfg.eqMode = 4;
  cfg.eqGains.assign(kEQBands, 0.0);
  cfg.eqEnabled = true;
}

}  // namespace app
