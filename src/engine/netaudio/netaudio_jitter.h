// engine::jitterBuffer: puts the RTP packets of one received stream back in
// order before they are played. It locks onto one sender (an SSRC from one
// address: another host's packets carrying the same SSRC are a stranger's),
// validates sequence numbers the way RFC 3550 appendix A.1 does (a new
// sender, or a sequence that jumped, must deliver two packets in a row
// before it counts), holds packets behind a hole for a short time so late
// ones can fill it, and then reports the hole as lost.
//
// Thread contract: owned by one receive task; no locks, no allocation after
// construction, no system calls. Times are CLOCK_MONOTONIC nanoseconds given
// by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "engine/netaudio/netaudio_proto.h"

namespace engine {

class jitterBuffer {
 public:
  // What the buffer hands on, in stream order.
  struct Sink {
    // One packet's payload.
    virtual void play(std::span<const std::uint8_t> payload) noexcept = 0;
    // `packets` consecutive packets are missing. At most kMaxConceal are
    // concealed and counted as lost; a longer hole restarts playback (resync).
    virtual void missing(int packets) noexcept = 0;
    // The stream continues at a sequence number that does not follow on.
    virtual void resync() noexcept = 0;
    // A new sender (SSRC) starts.
    virtual void newSender() noexcept = 0;

   protected:
    ~Sink() = default;
  };

  static constexpr int kSlots = 128;        // reorder window in packets
  static constexpr int kMaxDropout = 3000;  // RFC 3550 A.1
  static constexpr int kMaxMisorder = 100;
  // A playing sender keeps the lock until it has been silent this long.
  static constexpr std::int64_t kSenderHoldNs = 500'000'000;
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  // holdNs: how long packets behind a hole wait for it to be filled.
  explicit jitterBuffer(std::int64_t holdNs);

  // Forgets the sender and everything held.
  void reset() noexcept;

  // One parsed packet that arrived from `from` (an IPv4 address) at
  // `nowNs`. Plays what is in order.
  void push(const RtpPacket& p, std::uint32_t from, std::int64_t nowNs, Sink& out) noexcept;
  // Gives up holes whose hold time has passed at `nowNs`.
  void expire(std::int64_t nowNs, Sink& out) noexcept;
  // When expire() next has something to do; kNever while nothing is held.
  std::int64_t deadline() const noexcept;

  bool locked() const noexcept { return locked_; }
  std::uint32_t ssrc() const noexcept { return ssrc_; }
  std::uint32_t from() const noexcept { return from_; }
  int held() const noexcept { return held_; }
  // Packets that arrived after their hole had been given up (counted lost).
  std::int64_t late() const noexcept { return late_; }

 private:
  struct Slot {
    bool full = false;
    std::uint16_t seq = 0;
    std::uint16_t len = 0;
    std::int64_t arrived = 0;
  };

  Slot& slot(std::uint16_t seq) noexcept { return slots_[seq % kSlots]; }
  std::uint8_t* bytes(std::uint16_t seq) noexcept {
    return data_.get() + static_cast<std::size_t>(seq % kSlots) * kMaxDatagram;
  }
  void store(const RtpPacket& p, std::int64_t nowNs) noexcept;
  // Plays every packet in order from expected_, stopping at a hole.
  void playInOrder(Sink& out) noexcept;
  // Hands on the hole at expected_ (up to the next held packet or `limit`
  // packets), then what follows it in order.
  void skipHole(Sink& out, int limit) noexcept;
  // Plays or skips until expected_ reaches `seq`, ahead of storing the
  // packet `incoming`.
  void advanceTo(std::uint16_t seq, std::uint16_t incoming, Sink& out) noexcept;
  void startAt(std::uint16_t seq) noexcept;
  bool acceptSender(const RtpPacket& p, std::uint32_t from, std::int64_t nowNs, Sink& out) noexcept;

  std::int64_t holdNs_;
  Slot slots_[kSlots];
  std::int32_t gaveUp_[kSlots];  // sequence given up in this slot, or -1
  std::int64_t late_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;  // kSlots x kMaxDatagram
  int held_ = 0;

  bool locked_ = false;
  std::uint32_t ssrc_ = 0;
  std::uint32_t from_ = 0;
  std::int64_t lastFromSender_ = 0;
  std::uint16_t expected_ = 0;  // next sequence to play
  std::uint16_t maxSeq_ = 0;    // highest sequence stored
  std::uint32_t badSeq_ = 1u << 16;  // A.1: sequence that confirms a jump

  // Probation of a sender not yet locked onto.
  bool probing_ = false;
  std::uint32_t candSsrc_ = 0;
  std::uint32_t candFrom_ = 0;
  std::uint16_t candSeq_ = 0;
};

}  // namespace engine
