// A listening server on 127.0.0.1 with Debian's real encoders, a tone fed
// into a published bus as the engine would, and a WebSocket client.
//
// Thread contract: test threads; the feeder runs on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/curl_client.h"
#include "support/raw_http.h"
#include "webstream/server.h"

namespace testlisten {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// The loader the program uses: the system's libopus and libmp3lame.
inline webstream::CodecLoader& systemCodecs() {
  static webstream::CodecLoader c([] { return std::chrono::steady_clock::now(); }, true);
  static const bool loaded = c.LoadCodecs() == std::pair(true, true);
  EXPECT_TRUE(loaded) << "libopus0 and libmp3lame0 are installed";
  return c;
}

// Pushes a stereo sine into a bus in 10 ms blocks, `speed` times faster than
// real time, until destroyed.
class ToneFeeder {
 public:
  ToneFeeder(std::shared_ptr<webstream::Bus> bus, double freq = 1000, float amp = 0.25f, double speed = 1)
      : t_([=, this](std::stop_token st) {
          std::vector<float> block(960);
          std::uint64_t n = 0;
          auto next = std::chrono::steady_clock::now();
          const auto step = std::chrono::microseconds(static_cast<long>(10000 / speed));
          while (!st.stop_requested()) {
            for (int i = 0; i < 480; ++i, ++n) {
              block[2 * i] = block[2 * i + 1] = amp * static_cast<float>(std::sin(2 * M_PI * freq * n / 48000.0));
            }
            bus->Push(block);
            next += step;
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread t_;
};

// A WebSocket client of a live stream.
class LiveClient {
 public:
  explicit LiveClient(int port, const std::string& path = "/b/1/live") : ws_(io_) {
    tcp::resolver r(io_);
    net::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake(answer, "127.0.0.1:" + std::to_string(port), path);
  }
  beast::websocket::response_type answer;  // the handshake's answer
  // The next message (text or binary) as bytes; throws on a closed connection.
  std::string read(bool* binary = nullptr) {
    beast::flat_buffer b;
    ws_.read(b);
    if (binary) *binary = ws_.got_binary();
    return beast::buffers_to_string(b.data());
  }
  // Ends a read blocked on another thread.
  void shutdown() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }
  void sendText(const std::string& s) {
    ws_.text(true);
    ws_.write(net::buffer(s));
  }
  // The next binary message (skipping text ones).
  std::string frame() {
    for (;;) {
      bool bin = false;
      auto m = read(&bin);
      if (bin) return m;
    }
  }

 private:
  net::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
};

inline std::uint32_t frameSeq(const std::string& f) {
  std::uint32_t s;
  std::memcpy(&s, f.data() + 1, 4);
  return s;
}
inline double frameTime(const std::string& f) {
  double t;
  std::memcpy(&t, f.data() + 5, 8);
  return t;
}

// A live and a radio listener admitted before an attack (from 127.0.0.1 of
// the calling thread's network), each hearing on a thread of its own: live
// frames missed (sequence gaps), and whether the radio stream kept flowing.
class AdmittedListeners {
 public:
  // `query`: "" or "?k=<code>".
  AdmittedListeners(int port, const std::string& query)
      : live_(port, "/b/1/live" + query), radio_(port), liveT_([this](std::stop_token st) { hearLive(st); }) {
    radio_.send("GET /b/1/radio.mp3" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    radioT_ = std::jthread([this](std::stop_token st) {
      radioOk = radio_.status() == 200;
      while (!st.stop_requested() && radio_.closed(std::chrono::milliseconds(100)) == false) radioBytes = radio_.received().size();
    });
  }
  ~AdmittedListeners() { live_.shutdown(); }
  std::atomic<std::uint32_t> liveFrames{0}, liveMissed{0};
  std::atomic<bool> liveOpen{true}, radioOk{false};
  std::atomic<std::size_t> radioBytes{0};

 private:
  void hearLive(std::stop_token st) {
    std::uint32_t last = 0;
    try {
      while (!st.stop_requested()) {
        const std::uint32_t s = frameSeq(live_.frame());
        if (last != 0 && s != last + 1) liveMissed += s - last - 1;
        last = s;
        ++liveFrames;
      }
    } catch (const std::exception&) {
      liveOpen = false;
    }
  }
  LiveClient live_;
  testsupport::RawHttp radio_;
  std::jthread liveT_, radioT_;
};

// Waits up to `ms` for `pred`.
template <class P>
bool eventually(P pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The proof of the access code a server on loopback `port` hands out with
// `code` (the value of its cookie "sovp"); empty when it hands out none.
inline std::string proofOf(int port, const std::string& code, const std::string& from = "127.0.0.1") {
  testsupport::RawHttp peer(port, from);
  peer.send("GET /?k=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  peer.closed();
  const std::string& got = peer.received();
  const auto at = got.find("Set-Cookie: sovp=");
  if (at == std::string::npos) return "";
  const auto from0 = at + 17;
  return got.substr(from0, got.find(';', from0) - from0);
}

// A server on a free loopback port, configured with `code`.
struct ServerFixture : ::testing::Test {
  webstream::ServerLimits limits() {
    webstream::ServerLimits l;
    l.address = "127.0.0.1";
    return l;
  }
  void SetUp() override { srv.Configure(port, ""); }
  int port = testsupport::freePort();
  webstream::Server srv{systemCodecs(), limits()};
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace testlisten
