// The listening server: one HTTP server on all interfaces, open exactly while
// at least one bus is published, serving the stream list, the player pages,
// the access-code page, the static files and, per published bus, the live
// stream (WebSocket, Opus) and the radio stream (MP3).
//
// Thread contract: every public method from control threads (never an I/O
// thread of the server); the server lock is held only briefly and for the
// whole of opening the socket. RemoveBus waits for the bus's pump without
// holding it. Requests run on the HTTP layer's I/O threads and never wait.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/http_server.h"
#include "webstream/bus.h"
#include "webstream/code_attempts.h"
#include "webstream/code_budget.h"
#include "webstream/code_proof.h"
#include "webstream/codec.h"

namespace webstream {

struct BusStatus {
  int bus = 0;
  std::string name;
  int live = 0;
  int radio = 0;
};

struct Status {
  bool running = false;
  int port = 0;
  std::string error;              // left out when empty
  std::vector<std::string> urls;  // null unless running
  bool code = false;
  std::vector<BusStatus> buses;   // null when none
  CodecStatus codecs;
};

template <base::JsonValue J>
void to_json(J& j, const BusStatus& s) {
  j = J{{"bus", s.bus}, {"name", s.name}, {"live", s.live}, {"radio", s.radio}};
}

template <base::JsonValue J>
void to_json(J& j, const Status& s) {
  j = J{{"running", s.running}, {"port", s.port}};
  if (!s.error.empty()) j["error"] = s.error;
  j["urls"] = s.running ? J(s.urls) : J();
  j["code"] = s.code;
  j["buses"] = s.buses.empty() ? J() : J(s.buses);
  j["codecs"] = s.codecs;
}

inline constexpr int kDefaultPort = 8090;

// Connection limits and the write deadline of every answer and stream.
struct ServerLimits {
  // At least ten addresses fit; the reserved places stay for addresses
  // holding none, so a few hosts cannot take every place.
  std::size_t maxConnections = 256;
  std::size_t maxPerAddress = 24;
  std::size_t reservedSlots = 16;
  std::chrono::milliseconds writeDeadline{5000};
  std::string address = "0.0.0.0";  // tests listen on loopback only
  // This computer's LAN addresses for the status's links (the program's
  // own interface listing); none when empty.
  std::function<std::vector<std::string>()> lanIPs;
};

class Server {
 public:
  // `clock`: the time the access-code limits go by.
  explicit Server(CodecLoader& codecs = codecLoader(), ServerLimits limits = ServerLimits(),
                  base::Clock& clock = base::systemClock());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A port outside 1..65535 becomes 8090; the code is trimmed. A changed
  // port moves a listening socket at once.
  void Configure(int port, std::string code);
  std::shared_ptr<Bus> EnsureBus(int index, std::string name);
  void RemoveBus(int index);
  webstream::Status Status();
  bool Active();

 private:
  void ensureHTTP();
  void stopHTTP();
  std::shared_ptr<Bus> bus(int index);
  void handle(const std::shared_ptr<base::http::Exchange>& ex);
  // `extra`: headers every answer to the request carries (the code's cookie).
  void serveLive(const std::shared_ptr<base::http::Exchange>& ex, const std::shared_ptr<Bus>& b,
                 const boost::beast::http::fields& extra);
  void serveRadio(const std::shared_ptr<base::http::Exchange>& ex, const std::shared_ptr<Bus>& b,
                  const boost::beast::http::fields& extra);
  std::string index();

  CodecLoader& codecs_;
  const ServerLimits limits_;
  base::Clock& clock_;
  CodeAttempts attempts_;
  CodeBudget budget_;
  const CodeProof proof_;
  std::mutex mu_;  // the server lock: everything below
  int port_ = 0;
  std::string code_;
  std::map<int, std::shared_ptr<Bus>> buses_;
  std::unique_ptr<base::http::Server> srv_;
  std::string err_;
};

}  // namespace webstream
