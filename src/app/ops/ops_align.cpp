// The delay between two speaker buses, measured with a chirp played on each
// bus in turn and recorded through a measurement microphone. It runs on the
// page's call task; each take holds the engine lock only to attach and
// detach, and nothing is changed that would need restoring.
#include <fmt/format.h>

#include "app/app.h"
#include "dsp/chirp.h"
#include "engine/align.h"

namespace app {

namespace {

constexpr double kTakeSeconds = 1.5;
// Takes that lost sound on the way (a busy host) are taken again, at most
// this many in one measurement; past that the median copes with the rest.
constexpr int kMaxRetakes = 4;

}  // namespace

base::Result<AlignResult> App::MeasureAlignment(std::int64_t ref, std::int64_t target, std::int64_t mic,
                                                std::int64_t passes) {
  if (ref == target) return base::Error{"reference and target bus must differ"};
  auto eng = needEngine();
  if (!eng) return eng.error();
  alignCancel_.clear();
  const auto chirp = dsp::BuildChirp(48000);
  passes = passes < 2 ? 3 : std::min<std::int64_t>(passes, 8);

  std::vector<double> arrivals[2];  // reference, target
  double lowest = 1e300;
  std::int64_t done = 0;
  int retakes = 0;
  for (std::int64_t p = 0; p < passes; ++p) {
    for (int side = 0; side < 2; ++side) {
      if (alignCancel_.requested()) return base::Error{"cancelled"};
      const std::int64_t bus = side == 0 ? ref : target;
      auto take = engine::CaptureAlignment(**eng, bus, mic, chirp, kTakeSeconds, clock_);
      if (!take) return take.error();
      if (!take->whole && retakes < kMaxRetakes) {
        ++retakes;
        --side;
        continue;
      }
      const auto found = dsp::FindChirpArrival(take->recording, chirp);
      // Timed from the chirp's first sample as its device played it, not
      // from arming the recorder: that start carries the scheduling jitter of
      // both threads.
      const auto ms = takeArrivalMS(found.lag, found.quality, take->chirpStart, bus);
      if (!ms) return ms.error();
      lowest = std::min(lowest, found.quality);
      arrivals[side].push_back(*ms);
      ++done;
      emit("align-progress", done * 100 / (passes * 2));
    }
  }
  return summariseAlignment(std::move(arrivals[0]), std::move(arrivals[1]), lowest);
}

void App::CancelAlign() { alignCancel_.request(); }

}  // namespace app
