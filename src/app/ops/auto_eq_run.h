// What a running automatic equalisation shares with the page's other calls:
// its cancel request, and the bus it measures, whose equaliser a whole-record
// update of the bus must leave flat until the run sets or restores it.
//
// Thread contract: the run and SetBus take `mu` around their equaliser
// changes (any page-call thread); `cancel` from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/ops/cancel_flag.h"
#include "engine/config.h"

namespace app {

struct AutoEQRun {
  CancelFlag cancel;
  std::mutex mu;           // orders SetBus against the run's equaliser changes
  std::int64_t bus = -1;   // the bus under measurement, -1 for none (mu)

  // While the run measures cfg's bus: its equaliser fields become the run's
  // flat setting. Caller holds mu.
  void keepMeasuredEQ(engine::BusConfig& cfg) const;
};

}  // namespace app
