// Switching network audio off while the peer prober waits on a name lookup
// that never answers, or for a peer's answers: the engine lock is free again
// at once. The lookup
// goes to a resolver of the test's own: inside a network namespace and a
// mount namespace whose resolver configuration names a UDP socket on the
// namespace's loopback that reads every query and answers none.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "engine/netaudio/netaudio_output.h"
#include "engine/netaudio/netaudio_peers.h"
#include "engine/netaudio/netaudio_socket.h"
#include "engine/netaudio/netaudio_switch.h"
#include "support/netns.h"

using namespace std::chrono_literals;

namespace {

class NetProberStop : public testsupport::NetnsTest {};

// Gives the calling thread (and the threads it starts) a resolver
// configuration that names 127.0.0.1, where a socket takes queries and drops
// them. The thread must be in a network namespace of its own.
class SilentResolver {
 public:
  SilentResolver() {
    conf_ = std::filesystem::temp_directory_path() / ("sorv-resolv-" + std::to_string(getpid()) + ".conf");
    // The longest wait a query may get: the lookup outlasts the test.
    std::ofstream(conf_) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      why_ = "cannot give the thread a resolver configuration of its own";
      return;
    }
    auto s = engine::UdpSocket::open();
    if (!s || !s->bind({*engine::parseIPv4("127.0.0.1"), 53})) {
      why_ = "cannot bind 127.0.0.1:53";
      return;
    }
    sock_ = std::move(*s);
    reader_ = std::jthread([this](std::stop_token st) {
      std::vector<std::uint8_t> b(512);
      while (!st.stop_requested()) {
        std::size_t n = 0;
        engine::Endpoint from;
        if (sock_.recvFrom(b, 50ms, n, from) == engine::UdpSocket::Read::Data) asked_ = true;
      }
    });
  }
  ~SilentResolver() {
    reader_ = {};
    std::filesystem::remove(conf_);
  }
  const std::string& why() const { return why_; }
  bool asked() const { return asked_; }

 private:
  std::filesystem::path conf_;
  std::string why_;
  engine::UdpSocket sock_;
  std::atomic<bool> asked_{false};
  std::jthread reader_;
};

TEST_F(NetProberStop, SwitchingOffDoesNotWaitForALookup) {
  // A thread of its own: the mount namespace stays with it.
  std::thread([] {
    SilentResolver resolver;
    ASSERT_TRUE(resolver.why().empty()) << resolver.why();
    struct Unlist {
      ~Unlist() { engine::netPeers().set({}, {}); }
    } unlist;
    // Set directly: the operation's own lookup would wait on the resolver.
    engine::netPeers().set({"stage.sorvane.invalid"}, {});
    auto e = engine::NewEngine(nullptr);
    engine::SetNetEnabled(*e, true);
    const auto askedBy = std::chrono::steady_clock::now() + 5s;
    while (!resolver.asked() && std::chrono::steady_clock::now() < askedBy) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(resolver.asked()) << "the prober never looked the peer up";

    const auto t0 = std::chrono::steady_clock::now();
    engine::SetNetEnabled(*e, false);
    (void)engine::NetOutputs(*e);  // takes the engine lock
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  }).join();
}

// The prober waits for answers 5 s after each query; switching off in that
// window wakes it (several tries: a wait in slices would be caught by one).
TEST_F(NetProberStop, SwitchingOffDoesNotWaitOutTheProbeWindow) {
  struct Unlist {
    ~Unlist() { engine::netPeers().set({}, {}); }
  } unlist;
  engine::netPeers().set({"127.0.0.1"}, {});
  auto e = engine::NewEngine(nullptr);
  for (int k = 0; k < 8; ++k) {
    engine::SetNetEnabled(*e, true);
    std::this_thread::sleep_for(100ms + k * 23ms);  // inside the window, at different points of a slice
    const auto t0 = std::chrono::steady_clock::now();
    engine::SetNetEnabled(*e, false);
    (void)engine::NetOutputs(*e);  // takes the engine lock
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "try " << k;
  }
}

}  // namespace
