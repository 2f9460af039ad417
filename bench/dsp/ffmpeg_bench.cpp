// ffmpeg's biquad filter (libavfilter, in this process) beside our sections:
// the same noise in the same planar layout, 512 frames per call, the same
// coefficients to the last bit, one thread. Both sides run in turn within
// every iteration, each timed in thread CPU time, so both see the same core,
// the same neighbours and the same moments (as BM_LoudnessVsLibebur128
// does). Every ffmpeg filter is a filter of its graph, and each costs frame
// handling of its own: a graph of as many pass-through filters (anull) runs
// in the same iteration too, and its cost is what the filters' figure leaves
// out.
//
// Args: sections (1: the section of BM_Section; 31: the bands of BM_EQ31 at
// +-6 dB), precision (0: ffmpeg computes in floats on float samples; 1: in
// doubles on double samples, its only layout for that) and form (0: ffmpeg's
// default direct form I; 1: transposed direct form II, as ours).
// Counters, per 512 frames: ours_us, ffmpeg_us (the whole graph),
// passthrough_us (the graph of pass-through filters), and the ratios
// ratio = (ffmpeg_us - passthrough_us) / ours_us (the filters alone) and
// ratio_graph = ffmpeg_us / ours_us.
// libavutil's headers want the C99 constant macros in C++.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/rt.h"
#include "dsp/band_freqs.h"
#include "dsp/biquad.h"
#include "dsp/biquad_coefs.h"
#include "dsp/eq.h"
#include "../thread_time.h"

namespace {

constexpr int kFfRate = 48000, kFfFrames = 512;

// The sections as BM_Section and BM_EQ31 design them.
std::vector<dsp::BiquadCoefs> sectionsOf(int count) {
  if (count == 1) return {dsp::designPeaking(kFfRate, 1000, 6, 1)};
  std::vector<dsp::BiquadCoefs> s;
  for (std::size_t i = 0; i < dsp::kBandFreqs31.size(); ++i)
    s.push_back(dsp::designPeaking(kFfRate, dsp::kBandFreqs31[i], i % 2 ? 6 : -6, 1.0 / 3));
  return s;
}

// %.17g prints a double so that it reads back to the same bits.
std::string exact(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// abuffer -> the filters -> abuffersink, single-threaded.
class Graph {
 public:
  Graph(const std::vector<std::string>& filters, AVSampleFormat format) : format_(format) {
    graph_ = avfilter_graph_alloc();
    graph_->nb_threads = 1;
    const std::string source = "sample_rate=" + std::to_string(kFfRate) + ":sample_fmt=" +
                               av_get_sample_fmt_name(format) +
                               ":channel_layout=stereo:time_base=1/" + std::to_string(kFfRate);
    ok_ = create(&source_, "abuffer", source) && create(&sink_, "abuffersink", "");
    AVFilterContext* last = source_;
    for (const auto& f : filters) {
      const auto eq = f.find('=');
      AVFilterContext* next = nullptr;
      ok_ = ok_ && create(&next, f.substr(0, eq), eq == std::string::npos ? "" : f.substr(eq + 1)) &&
            avfilter_link(last, 0, next, 0) >= 0;
      last = next;
    }
    ok_ = ok_ && avfilter_link(last, 0, sink_, 0) >= 0 && avfilter_graph_config(graph_, nullptr) >= 0;
    // A filter ffmpeg added would be a format conversion charged to it.
    ok_ = ok_ && graph_->nb_filters == filters.size() + 2;
    in_ = av_frame_alloc();
    out_ = av_frame_alloc();
  }
  ~Graph() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  bool ok() const { return ok_; }

  // One period through the graph: a fresh frame filled with the samples
  // (as our benchmarks copy the block in), in and out.
  template <class Sample>
  bool run(const std::vector<Sample>& left, const std::vector<Sample>& right) {
    in_->format = format_;
    in_->sample_rate = kFfRate;
    in_->nb_samples = kFfFrames;
    av_channel_layout_default(&in_->ch_layout, 2);
    if (av_frame_get_buffer(in_, 0) < 0) return false;
    std::copy(left.begin(), left.end(), reinterpret_cast<Sample*>(in_->extended_data[0]));
    std::copy(right.begin(), right.end(), reinterpret_cast<Sample*>(in_->extended_data[1]));
    if (av_buffersrc_add_frame(source_, in_) < 0 || av_buffersink_get_frame(sink_, out_) < 0)
      return false;
    benchmark::DoNotOptimize(out_->extended_data[0][0]);
    av_frame_unref(out_);
    return true;
  }

 private:
  bool create(AVFilterContext** ctx, const std::string& name, const std::string& args) {
    return avfilter_graph_create_filter(ctx, avfilter_get_by_name(name.c_str()), nullptr,
                                        args.c_str(), nullptr, graph_) >= 0;
  }

  AVSampleFormat format_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  bool ok_ = false;
};

// The noise of one period, left and right.
template <class Sample>
struct Noise {
  std::vector<Sample> l = std::vector<Sample>(kFfFrames), r = std::vector<Sample>(kFfFrames);
  Noise() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (int i = 0; i < kFfFrames; ++i) l[i] = d(rng), r[i] = d(rng);
  }
};

// Our side: the section of BM_Section or the equaliser of BM_EQ31, a fresh
// copy of the noise per period (as ffmpeg's side copies it into its frame).
class Ours {
 public:
  explicit Ours(int sections) : l_(noise_.l), r_(noise_.r) {
    if (sections == 1) {
      section_.DesignPeaking(kFfRate, 1000, 6, 1);
      return;
    }
    std::vector<double> gains(dsp::kBandFreqs31.size());
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = i % 2 ? 6 : -6;
    eq_ = std::make_unique<dsp::EQ>(kFfRate);
    eq_->Configure(static_cast<int>(dsp::EQMode::Bands31), gains);
  }
  void run() {
    std::copy(noise_.l.begin(), noise_.l.end(), l_.begin());
    std::copy(noise_.r.begin(), noise_.r.end(), r_.begin());
    if (eq_) eq_->Process(l_, r_);
    else section_.ProcessStereo(l_, r_);
    benchmark::DoNotOptimize(l_.data());
    benchmark::DoNotOptimize(r_.data());
    benchmark::ClobberMemory();
  }

 private:
  Noise<float> noise_;
  std::vector<float> l_, r_;
  dsp::Biquad section_;
  std::unique_ptr<dsp::EQ> eq_;
};

template <class Sample>
void compare(benchmark::State& state, int sections, const std::vector<std::string>& filters,
             AVSampleFormat format) {
  base::disableDenormals();  // as on the audio threads
  Graph biquads(filters, format);
  Graph passThrough(std::vector<std::string>(filters.size(), "anull"), format);
  if (!biquads.ok() || !passThrough.ok()) {
    state.SkipWithError("ffmpeg graph failed");
    return;
  }
  Ours ours(sections);
  const Noise<Sample> in;
  // Ours is repeated so that its side lasts about as long as ffmpeg's and
  // the clock readings (each a system call) weigh little beside it.
  const int reps = sections == 1 ? 16 : 4;
  double oursSec = 0, ffSec = 0, passSec = 0;
  for (auto _ : state) {
    const double t0 = benchsupport::threadCpuSeconds();
    for (int k = 0; k < reps; ++k) ours.run();
    const double t1 = benchsupport::threadCpuSeconds();
    const bool ran = biquads.run(in.l, in.r);
    const double t2 = benchsupport::threadCpuSeconds();
    const bool passed = passThrough.run(in.l, in.r);
    const double t3 = benchsupport::threadCpuSeconds();
    if (!ran || !passed) {
      state.SkipWithError("ffmpeg filtering failed");
      return;
    }
    oursSec += (t1 - t0) / reps;
    ffSec += t2 - t1;
    passSec += t3 - t2;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = 1e6 * oursSec / n;
  state.counters["ffmpeg_us"] = 1e6 * ffSec / n;
  state.counters["passthrough_us"] = 1e6 * passSec / n;
  state.counters["ratio"] = (ffSec - passSec) / oursSec;
  state.counters["ratio_graph"] = ffSec / oursSec;
}

void BM_BiquadVsFfmpeg(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const bool f64 = state.range(1) == 1;
  const std::string tail = std::string(":precision=") + (f64 ? "f64" : "f32") +
                           ":transform=" + (state.range(2) == 1 ? "tdii" : "di");
  std::vector<std::string> filters;
  for (const auto& c : sectionsOf(sections))
    filters.push_back("biquad=b0=" + exact(c.b0) + ":b1=" + exact(c.b1) + ":b2=" + exact(c.b2) +
                      ":a0=1:a1=" + exact(c.a1) + ":a2=" + exact(c.a2) + tail);
  if (f64) compare<double>(state, sections, filters, AV_SAMPLE_FMT_DBLP);
  else compare<float>(state, sections, filters, AV_SAMPLE_FMT_FLTP);
}
BENCHMARK(BM_BiquadVsFfmpeg)
    ->ArgNames({"sections", "f64", "tdii"})
    ->ArgsProduct({{1, 31}, {0, 1}, {0, 1}});

}  // namespace
