// Saving and restoring a plug-in's opaque state (main-thread calls in CLAP).
#include "base/assert_role.h"
#include "clap/gui_thread.h"
#include "clap/host_context.h"
#include "clap/instance.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace clap {

namespace {

// Returns the extension only when both save and load are set, so a half-filled extension counts as
// no state support at all.
const clap_plugin_state_t* stateExt(const HostContext& ctx) {
  const auto* s = ctx.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
  return s != nullptr && s->save != nullptr && s->load != nullptr ? s : nullptr;
}

// Grows from 4096 bytes by doubling; a failed enlargement fails the write.
std::int64_t writeState(const clap_ostream_t* s, const void* data, std::uint64_t size) {
  // ctx is the byte vector that SaveState passes in its stream. A write of size 0 succeeds even
  // with null data, because it returns before data is checked.
  auto* buf = static_cast<std::vector<std::uint8_t>*>(s->ctx);
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  if (size == 0) return 0;
  if (data == nullptr) return -1;
  try {
    const std::size_t need = buf->size() + size;
    if (buf->capacity() < need) {
      // Example: empty buffer, need 10000: cap goes 4096, then 8192, then 16384, and one reserve
      // follows, so the insert below does not reallocate.
      std::size_t cap = buf->capacity() == 0 ? 4096 : buf->capacity() * 2;
      while (cap < need) cap *= 2;
      buf->reserve(cap);
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    buf->insert(buf->end(), p, p + size);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  return static_cast<std::int64_t>(size);
}

// pos is the read offset into bytes. readState never advances it past bytes.size().
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

std::int64_t readState(const clap_istream_t* s, void* out, std::uint64_t size) {
  auto* r = static_cast<Reader*>(s->ctx);
  // n is the smaller of the request and what remains. At the end n is 0, so the call returns 0,
  // which marks the end of the stream.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, r->bytes.size() - r->pos));
  if (n == 0 || out == nullptr) return 0;
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<std::int64_t>(n);
}

}  // namespace

base::Result<std::optional<std::vector<std::uint8_t>>> Instance::SaveState() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  using State = std::optional<std::vector<std::uint8_t>>;
  // An inactive instance yields an empty state, not an error.
  if (!active()) return State();
  enum class Saved { Some, None, Refused };
  auto saved = onGui([ctx = ctx_.get(), p = plugin_]() -> std::pair<Saved, std::vector<std::uint8_t>> {
    const auto* ext = stateExt(*ctx);
    if (ext == nullptr) return {Saved::None, {}};
    std::vector<std::uint8_t> buf;
    const clap_ostream_t stream{&buf, &writeState};
    if (!ext->save(p, &stream)) return {Saved::Refused, {}};
    // A successful save that wrote nothing is reported like a missing extension: no state.
    return {buf.empty() ? Saved::None : Saved::Some, std::move(buf)};
  });
  // No value means the GUI thread did not answer. The error is built from the outcome.
  if (!saved.value) return unanswered(saved.outcome);
  switch (saved.value->first) {
    case Saved::Some:
      return State(std::move(saved.value->second));
    case Saved::None:
      return State();
    case Saved::Refused:
      break;
  }
  return base::errorf("clap: {} refused to save its state", id_);
}

base::Result<bool> Instance::LoadState(std::span<const std::uint8_t> bytes) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  // Empty bytes return false without asking the plug-in.
  if (!active() || bytes.empty()) return false;
  // The GUI task reads its own copy of the bytes, not the caller's span.
  auto loaded = onGui([ctx = ctx_.get(), p = plugin_, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
    const auto* ext = stateExt(*ctx);
    if (ext == nullptr) return false;
    Reader r{copy};
    const clap_istream_t stream{&r, &readState};
    return ext->load(p, &stream);
  });
  if (!loaded.value) return unanswered(loaded.outcome);
  // This is the plug-in's own load result, or false when the extension is missing.
  return *loaded.value;
}

}  // namespace clap
