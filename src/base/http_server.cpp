#include "base/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/rt.h"

namespace base::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

Response textResponse(Status status, std::string body, std::string_view contentType) {
  Response r{status, 11};
  r.set(bhttp::field::content_type, boost::beast::string_view(contentType.data(), contentType.size()));
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

struct Server::Core {
  Server::Options opts;
  Server::Handler handler;
  net::io_context io;
  tcp::acceptor acceptor{net::make_strand(io)};
  std::vector<std::thread> threads;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<detail::Connection>> conns;  // guarded by mu
  int active = 0;                                        // guarded by mu
  std::map<std::string, std::size_t> perAddress;         // guarded by mu
  // Connections waiting on their peer while nothing is served to it, in the
  // order they began: [kReading] for a request (idle kept-alive ones among
  // them), [kAnswering] for a slow reader to take its answer. Guarded by mu.
  static constexpr int kReading = 0, kAnswering = 1;
  std::list<detail::Connection*> waiting[2];
  bool stopping = false;                                 // guarded by mu
  bool stopped = false;                                  // guarded by mu

  struct Admission {
    bool admitted = false;
    std::shared_ptr<detail::Connection> givesWay;  // to be cut: its place is the newcomer's
  };
  // A place for a new connection from `remote`. Called with mu held.
  Admission admit(const std::string& remote);
  // Gives back the place of `c`, once. Called with mu held.
  void release(detail::Connection& c);
  void connectionEnded(detail::Connection& c) {
    std::lock_guard l(mu);
    release(c);
  }
};

namespace detail {

// One client connection. Every socket operation and every member below runs
// on the connection's strand; the public wrappers only post to it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::Core> core, tcp::socket s, std::string remote)
      : core_(std::move(core)), strand_(s.get_executor()), tcp_(std::move(s)),
        buf_(core_->opts.headerLimit + core_->opts.bodyLimit), remote_(std::move(remote)), who_("http " + remote_),
        wsTimer_(strand_),
        limit_(core_->opts.sendQueueLimit) {
    error_code ec;
    // Answers and messages are small and interactive: send them at once.
    tcp_.socket().set_option(tcp::no_delay(true), ec);
  }

  // A connection whose operation was dropped by an exception the library
  // threw ends here without closeSocket: its place is given back all the same.
  ~Connection() {
    if (open_.exchange(false)) core_->connectionEnded(*this);
  }

  void start() {
    net::dispatch(strand_, [self = shared_from_this()] { self->safely([&] { self->readRequest(false); }); });
  }

  void respond(Response res, bool close) {
    run([self = shared_from_this(), res = std::move(res), close]() mutable {
      self->writeResponse(std::move(res), close);
    });
  }

  void startStream(StreamHeader header) {
    header.keep_alive(false);
    std::ostringstream os;
    os << header.base();
    run([self = shared_from_this()] {
      if (!self->open_) return;
      self->mode_ = Mode::Streaming;
      // The header goes out, then it ends: at stop, and for HEAD (no body).
      self->closing_ = self->closing_ || self->stopping_ || self->head_;
      self->headerOnly_ = self->head_;
      // No deadline on watching; each write sets its own.
      self->tcp_.expires_never();
      self->setStreamSendBuffer();
      self->watchPeer();
    });
    enqueue(os.str(), false, true);
  }

  void upgrade(const Request& req, WebSocket::Handlers h, bhttp::fields answerHeaders) {
    run([self = shared_from_this(), req, h = std::move(h), f = std::move(answerHeaders)]() mutable {
      self->acceptWebSocket(std::move(req), std::move(h), std::move(f));
    });
  }

  // `header`: the stream's header, the one thing a HEAD answer sends.
  bool enqueue(std::string data, bool binary, bool header = false) {
    if (!open_) return false;
    const std::size_t n = data.size();
    if (queued_.fetch_add(n) + n > limit_.load(std::memory_order_relaxed)) {
      queued_.fetch_sub(n);
      noteFullQueue();
      return false;
    }
    fullSince_.store(0, std::memory_order_relaxed);
    run([self = shared_from_this(), d = std::move(data), binary, header]() mutable {
      if (!self->open_ || (self->headerOnly_ && !header)) {
        self->queued_.fetch_sub(d.size());
        return;
      }
      self->queue_.push_back({std::move(d), binary});
      if (!self->writing_) self->writeNext();
    });
    return true;
  }

  // Ends after the queue is sent (close frame for WebSockets).
  void closeGracefully() {
    run([self = shared_from_this()] {
      self->closing_ = true;
      if (!self->writing_) self->finishClose();
    });
  }

  // Server stop: idle connections close now, busy ones when their answer is out.
  void stop() {
    run([self = shared_from_this()] {
      self->stopping_ = true;
      switch (self->mode_) {
        case Mode::Reading: self->closeSocket(); break;
        case Mode::Streaming:
        case Mode::WebSocket:
          self->closing_ = true;
          if (!self->writing_) self->finishClose();
          break;
        case Mode::Handling: break;
      }
    });
  }

  void cut() {
    run([self = shared_from_this()] { self->closeSocket(); });
  }

  bool open() const { return open_; }
  const std::string& remote() const { return remote_; }
  void setSendLimit(std::size_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }

 private:
  friend struct Server::Core;
  enum class Mode { Reading, Handling, Streaming, WebSocket };

  // Enters the end of waiting list `which` (leaving any other); `idle`: it
  // waits for a request after answering one. False when its place has been
  // given to another connection.
  bool beginWaiting(int which, bool idle = false) {
    std::lock_guard l(core_->mu);
    leaveWaiting();
    if (!holdsPlace_) return false;
    waitingIn_ = which;
    idle_ = idle;
    waitPos_ = core_->waiting[which].insert(core_->waiting[which].end(), this);
    return true;
  }
  // False when its place was given away while it waited.
  bool endWaiting() {
    std::lock_guard l(core_->mu);
    leaveWaiting();
    return holdsPlace_;
  }
  void leaveWaiting() {  // the server's lock held
    if (waitingIn_ < 0) return;
    core_->waiting[waitingIn_].erase(waitPos_);
    waitingIn_ = -1;
  }

  // Runs a step of this connection; what it throws ends this connection only.
  // Should closing throw too (a close handler), the destructor gives the
  // place back.
  template <class F>
  void safely(F&& f) noexcept {
    if (!runGuarded(who_, f)) runGuarded(who_, [this] { closeSocket(); });
  }

  // A reader that stops reading fills the queue; one whose queue has stayed
  // full for the deadline is cut, whatever the kernel still buffers for it.
  void noteFullQueue() {
    const auto deadline = core_->opts.fullQueueDeadline;
    if (deadline.count() <= 0) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t since = 0;
    if (fullSince_.compare_exchange_strong(since, now, std::memory_order_relaxed)) return;
    if (std::chrono::steady_clock::duration(now - since) >= deadline) cut();
  }

  void setStreamSendBuffer() {
    if (const int n = core_->opts.streamSendBuffer; n > 0) {
      error_code ec;
      tcp_.socket().set_option(net::socket_base::send_buffer_size(n), ec);
    }
  }

  // Work from outside the strand. Dropped once the server has stopped, so no
  // handler is left queued in an I/O context that nobody runs.
  template <class F>
  void run(F&& f) {
    std::lock_guard l(core_->mu);
    if (!core_->stopped)
      net::post(strand_, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { self->safely(f); });
  }

  // `idle`: after an answer, on a kept-alive connection.
  void readRequest(bool idle) {
    if (stopping_ || !beginWaiting(Server::Core::kReading, idle)) return closeSocket();
    mode_ = Mode::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->opts.headerLimit));
    parser_->body_limit(core_->opts.bodyLimit);
    tcp_.expires_after(core_->opts.headerDeadline);
    bhttp::async_read_header(tcp_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->safely([&] { self->onHeader(ec); });
    });
  }

  // Ends the exchange early on a failed read; true when it did.
  bool refused(error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        !open_) {
      closeSocket();
      return true;
    }
    if (ec == bhttp::error::body_limit) {
      writeResponse(textResponse(Status::payload_too_large, "body too large\n"), true);
      return true;
    }
    if (ec) {
      writeResponse(textResponse(Status::bad_request, "bad request\n"), true);
      return true;
    }
    return false;
  }

  // The header is in (a Content-Length above the body limit has failed it):
  // a body is read only when it has a length.
  void onHeader(error_code ec) {
    if (refused(ec)) return;
    if (parser_->get().find(bhttp::field::transfer_encoding) != parser_->get().end())
      return writeResponse(textResponse(Status::bad_request, "chunked request bodies are not accepted\n"), true);
    if (parser_->is_done()) return onRequest();
    bhttp::async_read(tcp_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->safely([&] {
        if (!self->refused(ec)) self->onRequest();
      });
    });
  }

  void onRequest() {
    if (!endWaiting()) return closeSocket();
    tcp_.expires_never();
    mode_ = Mode::Handling;
    head_ = parser_->get().method() == bhttp::verb::head;
    auto ex = std::make_shared<Exchange>(shared_from_this(), parser_->release(), remote_);
    // On failure the exchange answers 500 and closes when the last reference goes.
    runGuarded(who_, [&] { core_->handler(std::move(ex)); });
  }

  void writeResponse(Response res, bool close) {
    if (!open_) return;
    if (!beginWaiting(Server::Core::kAnswering)) return closeSocket();
    close = close || stopping_;
    res.keep_alive(!close);
    res.prepare_payload();
    if (head_) {
      // Headers as for GET, no body: a keep-alive client reads none.
      const auto n = res.body().size();
      res.body().clear();
      res.content_length(n);
    }
    auto sp = std::make_shared<Response>(std::move(res));
    tcp_.expires_after(core_->opts.writeDeadline);
    bhttp::async_write(tcp_, *sp, [self = shared_from_this(), sp, close](error_code ec, std::size_t) {
      self->safely([&] {
        if (ec || close || !self->endWaiting()) return self->closeSocket();
        self->readRequest(true);
      });
    });
  }

  // A streaming client sends nothing; a read ending means it has gone. What
  // it does send is read a buffer at a time and dropped.
  void watchPeer() {
    tcp_.async_read_some(net::buffer(peerBuf_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->safely([&] {
        if (ec) return self->closeSocket();
        self->watchPeer();
      });
    });
  }

  void acceptWebSocket(Request req, WebSocket::Handlers h, bhttp::fields answerHeaders) {
    handlers_ = std::move(h);
    if (!open_ || stopping_) {
      closeSocket();
      if (handlers_.onClose) std::exchange(handlers_.onClose, nullptr)();
      return;
    }
    mode_ = Mode::WebSocket;
    tcp_.expires_never();
    setStreamSendBuffer();
    ws_.emplace(std::move(tcp_));
    ws_->set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
    ws_->read_message_max(core_->opts.messageLimit);
    ws_->set_option(ws::stream_base::decorator([f = std::move(answerHeaders)](ws::response_type& r) {
      for (const auto& h : f) r.insert(h.name_string(), h.value());
    }));
    // Messages queued meanwhile wait for the handshake's answer: written
    // beside it they would reach the client before the upgrade (and as a
    // client's masked frames, the stream's role not being set yet).
    writing_ = true;
    ws_->async_accept(req, [self = shared_from_this()](error_code ec) {
      self->safely([&] {
        self->writing_ = false;
        if (ec) return self->closeSocket();
        self->writeNext();
        self->readMessage();
      });
    });
  }

  void readMessage() {
    ws_->async_read(wsBuf_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->safely([&] {
        if (ec) return self->closeSocket();
        std::string msg = beast::buffers_to_string(self->wsBuf_.data());
        self->wsBuf_.consume(self->wsBuf_.size());
        if (self->handlers_.onMessage) self->handlers_.onMessage(std::move(msg), !self->ws_->got_text());
        self->readMessage();
      });
    });
  }

  void writeNext() {
    if (queue_.empty() || !open_) {
      writing_ = false;
      if (closing_) finishClose();
      return;
    }
    writing_ = true;
    auto done = [self = shared_from_this()](error_code ec, std::size_t) {
      self->safely([&] {
        self->wsTimer_.cancel();
        self->queued_.fetch_sub(self->queue_.front().data.size());
        self->queue_.pop_front();
        if (ec) return self->closeSocket();
        self->writeNext();
      });
    };
    auto& m = queue_.front();
    if (ws_) {
      // The WebSocket's own time-outs watch only the handshake and idleness:
      // a peer that stops reading is cut at the write deadline here.
      wsTimer_.expires_after(core_->opts.writeDeadline);
      wsTimer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->closeSocket();
      });
      ws_->binary(m.binary);
      ws_->async_write(net::buffer(m.data), std::move(done));
    } else {
      // A reader that stops reading is cut at the deadline; the send-queue
      // limit bounds what waits meanwhile.
      tcp_.expires_after(core_->opts.writeDeadline);
      net::async_write(tcp_, net::buffer(m.data), std::move(done));
    }
  }

  void finishClose() {
    if (!open_) return;
    if (ws_ && ws_->is_open()) {
      ws_->async_close(ws::close_code::going_away,
                       [self = shared_from_this()](error_code) { self->safely([&] { self->closeSocket(); }); });
      return;
    }
    closeSocket();
  }

  void closeSocket() {
    if (!open_.exchange(false)) return;
    auto& sock = ws_ ? beast::get_lowest_layer(*ws_).socket() : tcp_.socket();
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
    if (!writing_) queue_.clear();  // a write in flight still uses its buffer; it ends with an error
    if (handlers_.onClose) std::exchange(handlers_.onClose, nullptr)();
    handlers_.onMessage = nullptr;
    core_->connectionEnded(*this);
  }

  struct Outgoing {
    std::string data;
    bool binary;
  };

  std::shared_ptr<Server::Core> core_;
  net::any_io_executor strand_;  // the connection's strand
  beast::tcp_stream tcp_;
  std::optional<ws::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buf_;
  beast::flat_buffer wsBuf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  const std::string who_;  // names the connection in the log
  WebSocket::Handlers handlers_;
  std::deque<Outgoing> queue_;
  std::array<char, 512> peerBuf_;
  net::steady_timer wsTimer_;  // the write deadline of WebSocket messages
  Mode mode_ = Mode::Reading;
  bool writing_ = false;
  bool closing_ = false;
  bool stopping_ = false;
  bool head_ = false;        // the request being answered is a HEAD
  bool headerOnly_ = false;  // a stream answering HEAD: nothing after its header
  std::atomic<bool> open_{true};
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::size_t> limit_;  // send-queue limit in bytes
  std::atomic<std::int64_t> fullSince_{0};  // steady-clock ticks when the queue last became full; 0: not full
  // Guarded by the server's lock:
  bool holdsPlace_ = true;  // false once given back or given to another connection
  int waitingIn_ = -1;      // the waiting list it is in; -1: none
  bool idle_ = false;       // waits for a request after answering one
  std::list<Connection*>::iterator waitPos_;
};

}  // namespace detail

// When every place is taken, the connection that has waited longest on its
// peer without being served gives way: one reading a request before one whose
// answer a slow reader holds up. Places flow from the addresses holding most
// to those holding least and settle there instead of passing round: the
// newcomer's address must hold two fewer than the one giving way, or none.
// Its own kept-alive connection idling between requests gives way too, also
// when the address holds all it may.
Server::Core::Admission Server::Core::admit(const std::string& remote) {
  const auto held = [&](const std::string& a) -> std::size_t {
    const auto it = perAddress.find(a);
    return it == perAddress.end() ? 0 : it->second;
  };
  const std::size_t mine = held(remote);
  const bool capped = mine >= opts.maxPerAddress;
  const auto n = static_cast<std::size_t>(active);
  Admission a{true, nullptr};
  if (!capped && n < opts.maxConnections && (mine == 0 || n + opts.reservedSlots < opts.maxConnections)) {
    ++active;
  } else {
    for (const int list : {kReading, kAnswering}) {
      for (detail::Connection* c : waiting[list]) {
        const bool mayGo = c->remote() == remote ? list == kReading && c->idle_
                                                 : !capped && (mine == 0 || held(c->remote()) >= mine + 2);
        // One whose last reference is going is leaving anyway.
        if (mayGo && (a.givesWay = c->weak_from_this().lock())) break;
      }
      if (a.givesWay) break;
    }
    if (!a.givesWay) return {};
    // Its place passes to the newcomer: the total stays.
    release(*a.givesWay);
    ++active;
  }
  ++perAddress[remote];
  return a;
}

void Server::Core::release(detail::Connection& c) {
  c.leaveWaiting();
  if (!std::exchange(c.holdsPlace_, false)) return;
  --active;
  if (auto it = perAddress.find(c.remote()); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
  cv.notify_all();
}

// ---- Exchange, Stream, WebSocket ----

Exchange::Exchange(std::shared_ptr<detail::Connection> c, Request req, std::string remote)
    : c_(std::move(c)), req_(std::move(req)), remote_(std::move(remote)) {}

Exchange::~Exchange() {
  if (claim()) c_->respond(textResponse(Status::internal_server_error, "internal error\n"), true);
}

bool Exchange::isWebSocketUpgrade() const { return ws::is_upgrade(req_); }

void Exchange::Respond(Response res) {
  if (claim()) c_->respond(std::move(res), !req_.keep_alive());
}

std::shared_ptr<Stream> Exchange::StartStream(StreamHeader header) {
  if (!claim()) return nullptr;
  c_->startStream(std::move(header));
  return std::make_shared<Stream>(c_);
}

std::shared_ptr<WebSocket> Exchange::Upgrade(WebSocket::Handlers handlers, bhttp::fields answerHeaders) {
  if (!isWebSocketUpgrade()) {
    Respond(textResponse(Status::bad_request, "websocket upgrade expected\n"));
    return nullptr;
  }
  if (!claim()) return nullptr;
  c_->upgrade(req_, std::move(handlers), std::move(answerHeaders));
  return std::make_shared<WebSocket>(c_);
}

bool Stream::Write(std::string bytes) { return c_->enqueue(std::move(bytes), true); }
void Stream::Close() { c_->closeGracefully(); }
bool Stream::open() const { return c_->open(); }
void Stream::setSendLimit(std::size_t bytes) { c_->setSendLimit(bytes); }

bool WebSocket::Send(std::string message, bool binary) { return c_->enqueue(std::move(message), binary); }
void WebSocket::Close() { c_->closeGracefully(); }
bool WebSocket::open() const { return c_->open(); }
void WebSocket::setSendLimit(std::size_t bytes) { c_->setSendLimit(bytes); }

// ---- Server ----

namespace {

void acceptNext(const std::shared_ptr<Server::Core>& core);

void retryAccept(const std::shared_ptr<Server::Core>& core) {
  // Out of descriptors or similar: pause instead of spinning.
  auto t = std::make_shared<net::steady_timer>(core->acceptor.get_executor(), std::chrono::milliseconds(100));
  t->async_wait([core, t](error_code) { acceptNext(core); });
}

void acceptNext(const std::shared_ptr<Server::Core>& core) {
  core->acceptor.async_accept(net::make_strand(core->io), [core](error_code ec, tcp::socket s) {
    if (ec == net::error::operation_aborted || !core->acceptor.is_open()) return;
    if (ec) return retryAccept(core);
    std::shared_ptr<detail::Connection> c, givesWay;
    {
      error_code rec;
      const auto ep = s.remote_endpoint(rec);
      std::string remote = rec ? std::string() : ep.address().to_string();
      std::lock_guard l(core->mu);
      if (core->stopping) return;
      auto admission = core->admit(remote);
      if (!admission.admitted) {
        // Refused before a byte is read: the client sees the connection close.
        error_code ec;
        s.close(ec);
        acceptNext(core);
        return;
      }
      givesWay = std::move(admission.givesWay);
      std::erase_if(core->conns, [](const auto& w) { return w.expired(); });
      c = std::make_shared<detail::Connection>(core, std::move(s), std::move(remote));
      core->conns.push_back(c);
    }
    if (givesWay) givesWay->cut();
    c->start();
    acceptNext(core);
  });
}

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(Options options, Handler handler) {
  error_code ec;
  auto addr = net::ip::make_address(options.address, ec);
  if (ec) return errorf("invalid address {}", quote(options.address));
  auto core = std::make_shared<Core>();
  core->opts = std::move(options);
  core->handler = std::move(handler);
  const tcp::endpoint ep(addr, core->opts.port);
  auto fail = [&](const error_code& e) {
    return errorf("listen {}:{}: {}", core->opts.address, core->opts.port, e.message());
  };
  auto& acc = core->acceptor;
  if (acc.open(ep.protocol(), ec); ec) return fail(ec);
  if (acc.set_option(net::socket_base::reuse_address(true), ec); ec) return fail(ec);
  if (acc.bind(ep, ec); ec) return fail(ec);
  if (acc.listen(net::socket_base::max_listen_connections, ec); ec) return fail(ec);
  acceptNext(core);
  for (int i = 0; i < std::max(1, core->opts.threads); ++i) {
    core->threads.emplace_back([c = core.get()] {
      setThreadRole(ThreadRole::Web);
      auto guard = net::make_work_guard(c->io);
      // What the library throws outside a connection's own steps (inside
      // one of its composed reads, say) drops that operation and with it
      // the connection; the thread goes on serving the others.
      while (!base::runGuarded("http I/O thread", [c] { c->io.run(); })) {
      }
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(core)));
}

Server::~Server() { Stop(); }

std::uint16_t Server::port() const {
  error_code ec;
  auto ep = core_->acceptor.local_endpoint(ec);
  return ec ? core_->opts.port : ep.port();
}

void Server::Stop(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<detail::Connection>> live;
  {
    std::lock_guard l(core_->mu);
    if (core_->stopping) return;
    core_->stopping = true;
    for (auto& w : core_->conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  net::post(core_->acceptor.get_executor(), [c = core_] {
    error_code ec;
    c->acceptor.close(ec);
  });
  for (auto& c : live) c->stop();
  {
    std::unique_lock l(core_->mu);
    core_->cv.wait_for(l, grace, [&] { return core_->active == 0; });
  }
  for (auto& c : live) c->cut();
  {
    std::unique_lock l(core_->mu);
    core_->cv.wait_for(l, std::chrono::milliseconds(500), [&] { return core_->active == 0; });
  }
  core_->io.stop();
  for (auto& t : core_->threads) t.join();
  core_->threads.clear();
  {
    std::lock_guard l(core_->mu);
    core_->stopped = true;
  }
  // Run the handlers of the cancelled operations, which hold the connections
  // and this core, so they are released. Timers still pending hold neither.
  core_->io.restart();
  for (int i = 0; i < 1000 && core_->io.poll() > 0; ++i) {
  }
}

}  // namespace base::http
