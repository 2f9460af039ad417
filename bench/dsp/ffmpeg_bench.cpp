// ffmpeg's biquad filter (libavfilter, in this process) beside BM_Section and
// BM_EQ31: the same noise in the same planar layout, 512 frames per call, the
// same coefficients to the last bit, one thread, CPU time. A pass-through
// graph measures what ffmpeg's frame handling costs by itself; subtract it to
// compare the filters alone.
//
// Args: sections (1: the section of BM_Section; 31: the bands of BM_EQ31 at
// +-6 dB), precision (0: ffmpeg computes in floats on float samples; 1: in
// doubles on double samples, its only layout for that) and form (0: ffmpeg's
// default direct form I; 1: transposed direct form II, as ours).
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
#include <random>
#include <string>
#include <vector>

#include "dsp/band_freqs.h"
#include "dsp/biquad_coefs.h"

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

template <class Sample>
void runGraph(benchmark::State& state, const std::vector<std::string>& filters,
              AVSampleFormat format) {
  Graph g(filters, format);
  if (!g.ok()) {
    state.SkipWithError("ffmpeg graph failed");
    return;
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<Sample> l(kFfFrames), r(kFfFrames);
  for (int i = 0; i < kFfFrames; ++i) l[i] = d(rng), r[i] = d(rng);
  for (auto _ : state) {
    if (!g.run(l, r)) {
      state.SkipWithError("ffmpeg filtering failed");
      break;
    }
  }
}

void BM_FfmpegBiquad(benchmark::State& state) {
  const bool f64 = state.range(1) == 1;
  const std::string tail = std::string(":precision=") + (f64 ? "f64" : "f32") +
                           ":transform=" + (state.range(2) == 1 ? "tdii" : "di");
  std::vector<std::string> filters;
  for (const auto& c : sectionsOf(static_cast<int>(state.range(0))))
    filters.push_back("biquad=b0=" + exact(c.b0) + ":b1=" + exact(c.b1) + ":b2=" + exact(c.b2) +
                      ":a0=1:a1=" + exact(c.a1) + ":a2=" + exact(c.a2) + tail);
  if (f64) runGraph<double>(state, filters, AV_SAMPLE_FMT_DBLP);
  else runGraph<float>(state, filters, AV_SAMPLE_FMT_FLTP);
}
BENCHMARK(BM_FfmpegBiquad)
    ->ArgNames({"sections", "f64", "tdii"})
    ->ArgsProduct({{1, 31}, {0, 1}, {0, 1}})
    ->MeasureProcessCPUTime();

// Arg: 0 float samples, 1 double samples.
void BM_FfmpegPassThrough(benchmark::State& state) {
  if (state.range(0) == 1) runGraph<double>(state, {"anull"}, AV_SAMPLE_FMT_DBLP);
  else runGraph<float>(state, {"anull"}, AV_SAMPLE_FMT_FLTP);
}
BENCHMARK(BM_FfmpegPassThrough)->ArgName("f64")->Arg(0)->Arg(1)->MeasureProcessCPUTime();

}  // namespace
