/*
 * Creates and removes a pair of named network namespaces joined by a veth link, by running `ip`
 * commands with their output discarded. make builds and configures the pair; remove deletes it,
 * and the move operations hand the names over so that only one object deletes them. hosts and
 * addHosts add many addresses through a single `ip -batch` fed over popen. Enter moves the calling
 * thread into a namespace with setns and moves it back afterwards. NetnsTest combines both, so a
 * test body runs inside side A.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace testsupport {

namespace {

// True only when the command exits with status 0.
bool quietly(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// O_CLOEXEC keeps the descriptor out of the shells that std::system starts.
int openNs(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

std::optional<NetnsPair> NetnsPair::make(std::string* why) {
  const auto fail = [&](std::string w) -> std::optional<NetnsPair> {
    if (why) *why = std::move(w);
    return std::nullopt;
  };
  if (geteuid() != 0) return fail("network namespaces need root");
  // The atomic counter gives distinct names to concurrent calls: process 1234 makes
  // "sorvns1234x0a" and "sorvns1234x0b" first.
  static std::atomic<int> counter{0};
  const std::string base = "sorvns" + std::to_string(getpid()) + "x" + std::to_string(counter++);
  NetnsPair p(base + "a", base + "b");
  // Because p already holds both names, returning here runs its destructor, which deletes
  // whichever namespace was made.
  if (!quietly("ip netns add " + p.a_) || !quietly("ip netns add " + p.b_)) return fail("ip netns add failed");
  const std::string ipA = "ip -n " + p.a_ + " ", ipB = "ip -n " + p.b_ + " ";
  // && stops at the first failing step; p's destructor then removes both namespaces.
  const bool ok = quietly(ipA + "link add sv0 type veth peer name sv0 netns " + p.b_) &&
                  quietly(ipA + "addr add 10.213.0.1/24 dev sv0") &&
                  quietly(ipB + "addr add 10.213.0.2/24 dev sv0") && quietly(ipA + "link set lo up") &&
                  quietly(ipB + "link set lo up") && quietly(ipA + "link set sv0 up multicast on") &&
                  quietly(ipB + "link set sv0 up multicast on") &&
                  quietly(ipA + "route add 224.0.0.0/4 dev sv0") &&
                  quietly(ipB + "route add 224.0.0.0/4 dev sv0");
  if (!ok) return fail("setting up the veth pair failed");
  return p;
}

// The source's names are cleared, so its destructor skips deletion; the swap gives it this
// object's zero host counts.
NetnsPair::NetnsPair(NetnsPair&& o) noexcept : a_(std::move(o.a_)), b_(std::move(o.b_)) {
  o.a_.clear();
  o.b_.clear();
  std::swap(hosts_, o.hosts_);
}

NetnsPair& NetnsPair::operator=(NetnsPair&& o) noexcept {
  if (this != &o) {
    // Deletes the namespaces this object already owns before taking over the other's.
    remove();
    a_ = std::exchange(o.a_, {});
    b_ = std::exchange(o.b_, {});
    std::swap(hosts_, o.hosts_);
  }
  return *this;
}

NetnsPair::~NetnsPair() { remove(); }

void NetnsPair::remove() noexcept {
  // Deleting a namespace removes its end of the veth, and with it the pair.
  if (!a_.empty()) quietly("ip netns del " + a_);
  if (!b_.empty()) quietly("ip netns del " + b_);
  a_.clear();
  b_.clear();
  // Zeroed so that hosts() adds its addresses and route again on a new pair.
  hosts_[A] = hosts_[B] = 0;
}

bool NetnsPair::addAddr(Side s, const std::string& cidr) const {
  return quietly("ip -n " + name(s) + " addr add " + cidr + " dev sv0");
}

bool NetnsPair::ipBatch(Side s, const std::string& commands) const {
  FILE* ip = ::popen(("ip -n " + name(s) + " -batch - >/dev/null 2>&1").c_str(), "w");
  if (ip == nullptr) return false;
  const bool written = std::fwrite(commands.data(), 1, commands.size(), ip) == commands.size();
  // pclose runs even after a short write, so the child is always reaped.
  return ::pclose(ip) == 0 && written;
}

std::vector<std::string> NetnsPair::addHosts(Side s, const std::string& first, int count, int prefix) const {
  // Only the last byte counts up: first "a.b.c.5" with count 3 gives .5, .6 and .7.
  const auto dot = first.rfind('.');
  const std::string net = first.substr(0, dot + 1);
  const int from = std::atoi(first.c_str() + dot + 1);
  std::vector<std::string> out;
  std::string batch;
  for (int i = 0; i < count; ++i) {
    out.push_back(net + std::to_string(from + i));
    batch += "addr add " + out.back() + "/" + std::to_string(prefix) + " dev sv0\n";
  }
  if (!ipBatch(s, batch)) out.clear();
  return out;
}

bool NetnsPair::ip(Side s, const std::string& args) const { return quietly("ip -n " + name(s) + " " + args); }

std::vector<std::string> NetnsPair::hosts(Side s, int count) {
  // 254 addresses per third byte: i = 0 gives ...0.1, i = 253 gives ...0.254, and i = 254 gives
  // ...1.1.
  const auto host = [](int i) { return "10.214." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1); };
  // Only addresses from the previous count up to `count` are added, so asking again for fewer or
  // the same number costs no `ip` run.
  if (count > hosts_[s]) {
    std::string batch;
    for (int i = hosts_[s]; i < count; ++i) batch += "addr add " + host(i) + "/32 dev sv0\n";
    if (!ipBatch(s, batch)) return {};
    // The other side's route is added only on the first growth; a failure leaves hosts_ unchanged,
    // so a later call retries.
    if (hosts_[s] == 0 && !ip(s == A ? B : A, "route add 10.214.0.0/16 dev sv0")) return {};
    hosts_[s] = count;
  }
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(host(i));
  return out;
}

// Namespaces belong to threads, so this thread's own namespace is opened before switching, which
// makes the way back possible.
NetnsPair::Enter::Enter(const NetnsPair& p, Side s) : home_(openNs("/proc/thread-self/ns/net")) {
  const int fd = openNs("/var/run/netns/" + p.name(s));
  ok_ = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
}

NetnsPair::Enter::~Enter() {
  if (home_ < 0) return;
  // Switches back only when the entry succeeded.
  if (ok_) (void)setns(home_, CLONE_NEWNET);
  ::close(home_);
}

void NetnsTest::SetUp() {
  std::string why;
  ns_ = NetnsPair::make(&why);
  if (!ns_) GTEST_SKIP() << why;
  // The test thread enters side A here and stays there until TearDown.
  in_.emplace(*ns_, NetnsPair::A);
  ASSERT_TRUE(in_->ok());
}

// Leaves side A before the fixture is destroyed and ns_ deletes the namespaces.
void NetnsTest::TearDown() { in_.reset(); }

}  // namespace testsupport
