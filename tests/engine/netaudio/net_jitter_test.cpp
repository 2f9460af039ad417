// The receive order of a network stream: sender lock, sequence validation
// with probation, reordering within the hold time, holes given up as lost.
#include "engine/netaudio/netaudio_jitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine::jitterBuffer;

// Times given to the buffer are in nanoseconds, and run multiplies each step's milliseconds by
// kMs. With a 40 ms hold, a hole first seen at 2 ms is given up at 42 ms.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kHold = 40 * kMs;

// Writes what the buffer hands on as text: "n" new sender, "r" resync,
// "m<k>" k missing, "p<seq>" a packet (its payload carries its sequence);
// at the end "late<k>" for packets that came after their hole was given up.
struct Log : jitterBuffer::Sink {
  std::string text;
  // Entries are joined by one space with none before the first, so the expected strings read "n p2
  // m1 p4".
  void add(const std::string& s) { text += (text.empty() ? "" : " ") + s; }
  void play(std::span<const std::uint8_t> p) noexcept override {
    // Reads the sequence back from the first two payload bytes, high byte first, the way run
    // writes them. Each push in this file gives exactly two bytes.
    add("p" + std::to_string(p[0] << 8 | p[1]));
  }
  void missing(int n) noexcept override { add("m" + std::to_string(n)); }
  void resync() noexcept override { add("r"); }
  void newSender() noexcept override { add("n"); }
};

// One step: a packet (seq, ssrc) from address `from` arriving at tMs, or,
// with ssrc 0, a look at the hold deadlines at tMs.
constexpr std::uint32_t kHost = 0x0200000A, kOtherHost = 0x3200000A;  // 10.0.0.2, 10.0.0.50
struct Step {
  int seq;
  std::uint32_t ssrc;
  int tMs;
  std::uint32_t from = kHost;
};
// kExpire is 0 because no step sends from SSRC 0, so a zero SSRC is free to mean "check the hold
// deadlines".
constexpr std::uint32_t A = 0xA, B = 0xB, kExpire = 0;

struct Case {
  const char* name;
  std::vector<Step> steps;
  const char* want;
};

// Each case gets a fresh buffer and log, so probation, sender lock and the late count never carry
// over from one case to the next.
std::string run(const std::vector<Step>& steps) {
  jitterBuffer jb(kHold);
  Log log;
  for (const auto& s : steps) {
    // Widened before multiplying: 600 ms times 1'000'000 would overflow a 32-bit int.
    const std::int64_t now = std::int64_t{s.tMs} * kMs;
    if (s.ssrc == kExpire) {
      jb.expire(now, log);
      continue;
    }
    // The payload carries the step's sequence big-endian, so Log::play can print which packet came
    // out.
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(s.seq >> 8), static_cast<std::uint8_t>(s.seq)};
    engine::RtpPacket p;
    p.seq = static_cast<std::uint16_t>(s.seq);
    p.ssrc = s.ssrc;
    p.payload = payload;
    jb.push(p, s.from, now, log);
  }
  // The late count is read once, after all steps, because only a packet arriving after its hole
  // was given up raises it.
  if (jb.late() > 0) log.add("late" + std::to_string(jb.late()));
  return log.text;
}

TEST(NetJitter, PlaysInOrderAndCountsWhatNeverCame) {
  // Worked trace for "hole held until its deadline": 1 is probation and 2 confirms the sender ("n
  // p2"). 4 arrives at 2 ms with 3 missing, so it is held until 2 + 40 = 42 ms. The look at 41 ms
  // releases nothing; the look at 42 ms reports "m1" and then plays 4. Across 65535 the sequence
  // wraps, so 65535 then 1 is a hole of one.
  const std::vector<Case> cases = {
      {"first packet is probation", {{10, A, 0}, {11, A, 1}, {12, A, 2}}, "n p11 p12"},
      {"sequence wraps", {{65534, A, 0}, {65535, A, 1}, {0, A, 2}, {1, A, 3}}, "n p65535 p0 p1"},
      {"duplicates change nothing", {{1, A, 0}, {2, A, 1}, {3, A, 2}, {3, A, 3}, {2, A, 4}}, "n p2 p3"},
      {"reordered within the hold", {{1, A, 0}, {2, A, 1}, {4, A, 2}, {3, A, 20}}, "n p2 p3 p4"},
      {"hole held until its deadline",
       {{1, A, 0}, {2, A, 1}, {4, A, 2}, {0, kExpire, 41}, {0, kExpire, 42}},
       "n p2 m1 p4"},
      {"late packet after its hole was given up",
       {{1, A, 0}, {2, A, 1}, {4, A, 2}, {5, A, 3}, {0, kExpire, 50}, {3, A, 51}, {3, A, 52}},
       "n p2 m1 p4 p5 late1"},
      {"65535 then 1 loses one", {{65534, A, 0}, {65535, A, 1}, {1, A, 2}, {0, kExpire, 60}}, "n p65535 m1 p1"},
      {"long hole is reported whole", {{1, A, 0}, {2, A, 1}, {60, A, 2}, {0, kExpire, 60}}, "n p2 m57 p60"},
      {"far ahead moves the window", {{1, A, 0}, {2, A, 1}, {202, A, 2}}, "n p2 m199 p202"},
      {"jump of 30000 is believed on the next packet",
       {{1, A, 0}, {2, A, 1}, {30002, A, 2}, {30003, A, 3}, {30004, A, 4}},
       "n p2 r p30003 p30004"},
      {"backward jump is believed too", {{40000, A, 0}, {40001, A, 1}, {7, A, 2}, {8, A, 3}}, "n p40001 r p8"},
      {"one stray far packet is ignored", {{1, A, 0}, {2, A, 1}, {30002, A, 2}, {3, A, 3}}, "n p2 p3"},
      {"stranger does not take over a playing sender",
       {{1, A, 0}, {2, A, 1}, {500, B, 2}, {501, B, 3}, {3, A, 4}, {502, B, 5}, {4, A, 6}},
       "n p2 p3 p4"},
      {"a restarted sender takes over after silence",
       {{1, A, 0}, {2, A, 1}, {900, B, 600}, {901, B, 601}, {902, B, 602}},
       "n p2 n p901 p902"},
      {"another host with the playing sender's SSRC is a stranger",
       {{1, A, 0}, {2, A, 1}, {30002, A, 2, kOtherHost}, {30003, A, 3, kOtherHost}, {3, A, 4}, {4, A, 5}},
       "n p2 p3 p4"},
      {"the playing sender's SSRC from another host, in sequence, is not played",
       {{1, A, 0}, {2, A, 1}, {3, A, 2, kOtherHost}, {4, A, 3, kOtherHost}, {3, A, 4}},
       "n p2 p3"},
      {"a sender that moved to another host takes over after silence",
       {{1, A, 0}, {2, A, 1}, {900, A, 600, kOtherHost}, {901, A, 601, kOtherHost}},
       "n p2 n p901"},
  };
  // The case name is streamed after a failure, so the failing case is named in the report.
  for (const auto& c : cases) EXPECT_EQ(run(c.steps), c.want) << c.name;
}

// 1 is probation, 2 plays, then 5 (at 2 ms) and 4 (at 3 ms) are held behind the hole at 3. The
// deadline comes from the oldest held packet, 5, so it falls at 2 ms + 40 ms and not at 3 ms + 40
// ms.
TEST(NetJitter, DeadlineFollowsTheOldestHeldPacket) {
  jitterBuffer jb(kHold);
  Log log;
  const std::uint8_t payload[2] = {0, 0};
  engine::RtpPacket p;
  p.ssrc = A;
  p.payload = payload;
  const int order[] = {1, 2, 5, 4};
  for (int t = 0; t < 4; ++t) {
    p.seq = static_cast<std::uint16_t>(order[t]);
    jb.push(p, kHost, t * kMs, log);
  }
  EXPECT_EQ(jb.held(), 2);
  EXPECT_EQ(jb.deadline(), 2 * kMs + kHold);
  // One nanosecond early nothing leaves.
  jb.expire(2 * kMs + kHold - 1, log);
  EXPECT_EQ(jb.held(), 2);
  // At exactly the deadline the hole is given up, and both held packets leave, since 4 and 5 are
  // then in order.
  jb.expire(2 * kMs + kHold, log);
  EXPECT_EQ(jb.held(), 0);
  EXPECT_EQ(jb.deadline(), jitterBuffer::kNever);
}

}  // namespace
