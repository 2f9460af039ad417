// In-place processing of one stereo block on an audio thread.
#include "clap/instance.h"

#include "base/assert_role.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clap {

namespace {

// Parameter-value events for one process call, built on the audio thread's
// stack (the 64-event bound keeps the frame small).
struct EventList {
  clap_event_param_value_t events[kMaxPending];
  std::uint32_t count = 0;
  clap_input_events_t in{this, &EventList::size, &EventList::get};

  static std::uint32_t size(const clap_input_events_t* l) {
    return static_cast<const EventList*>(l->ctx)->count;
  }
  static const clap_event_header_t* get(const clap_input_events_t* l, std::uint32_t i) {
    const auto* self = static_cast<const EventList*>(l->ctx);
    return i < self->count ? &self->events[i].header : nullptr;
  }
};

// Events the plug-in sends back (parameter gestures, values it changed
// itself) are not used.
const clap_output_events_t kDiscard{nullptr,
                                    [](const clap_output_events_t*, const clap_event_header_t*) {
                                      return true;
                                    }};

// For the later parts of a split block.
const clap_input_events_t kNoEvents{
    nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 0; },
    [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};

clap_process_status processBlock(const clap_plugin_t* plugin, float* left, float* right,
                                 std::uint32_t frames, const clap_input_events_t* events) {
  float* channels[2] = {left, right};
  clap_audio_buffer_t buffer{channels, nullptr, 2, 0, 0};
  clap_process_t proc{};
  proc.steady_time = -1;
  proc.frames_count = frames;
  proc.transport = nullptr;
  proc.audio_inputs = &buffer;
  proc.audio_outputs = &buffer;
  proc.audio_inputs_count = 1;
  proc.audio_outputs_count = 1;
  proc.in_events = events;
  proc.out_events = &kDiscard;
  return plugin->process(plugin, &proc);
}

// NaN and infinity have an all-ones exponent. Runs on every block of every
// plug-in, so the x86-64 path tests four samples per instruction.
bool allFinite(std::span<const float> s) noexcept {
  constexpr std::uint32_t kExp = 0x7f800000u;
  std::size_t i = 0;
  std::uint32_t bad = 0;
#if defined(__SSE2__)
  const __m128i exp = _mm_set1_epi32(static_cast<int>(kExp));
  __m128i acc = _mm_setzero_si128();
  for (; i + 4 <= s.size(); i += 4) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    acc = _mm_or_si128(acc, _mm_cmpeq_epi32(_mm_and_si128(b, exp), exp));
  }
  bad = static_cast<std::uint32_t>(_mm_movemask_epi8(acc));
#endif
  for (; i < s.size(); ++i) bad |= (std::bit_cast<std::uint32_t>(s[i]) & kExp) == kExp ? 1u : 0u;
  return bad == 0;
}

}  // namespace

void Instance::ProcessInPlace(std::span<float> left, std::span<float> right) noexcept {
  SORV_ASSERT_ROLE(base::ThreadRole::Audio);
  if (!active() || left.empty() || plugin_->process == nullptr) return;
  const std::size_t frames = std::min(left.size(), right.size());

  EventList ev;
  PendingList* taken = pending_.take();
  if (taken != nullptr) {
    for (std::uint32_t i = 0; i < taken->count; ++i) {
      auto& e = ev.events[i];
      e.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID,
                  CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = taken->items[i].id;
      e.cookie = nullptr;
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = taken->items[i].value;
    }
    ev.count = taken->count;
    pending_.giveBack(taken);
  }

  for (std::size_t done = 0; done < frames;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, maxFrames_));
    // The status (error, sleep, tail) changes nothing here: the chain runs
    // every block either way.
    processBlock(plugin_, left.data() + done, right.data() + done, n,
                 done == 0 ? &ev.in : &kNoEvents);
    done += n;
  }

  if (!allFinite(left.first(frames)) || !allFinite(right.first(frames))) {
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      if (!std::isfinite(left[i])) left[i] = 0, ++bad;
      if (!std::isfinite(right[i])) right[i] = 0, ++bad;
    }
    nonFinite_.fetch_add(bad, std::memory_order_relaxed);
  }
}

}  // namespace clap
