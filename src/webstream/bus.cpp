/*
 * Moves audio from a ring to web listeners. Push() feeds the ring; the pump thread started by
 * start() wakes every 5 ms and encodes each whole block it takes, as Opus frames for live
 * listeners and as MP3 chunks for radio listeners. mu_ guards the listener lists, both encoders,
 * the sequence number and the MP3 backlog, which a joining radio listener receives first. stop()
 * ends the pump before it closes the listeners.
 */
#include "webstream/bus.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>

#include "base/rt.h"

namespace webstream {

namespace {

// Frame timestamps count from this moment, taken once at static initialization.
const auto kEpoch = std::chrono::steady_clock::now();

// Drops listeners whose connection has gone, as the pump meets them.
void prune(std::vector<std::shared_ptr<listener>>& ls) {
  std::erase_if(ls, [](const auto& l) { return !l->open(); });
}

void removeFrom(std::vector<std::shared_ptr<listener>>& ls, const listener* l) {
  std::erase_if(ls, [l](const auto& x) { return x.get() == l; });
}

}  // namespace

double streamMillis() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kEpoch);
  return static_cast<double>(us.count()) / 1000.0;
}

// Layout: byte 0 is 0x01, bytes 1–4 hold seq, bytes 5–12 hold ms as a double, and the packet
// follows. For example, a 100-byte packet makes a 113-byte frame.
std::string liveFrame(std::uint32_t seq, double ms, std::span<const std::uint8_t> packet) {
  static_assert(std::endian::native == std::endian::little, "frames are little-endian");
  std::string f(13 + packet.size(), '\0');
  f[0] = 0x01;
  std::memcpy(f.data() + 1, &seq, 4);
  std::memcpy(f.data() + 5, &ms, 8);
  std::memcpy(f.data() + 13, packet.data(), packet.size());
  return f;
}

Bus::Bus(int index, const CodecLoader& codecs)
    : Index(index), codecs_(codecs), name_(std::make_shared<const std::string>()) {}

Bus::~Bus() { stop(); }

void Bus::Push(std::span<const float> samples) noexcept { ring_.push(samples); }

std::string Bus::Name() const { return *name_.load(); }

void Bus::setName(std::string name) { name_.store(std::make_shared<const std::string>(std::move(name))); }

std::pair<int, int> Bus::counts() {
  std::lock_guard l(mu_);
  prune(live_);
  prune(radio_);
  return {static_cast<int>(live_.size()), static_cast<int>(radio_.size())};
}

void Bus::addLive(std::shared_ptr<listener> l) {
  std::lock_guard lk(mu_);
  live_.push_back(std::move(l));
}

void Bus::removeLive(const listener* l) {
  std::lock_guard lk(mu_);
  removeFrom(live_, l);
}

void Bus::addRadio(std::shared_ptr<listener> l) {
  std::lock_guard lk(mu_);
  // encodeBlock also holds mu_, so the backlog and the next chunk reach this listener back to
  // back, with no gap or repeat.
  for (const auto& c : recent_) l->send(*c);
  radio_.push_back(std::move(l));
}

void Bus::removeRadio(const listener* l) {
  std::lock_guard lk(mu_);
  removeFrom(radio_, l);
}

std::uint32_t Bus::seq() {
  std::lock_guard lk(mu_);
  return seq_;
}

bool Bus::mp3Running() {
  std::lock_guard lk(mu_);
  return mp3_.has_value();
}

void Bus::start() {
  // The wait's predicate is always false, so each pass sleeps 5 ms unless a stop request wakes it.
  // The local mutex exists only for the condition variable.
  pump_ = std::jthread([this](std::stop_token st) {
    base::setThreadRole(base::ThreadRole::Web);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    while (!st.stop_requested()) {
      pumpOnce();
      cv.wait_for(lk, st, std::chrono::milliseconds(5), [] { return false; });
    }
    std::lock_guard l(mu_);
    opus_.reset();
    mp3_.reset();
  });
}

void Bus::stop() {
  if (pump_.joinable()) {
    pump_.request_stop();
    pump_.join();
  }
  // The pump is joined first so that no block is sent after the listeners close. They are closed
  // outside mu_.
  std::vector<std::shared_ptr<listener>> all;
  {
    std::lock_guard l(mu_);
    all = std::move(live_);
    all.insert(all.end(), radio_.begin(), radio_.end());
    live_.clear();
    radio_.clear();
  }
  for (auto& l : all) l->close();
}

void Bus::pumpOnce() {
  for (;;) {
    // Short means a whole block is not there yet, so the pump waits for its next wake. Torn is
    // counted and taken again.
    const auto got = ring_.take(block_);
    if (got == ring::Take::Short) return;
    if (got == ring::Take::Torn) {
      torn_.fetch_add(1);
      continue;
    }
    encodeBlock(streamMillis());
  }
}

void Bus::encodeBlock(double ms) {
  std::lock_guard l(mu_);
  ++blocks_;
  prune(live_);
  prune(radio_);
  if (!live_.empty()) {
    if (!opus_) {
      // The encoder is made at the first live listener and kept afterwards. If making it fails, it
      // is tried again on the next block.
      if (auto e = codecs_.newOpusEnc(48000, 2, 96000)) opus_.emplace(std::move(*e));
    }
    if (opus_) {
      // Two channels, so the block holds kBlockSamples/2 frames.
      const int n = opus_->encode(block_, kBlockSamples / 2, opusOut_);
      if (n > 0) {
        ++seq_;
        const std::string frame = liveFrame(seq_, ms, std::span(opusOut_).first(static_cast<std::size_t>(n)));
        for (auto& x : live_) x->send(frame);
      }
    }
  }
  // With no radio listener, the MP3 encoder runs on for more than kRadioRunOnBlocks blocks,
  // counted from the first block without one. It is then dropped with its backlog. A listener
  // arriving before that gets a continuing stream.
  if (!radio_.empty()) {
    radioIdle_.reset();
  } else if (mp3_) {
    if (!radioIdle_) {
      radioIdle_ = blocks_;
    } else if (blocks_ - *radioIdle_ > kRadioRunOnBlocks) {
      mp3_.reset();
      recent_.clear();
      recentN_ = 0;
      radioIdle_.reset();
    }
  }
  if (radio_.empty() && !mp3_) return;
  if (!mp3_) {
    if (auto e = codecs_.newMP3Enc(48000, 2, 192)) mp3_.emplace(std::move(*e));
    if (!mp3_) return;
  }
  const int n = mp3_->encode(block_, kBlockSamples / 2, mp3Out_);
  if (n <= 0) return;
  auto chunk = std::make_shared<const std::string>(reinterpret_cast<const char*>(mp3Out_.data()),
                                                   static_cast<std::size_t>(n));
  recent_.push_back(chunk);
  recentN_ += chunk->size();
  // The oldest chunks are trimmed to kBacklogBytes. The newest chunk is always kept, even when it
  // alone is larger.
  while (recentN_ > kBacklogBytes && recent_.size() > 1) {
    recentN_ -= recent_.front()->size();
    recent_.pop_front();
  }
  for (auto& x : radio_) x->send(*chunk);
}

}  // namespace webstream
