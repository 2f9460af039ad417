// Stand-ins for the audio threads in race tests: a source thread runs the
// strip of every published channel, an output thread renders the given
// buses; each works inside periods of its own reader, as an audio thread.
#pragma once

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "base/reclaimer.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/strip.h"
#include "support/audio_thread_scope.h"

namespace testsupport {

class AudioThreads {
 public:
  // `buses[i]` is rendered as bus index i.
  AudioThreads(engine::Engine& e, std::vector<engine::bus*> buses)
      : source_([this, &e] {
          auto reader = *e.reclaim.reader();
          std::vector<float> block(2 * 256);
          for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.05f * float(i));
          testsupport::AudioThreadScope audio;
          while (!stop_) {
            base::Reader::Period p(reader);
            for (engine::channel* ch : e.channelsSnapshot()) engine::feedChannel(e, *ch, block);
          }
        }),
        output_([this, &e, buses] {
          auto reader = *e.reclaim.reader();
          std::vector<float> out(2 * 240);
          testsupport::AudioThreadScope audio;
          while (!stop_) {
            for (std::size_t b = 0; b < buses.size(); ++b) {
              base::Reader::Period p(reader);
              engine::renderBus(e, static_cast<int>(b), *buses[b], out);
              for (float v : out) {
                if (!(v >= -1.0f && v <= 1.0f)) bad_ = true;
              }
            }
          }
        }) {}
  ~AudioThreads() { stop(); }
  AudioThreads(const AudioThreads&) = delete;
  AudioThreads& operator=(const AudioThreads&) = delete;

  void stop() {
    stop_ = true;
    if (source_.joinable()) source_.join();
    if (output_.joinable()) output_.join();
  }
  // A rendered sample left -1..+1 (or was not a number).
  bool outOfRange() const { return bad_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> bad_{false};
  std::thread source_, output_;
};

}  // namespace testsupport
