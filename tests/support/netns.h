// Two network namespaces joined by a veth pair, for tests of network audio
// between two "computers": side A 10.213.0.1/24 and side B 10.213.0.2/24 on
// interfaces named "sv0", each with its loopback up and a multicast route
// (224.0.0.0/4) on the veth, so groups joined on one side hear what the
// other sends. Made with `ip netns` (root only), deleted again by the
// destructor; the names carry "sorvns", the process id and a counter, so
// test programs running at once never meet.
//
// A thread enters a namespace with Enter (sockets and threads it creates
// from then on live there); peer programs run in one with exec(side).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NetnsPair {
 public:
  enum Side { A, B };

  // nullopt with the reason in *why when not root or `ip` fails.
  static std::optional<NetnsPair> make(std::string* why = nullptr);
  ~NetnsPair();
  NetnsPair(NetnsPair&& o) noexcept;
  NetnsPair& operator=(NetnsPair&& o) noexcept;
  NetnsPair(const NetnsPair&) = delete;

  const std::string& name(Side s) const { return s == A ? a_ : b_; }
  static const char* addr(Side s) { return s == A ? "10.213.0.1" : "10.213.0.2"; }
  // Command prefix running a program in that namespace.
  std::string exec(Side s) const { return "ip netns exec " + name(s) + " "; }
  // Adds a second address to a side (a third "host" behind the same link).
  bool addAddr(Side s, const std::string& cidr) const;
  // Many hosts on one side's veth, added in one `ip` call: `count` addresses
  // counting up from `first` in the last byte, each with prefix length
  // `prefix` (32: a host of no network the other side is on). Their texts;
  // empty when `ip` fails.
  std::vector<std::string> addHosts(Side s, const std::string& first, int count, int prefix = 24) const;
  // Runs `ip <args>` in a side's namespace ("route add ...").
  bool ip(Side s, const std::string& args) const;
  // Many hosts behind one link: the first `count` of the addresses
  // 10.214.0.1, 10.214.0.2, ... (at most 65024) on side `s`, added when first
  // asked for, the other side routing to them. Empty when `ip` fails.
  std::vector<std::string> hosts(Side s, int count);

  // Moves the calling thread into a namespace until the guard ends.
  class Enter {
   public:
    Enter(const NetnsPair& p, Side s);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    bool ok() const { return ok_; }

   private:
    int home_ = -1;
    bool ok_ = false;
  };

 private:
  NetnsPair(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}
  void remove() noexcept;
  // Runs `ip -batch` over `commands` in a side's namespace: one `ip` for
  // many addresses (hundreds of runs of it would take seconds).
  bool ipBatch(Side s, const std::string& commands) const;
  std::string a_, b_;
  int hosts_[2] = {0, 0};  // many-host addresses added per side
};

// A test whose thread works inside side A of a fresh pair; skipped when the
// pair cannot be made (not root).
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::optional<NetnsPair> ns_;
  std::optional<NetnsPair::Enter> in_;
};

}  // namespace testsupport
