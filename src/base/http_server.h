// HTTP/1.1 and WebSocket server bound to one address: the shared layer under
// the remote control, browser listening and the page's test transport.
//
// A request is handed to the handler as an Exchange, which is answered exactly
// once: with a whole response, by starting a streaming response, or by
// upgrading to a WebSocket. The request (header and body) must arrive within
// the header deadline; malformed requests get 400, oversized bodies 413. Only
// bodies with a Content-Length are read: a request with a Transfer-Encoding
// gets 400 (chunked trailers would be parsed outside every header limit).
// What a connection buffers is bounded by the header limit plus the body
// limit. A HEAD request is handed over as it is; its answer goes out with the
// headers (Content-Length included) and no body. The last `reservedSlots`
// of the total go only to addresses holding none. When every place is
// taken, the connection that has waited longest on its peer while nothing
// is served to it (reading a request, idling between requests, or, after
// those, a reader holding up its answer) gives its place to a newcomer from
// an address holding none, or holding two fewer than the giving one's; an
// address's own idle connection gives way to its next, also at the
// per-address cap. Otherwise a newcomer beyond a cap is closed as soon as it
// is accepted. A request being served, a stream and a WebSocket keep their
// place. Every write
// (answers and streams) must finish within the write deadline, and a stream's
// or WebSocket's send queue may stay full no longer than the full-queue
// deadline, or the connection is cut.
//
// Threads: the server runs its own I/O threads (role Web). The handler is
// called on an I/O thread and must not block; it may answer later from any
// thread. Every method of Exchange, Stream and WebSocket may be called from
// any thread. Start and Stop run on control threads, never on an I/O thread.
// An exception thrown on an I/O thread (by a handler or the HTTP library)
// is logged and ends that connection only.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::http {

namespace bhttp = boost::beast::http;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;
using StreamHeader = bhttp::response<bhttp::empty_body>;
using Status = bhttp::status;

// A complete response with a text body.
Response textResponse(Status status, std::string body,
                      std::string_view contentType = "text/plain; charset=utf-8");

namespace detail {
class Connection;
}

// The body of a streaming response, sent until Close or until the client
// leaves. The connection closes when the stream ends.
class Stream {
 public:
  // Queues bytes. False (bytes dropped) when the client is gone or more than
  // the send-queue limit is already waiting: a slow client loses data rather
  // than growing memory.
  bool Write(std::string bytes);
  // Sends what is queued, then closes.
  void Close();
  bool open() const;
  // Replaces the server's send-queue limit for this connection.
  void setSendLimit(std::size_t bytes);

  explicit Stream(std::shared_ptr<detail::Connection> c) : c_(std::move(c)) {}

 private:
  std::shared_ptr<detail::Connection> c_;
};

class WebSocket {
 public:
  struct Handlers {
    // Called on the connection's I/O thread, one message at a time; must not block.
    std::function<void(std::string message, bool binary)> onMessage;
    // Called once when the connection has ended, whoever ended it.
    std::function<void()> onClose;
  };
  // Queues one message; false as Stream::Write.
  bool Send(std::string message, bool binary = false);
  // Sends what is queued, then a close frame.
  void Close();
  bool open() const;
  // Replaces the server's send-queue limit for this connection.
  void setSendLimit(std::size_t bytes);

  explicit WebSocket(std::shared_ptr<detail::Connection> c) : c_(std::move(c)) {}

 private:
  std::shared_ptr<detail::Connection> c_;
};

class Exchange {
 public:
  // Answers 500 if the exchange was dropped unanswered.
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Request& request() const { return req_; }
  // The client's IP address as text.
  const std::string& remoteAddress() const { return remote_; }
  bool isWebSocketUpgrade() const;

  // Only the first answer counts; later ones are ignored (and Upgrade or
  // StartStream then return nullptr).
  void Respond(Response res);
  // Sends the header (no length: the body ends when the connection closes).
  std::shared_ptr<Stream> StartStream(StreamHeader header);
  // Accepts the WebSocket handshake, its answer carrying `answerHeaders`
  // (each field as given, so Set-Cookie may repeat); a request that is no
  // upgrade gets 400.
  std::shared_ptr<WebSocket> Upgrade(WebSocket::Handlers handlers, bhttp::fields answerHeaders = {});

  Exchange(std::shared_ptr<detail::Connection> c, Request req, std::string remote);

 private:
  bool claim() { return !answered_.exchange(true); }

  std::shared_ptr<detail::Connection> c_;
  Request req_;
  std::string remote_;
  std::atomic<bool> answered_{false};
};

class Server {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::chrono::milliseconds headerDeadline{10000};  // also the keep-alive idle limit
    std::chrono::milliseconds writeDeadline{30000};
    std::size_t headerLimit = 8 << 10;
    std::size_t bodyLimit = 1 << 20;  // request bodies; 0: no route takes one
    std::size_t messageLimit = 1 << 20;  // WebSocket messages
    std::size_t maxConnections = 512;
    std::size_t maxPerAddress = 64;
    std::size_t reservedSlots = 0;  // of maxConnections, for addresses holding none
    std::size_t sendQueueLimit = 4 << 20;  // per connection, streams and WebSockets
    std::chrono::milliseconds fullQueueDeadline{5000};
    // The kernel's send buffer of streams and WebSockets; 0 keeps the
    // system's (which may grow to megabytes and hide a stalled reader from
    // the write deadline for minutes).
    int streamSendBuffer = 0;
    int threads = 1;
  };
  using Handler = std::function<void(std::shared_ptr<Exchange>)>;

  // Binds, listens and starts the I/O threads. Errors: "invalid address %q",
  // "listen <addr>:<port>: <system text>".
  static Result<std::unique_ptr<Server>> Start(Options options, Handler handler);
  ~Server();  // Stop(1 s)

  std::uint16_t port() const;

  // Graceful stop: no new connections; idle keep-alive connections close at
  // once, WebSockets get a close frame, streams end; requests in progress may
  // still be answered. After `grace` every connection is cut and the I/O
  // threads are joined. Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

  struct Core;

 private:
  explicit Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace base::http
