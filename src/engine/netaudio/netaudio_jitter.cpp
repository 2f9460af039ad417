/*
 * Each packet from the locked sender is sorted in push by how far it lies past the highest stored
 * sequence: a duplicate, a step ahead (stored, after pushing expected_ forward when it would leave
 * the 128-slot window), a jump confirmed by its successor, or a packet up to 100 behind that fills
 * a hole or comes too late. expire gives up holes once the oldest held packet has waited holdNs_.
 */
#include "engine/netaudio/netaudio_jitter.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// Sequence arithmetic wraps at 65536: ahead(2, 65534) is 4, and a packet just behind b gives a
// value near 65535.
std::uint16_t add(std::uint16_t a, int d) { return static_cast<std::uint16_t>(a + d); }
int ahead(std::uint16_t a, std::uint16_t b) { return static_cast<std::uint16_t>(a - b); }  // 0..65535

}  // namespace

jitterBuffer::jitterBuffer(std::int64_t holdNs)
    : holdNs_(holdNs), data_(new std::uint8_t[std::size_t{kSlots} * kMaxDatagram]) {
  std::fill(std::begin(gaveUp_), std::end(gaveUp_), -1);
}

void jitterBuffer::reset() noexcept {
  for (auto& s : slots_) s.full = false;
  held_ = 0;
  locked_ = false;
  probing_ = false;
  // 65536 equals no 16-bit sequence, so the first packet of a jump only arms the check.
  badSeq_ = 1u << 16;
}

void jitterBuffer::startAt(std::uint16_t seq) noexcept {
  for (auto& s : slots_) s.full = false;
  held_ = 0;
  expected_ = seq;
  // The first packet, at seq, is then one ahead of the newest (ud 1) and is stored.
  maxSeq_ = add(seq, -1);
  badSeq_ = 1u << 16;
}

bool jitterBuffer::acceptSender(const RtpPacket& p, std::uint32_t from, std::int64_t nowNs, Sink& out) noexcept {
  // A stranger does not take over while the sender we play keeps sending.
  if (locked_ && nowNs - lastFromSender_ < kSenderHoldNs) return false;
  // The candidate wins only with the very next sequence from the same SSRC and address; the
  // probing packet itself is never played.
  if (probing_ && p.ssrc == candSsrc_ && from == candFrom_ && p.seq == add(candSeq_, 1)) {
    probing_ = false;
    locked_ = true;
    ssrc_ = p.ssrc;
    from_ = from;
    out.newSender();
    startAt(p.seq);
    return true;
  }
  probing_ = true;
  candSsrc_ = p.ssrc;
  candFrom_ = from;
  candSeq_ = p.seq;
  return false;
}

void jitterBuffer::store(const RtpPacket& p, std::int64_t nowNs) noexcept {
  Slot& s = slot(p.seq);
  if (s.full) return;  // a duplicate
  const std::size_t n = std::min(p.payload.size(), kMaxDatagram);
  std::memcpy(bytes(p.seq), p.payload.data(), n);
  s = Slot{true, p.seq, static_cast<std::uint16_t>(n), nowNs};
  ++held_;
}

void jitterBuffer::playInOrder(Sink& out) noexcept {
  for (;;) {
    Slot& s = slot(expected_);
    // A slot is shared by sequences 128 apart, so its stored sequence must match too.
    if (!s.full || s.seq != expected_) return;
    s.full = false;
    --held_;
    out.play(std::span<const std::uint8_t>(bytes(expected_), s.len));
    expected_ = add(expected_, 1);
  }
}

void jitterBuffer::skipHole(Sink& out, int limit) noexcept {
  int n = 0;
  while (n < limit) {
    const Slot& s = slot(add(expected_, n));
    if (s.full && s.seq == add(expected_, n)) break;
    ++n;
  }
  // Only the first kSlots given-up sequences are recorded, since more would wrap onto the same
  // entries.
  for (int k = 0; k < std::min(n, kSlots); ++k) gaveUp_[add(expected_, k) % kSlots] = add(expected_, k);
  if (n > 0) {
    out.missing(n);
    expected_ = add(expected_, n);
  }
  playInOrder(out);
}

void jitterBuffer::advanceTo(std::uint16_t seq, std::uint16_t incoming, Sink& out) noexcept {
  // Each hole runs on to the next held packet, or up to the incoming one.
  while (static_cast<std::int16_t>(seq - expected_) > 0) skipHole(out, ahead(incoming, expected_));
}

void jitterBuffer::push(const RtpPacket& p, std::uint32_t from, std::int64_t nowNs, Sink& out) noexcept {
  if (!locked_ || p.ssrc != ssrc_ || from != from_) {
    if (!acceptSender(p, from, nowNs, out)) return;
  }
  lastFromSender_ = nowNs;
  const int ud = ahead(p.seq, maxSeq_);
  if (ud == 0) return;  // duplicate of the newest
  if (ud < kMaxDropout) {
    // Ahead: make room when it lies beyond the window.
    if (ahead(p.seq, expected_) >= kSlots) advanceTo(add(p.seq, -(kSlots - 1)), p.seq, out);
    maxSeq_ = p.seq;
    store(p, nowNs);
    playInOrder(out);
    return;
  }
  // A ud from 3000 to 65436 is a jump; above that, the packet lies at most 100 behind the newest.
  if (ud <= (1 << 16) - kMaxMisorder) {
    // A jump: believed once the next packet follows on from it.
    if (p.seq != badSeq_) {
      badSeq_ = add(p.seq, 1);
      return;
    }
    while (held_ > 0) skipHole(out, kSlots);
    out.resync();
    startAt(p.seq);
    maxSeq_ = p.seq;
    store(p, nowNs);
    playInOrder(out);
    return;
  }
  // Behind the newest: fills a hole unless it was already given up.
  if (static_cast<std::int16_t>(p.seq - expected_) < 0) {
    if (std::int32_t& g = gaveUp_[p.seq % kSlots]; g == p.seq) {
      ++late_;
      // Cleared so a repeated copy is not counted late twice.
      g = -1;
    }
    return;
  }
  store(p, nowNs);
  playInOrder(out);
}

std::int64_t jitterBuffer::deadline() const noexcept {
  if (held_ == 0) return kNever;
  std::int64_t first = kNever;
  for (const auto& s : slots_) {
    // The oldest held packet decides when the hole ahead of it is given up.
    if (s.full) first = std::min(first, s.arrived);
  }
  return first == kNever ? kNever : first + holdNs_;
}

void jitterBuffer::expire(std::int64_t nowNs, Sink& out) noexcept {
  while (held_ > 0 && nowNs >= deadline()) skipHole(out, kSlots);
}

}  // namespace engine
