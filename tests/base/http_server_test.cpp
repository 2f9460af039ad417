#include "base/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/hostile_http.h"
#include "support/raw_http.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using base::http::Exchange;
using base::http::Server;
using base::http::Status;
using namespace std::chrono_literals;

// A plain blocking client on its own io_context.
struct Client {
  net::io_context io;
  tcp::socket sock{io};
  beast::flat_buffer buf;

  explicit Client(std::uint16_t port) { sock.connect({net::ip::make_address("127.0.0.1"), port}); }

  void sendRaw(std::string_view s) { net::write(sock, net::buffer(s)); }

  bh::response<bh::string_body> get(std::string target, std::string body = {}) {
    bh::request<bh::string_body> req{body.empty() ? bh::verb::get : bh::verb::post, target, 11};
    req.set(bh::field::host, "127.0.0.1");
    req.body() = std::move(body);
    req.prepare_payload();
    bh::write(sock, req);
    return read();
  }

  bh::response<bh::string_body> read() {
    bh::response<bh::string_body> res;
    bh::read(sock, buf, res);
    return res;
  }

  // True when the server has closed the connection (read ends without data).
  bool closedByPeer() {
    char c;
    boost::system::error_code ec;
    sock.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }
};

std::unique_ptr<Server> start(Server::Handler h, Server::Options o = {}) {
  auto r = Server::Start(std::move(o), std::move(h));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return std::move(r).value();
}

void routes(std::shared_ptr<Exchange> ex) {
  const auto& t = ex->request().target();
  if (t == "/a") return ex->Respond(base::http::textResponse(Status::ok, "A"));
  if (t == "/echo") return ex->Respond(base::http::textResponse(Status::ok, ex->request().body()));
  if (t == "/drop") return;  // exchange dropped unanswered
  if (t == "/throw") throw std::runtime_error("handler fault");
  ex->Respond(base::http::textResponse(Status::not_found, "404 page not found"));
}

TEST(HttpServer, RoutesAnswerOnOneKeptAliveConnection) {
  auto srv = start(routes);
  Client c(srv->port());
  struct Case {
    std::string target, body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {"/a", "", 200, "A"},
      {"/echo", "hello", 200, "hello"},
      {"/nope", "", 404, "404 page not found"},
      {"/drop", "", 500, "internal error\n"},
  };
  for (const auto& k : cases) {
    auto res = c.get(k.target, k.body);
    EXPECT_EQ(res.result_int(), k.status) << k.target;
    EXPECT_EQ(res.body(), k.answer) << k.target;
  }
}

TEST(HttpServer, MalformedAndOversizedRequestsAreRefusedAndClosed) {
  Server::Options o;
  o.bodyLimit = 16;
  auto srv = start(routes, o);
  struct Case {
    std::string raw;
    unsigned status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n12345678901234567", 413},
      {std::string("GET /a HTTP/1.1\r\nX: ") + std::string(20000, 'x') + "\r\n\r\n", 400},
  };
  for (const auto& k : cases) {
    Client c(srv->port());
    c.sendRaw(k.raw);
    auto res = c.read();
    EXPECT_EQ(res.result_int(), k.status) << k.raw.substr(0, 40);
    EXPECT_TRUE(c.closedByPeer());
  }
}

TEST(HttpServer, HostileRequestsAreRefusedAndTheServerGoesOn) {
  auto srv = start(routes, {.bodyLimit = 0});
  testsupport::expectHostileRequestsSurvived(srv->port(), "/a", 413);
}

// A handler that throws, on a request or on a WebSocket message, ends its own
// connection; the others and the server go on.
TEST(HttpServer, AThrowingHandlerClosesOnlyItsConnection) {
  auto srv = start([](std::shared_ptr<Exchange> ex) {
    if (!ex->isWebSocketUpgrade()) return routes(ex);
    ex->Upgrade({.onMessage = [](std::string, bool) { throw std::runtime_error("message fault"); }});
  });
  Client other(srv->port());
  EXPECT_EQ(other.get("/a").body(), "A");
  {
    Client c(srv->port());
    EXPECT_EQ(c.get("/throw").result_int(), 500u);
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    net::io_context io;
    ws::stream<tcp::socket> w(io);
    w.next_layer().connect({net::ip::make_address("127.0.0.1"), srv->port()});
    w.handshake("127.0.0.1", "/");
    w.write(net::buffer(std::string("boom")));
    beast::flat_buffer b;
    boost::system::error_code ec;
    w.read(b, ec);
    EXPECT_TRUE(ec) << "the connection whose handler threw stayed open";
  }
  EXPECT_EQ(other.get("/a").body(), "A");
}

// Routes that keep their connection busy: "/hold" is answered only when the
// server goes, "/stream" starts an endless stream, "/big" answers 64 MiB
// (more than the sockets take in: a reader that stops reading holds it up).
struct Holding {
  std::mutex mu;
  std::vector<std::shared_ptr<Exchange>> held;
  std::vector<std::shared_ptr<base::http::Stream>> streams;
  std::atomic<int> busy{0};  // requests held or streaming

  // Answers what is held (500), so the server's stop need not wait for it.
  void release() {
    std::lock_guard l(mu);
    held.clear();
  }

  Server::Handler handler() {
    return [this](std::shared_ptr<Exchange> ex) {
      const auto& t = ex->request().target();
      std::lock_guard l(mu);
      if (t == "/hold") {
        held.push_back(std::move(ex));
        ++busy;
      } else if (t == "/stream") {
        streams.push_back(ex->StartStream(base::http::StreamHeader{Status::ok, 11}));
        ++busy;
      } else if (t == "/big") {
        ex->Respond(base::http::textResponse(Status::ok, std::string(64 << 20, 'x')));
      } else {
        routes(std::move(ex));
      }
    };
  }
};

// The last places go only to addresses that hold none: a few hosts cannot
// take every place while they are served.
TEST(HttpServer, ReservedPlacesGoToAddressesHoldingNone) {
  Holding h;
  auto srv = start(h.handler(), {.maxConnections = 4, .maxPerAddress = 4, .reservedSlots = 2});
  const int port = srv->port();
  struct Case {
    std::string from;
    bool kept;
  } cases[] = {
      {"127.0.0.1", true}, {"127.0.0.1", true},
      {"127.0.0.1", false},  // 2 held, 2 left: reserved
      {"127.0.0.2", true}, {"127.0.0.3", true},
      {"127.0.0.4", false},  // all 4 taken
  };
  std::vector<std::unique_ptr<testsupport::RawHttp>> held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " connection " + std::to_string(held.size() + 1));
    const int before = h.busy;
    auto peer = std::make_unique<testsupport::RawHttp>(port, c.from);
    peer->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.kept) {
      for (int i = 0; i < 500 && h.busy == before; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(h.busy, before + 1);
    } else {
      EXPECT_TRUE(peer->closed());
    }
    held.push_back(std::move(peer));
  }
  h.release();
}

// When every place is taken, the connection that has waited longest on its
// peer without being served gives way to a newcomer: one reading a request
// (unfinished, or idling between requests) before one that does not read
// its answer. The newcomer's address must hold two fewer places than the
// one giving way, or none. Served requests and streams never give way.
TEST(HttpServer, WhenFullTheLongestWaitingGivesWay) {
  enum What { Unfinished, Idle, SlowReader, Held, Streaming };
  struct Conn {
    std::string from;
    What what;
  };
  struct Case {
    const char* what;
    std::vector<Conn> before;  // in the order they came
    std::string newcomer;
    int givesWay;  // index into `before`; -1: none (the newcomer is refused)
  } cases[] = {
      {"an address holding none: the oldest unfinished gives way",
       {{"127.0.0.2", Held}, {"127.0.0.2", Unfinished}, {"127.0.0.3", Unfinished}, {"127.0.0.3", Unfinished}},
       "127.0.0.4", 1},
      {"one reading a request before one whose answer waits for its reader",
       {{"127.0.0.2", SlowReader}, {"127.0.0.3", Held}, {"127.0.0.3", Idle}, {"127.0.0.2", Held}},
       "127.0.0.4", 2},
      {"slow readers last",
       {{"127.0.0.2", SlowReader}, {"127.0.0.2", Held}, {"127.0.0.3", Held}, {"127.0.0.3", Streaming}},
       "127.0.0.4", 0},
      {"served connections and streams never give way",
       {{"127.0.0.2", Held}, {"127.0.0.2", Streaming}, {"127.0.0.3", Held}, {"127.0.0.3", Streaming}},
       "127.0.0.4", -1},
      {"from an address holding three, one holding one takes a place",
       {{"127.0.0.2", Unfinished}, {"127.0.0.2", Unfinished}, {"127.0.0.2", Unfinished}, {"127.0.0.3", Held}},
       "127.0.0.3", 0},
      {"from one holding two, one holding one does not: places settle",
       {{"127.0.0.2", Unfinished}, {"127.0.0.2", Unfinished}, {"127.0.0.3", Held}, {"127.0.0.4", Held}},
       "127.0.0.3", -1},
      {"an address's own idle connection gives way to its next",
       {{"127.0.0.2", Unfinished}, {"127.0.0.3", Idle}, {"127.0.0.3", Held}, {"127.0.0.4", Held}},
       "127.0.0.3", 1},
      {"also when the address holds all it may",
       {{"127.0.0.3", Idle}, {"127.0.0.3", Held}, {"127.0.0.3", Held}, {"127.0.0.3", Held}}, "127.0.0.3", 0},
      {"but not its own unfinished one",
       {{"127.0.0.3", Unfinished}, {"127.0.0.3", Held}, {"127.0.0.4", Held}, {"127.0.0.4", Held}},
       "127.0.0.3", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holding h;
    auto srv = start(h.handler(), {.maxConnections = 4, .maxPerAddress = 4});
    const int port = srv->port();
    std::vector<std::unique_ptr<testsupport::RawHttp>> conns;
    for (const auto& b : c.before) {
      auto& p = conns.emplace_back(std::make_unique<testsupport::RawHttp>(port, b.from));
      const int busy = h.busy;
      switch (b.what) {
        case Unfinished: p->send("GET /a HTTP/1.1\r\nHo"); break;
        case Idle:
          p->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
          ASSERT_EQ(p->status(), 200);
          break;
        case SlowReader:
          p->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
          ASSERT_EQ(p->status(), 200);  // the answer has begun and stalls
          break;
        case Held:
        case Streaming:
          p->send(b.what == Held ? "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
          for (int i = 0; i < 500 && h.busy == busy; ++i) std::this_thread::sleep_for(10ms);
          ASSERT_EQ(h.busy, busy + 1);
          break;
      }
    }
    testsupport::RawHttp newcomer(port, c.newcomer);
    newcomer.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.status(), c.givesWay < 0 ? 0 : 200);
    // One cut in its place is closed before the newcomer is answered.
    for (std::size_t i = 0; i < conns.size(); ++i) {
      const bool cut = static_cast<int>(i) == c.givesWay;
      EXPECT_EQ(conns[i]->closed(cut ? 5s : 20ms), cut) << "connection " << i;
    }
    h.release();
  }
}

TEST(HttpServer, SlowHeaderIsCutAtTheDeadline) {
  Server::Options o;
  o.headerDeadline = 200ms;
  auto srv = start(routes, o);
  Client c(srv->port());
  c.sendRaw("GET /a HTTP/1.1\r\nHo");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closedByPeer());
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 5s);
}

TEST(HttpServer, WebSocketEchoesAndReportsClose) {
  std::promise<void> closed;
  std::shared_ptr<base::http::WebSocket> sock;
  auto srv = start([&](std::shared_ptr<Exchange> ex) {
    if (!ex->isWebSocketUpgrade()) return routes(ex);
    auto s = std::make_shared<std::shared_ptr<base::http::WebSocket>>();
    *s = ex->Upgrade({[s](std::string m, bool) { (*s)->Send("echo:" + m); }, [&closed, s] {
                        s->reset();
                        closed.set_value();
                      }});
    sock = *s;
  });
  net::io_context io;
  ws::stream<tcp::socket> cl(io);
  cl.next_layer().connect({net::ip::make_address("127.0.0.1"), srv->port()});
  cl.handshake("127.0.0.1", "/ws");
  cl.write(net::buffer(std::string("hi")));
  beast::flat_buffer b;
  cl.read(b);
  EXPECT_EQ(beast::buffers_to_string(b.data()), "echo:hi");
  cl.close(ws::close_code::normal);
  EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sock->open());
  EXPECT_FALSE(sock->Send("late"));
}

// What the handler sends (or closes) at once after upgrading waits for the
// handshake's answer: the client must see the upgrade first, then every
// message whole and in order, then the close.
TEST(HttpServer, WebSocketMessagesQueuedDuringTheHandshakeFollowIt) {
  struct Case {
    std::vector<std::string> messages;
    bool close;
  } cases[] = {
      {{"first"}, false},
      {{"one", "two", "three"}, false},
      {{"last words"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    auto srv = start([&](std::shared_ptr<Exchange> ex) {
      auto s = ex->Upgrade({});
      for (const auto& m : c.messages) EXPECT_TRUE(s->Send(m, true));
      if (c.close) s->Close();
    });
    net::io_context io;
    ws::stream<tcp::socket> cl(io);
    cl.next_layer().connect({net::ip::make_address("127.0.0.1"), srv->port()});
    cl.handshake("127.0.0.1", "/ws");
    for (const auto& m : c.messages) {
      beast::flat_buffer b;
      boost::system::error_code ec;
      cl.read(b, ec);
      ASSERT_FALSE(ec) << ec.message() << " before \"" << m << "\"";
      EXPECT_TRUE(cl.got_binary());
      EXPECT_EQ(beast::buffers_to_string(b.data()), m);
    }
    if (c.close) {
      beast::flat_buffer b;
      boost::system::error_code ec;
      cl.read(b, ec);
      EXPECT_EQ(ec, ws::error::closed) << ec.message();
    }
  }
}

TEST(HttpServer, PlainRequestToUpgradeGets400) {
  auto srv = start([](std::shared_ptr<Exchange> ex) { EXPECT_EQ(ex->Upgrade({}), nullptr); });
  Client c(srv->port());
  EXPECT_EQ(c.get("/ws").result_int(), 400u);
}

TEST(HttpServer, StreamSendsUntilClosedAndNoticesClientLeaving) {
  std::promise<std::shared_ptr<base::http::Stream>> got;
  auto srv = start([&](std::shared_ptr<Exchange> ex) {
    base::http::StreamHeader h{Status::ok, 11};
    h.set(bh::field::content_type, "audio/mpeg");
    auto s = ex->StartStream(std::move(h));
    s->Write("one");
    s->Write("two");
    got.set_value(s);
  });
  Client c(srv->port());
  bh::request<bh::empty_body> req{bh::verb::get, "/radio", 11};
  bh::write(c.sock, req);
  auto stream = got.get_future().get();
  bh::response_parser<bh::string_body> p;
  bh::read_header(c.sock, c.buf, p);
  EXPECT_EQ(p.get().result_int(), 200u);
  EXPECT_EQ(p.get()[bh::field::content_type], "audio/mpeg");
  std::string body = beast::buffers_to_string(c.buf.data());
  char tmp[16];
  while (body.size() < 6) body.append(tmp, c.sock.read_some(net::buffer(tmp)));
  EXPECT_EQ(body, "onetwo");
  c.sock.close();
  for (int i = 0; i < 200 && stream->open(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(stream->open());
  EXPECT_FALSE(stream->Write("x"));
}

// The server's limits and HEAD, each on a server of its own: HEAD answers
// carry headers but no body, connections beyond a cap are closed at once,
// an oversized body gets 413, and a reader that stops reading a stream is
// cut at the write deadline.
TEST(HttpServer, LimitsAndHead) {
  struct Case {
    const char* what;
    Server::Options opts;
    std::function<void(Server&)> check;
  };
  auto opts = [](auto set) {
    Server::Options o;
    set(o);
    return o;
  };
  auto capped = [](Server& srv) {
    // Streams hold their places: they never give way to a newcomer.
    std::vector<std::unique_ptr<Client>> in;
    for (int i = 0; i < 2; ++i) {
      in.push_back(std::make_unique<Client>(srv.port()));
      in.back()->sendRaw("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      bh::response_parser<bh::empty_body> p;
      bh::read_header(in.back()->sock, in.back()->buf, p);
      EXPECT_EQ(p.get().result_int(), 200u);
    }
    Client extra(srv.port());
    EXPECT_TRUE(extra.closedByPeer()) << "connection 3 of 2 was kept";
    in.pop_back();  // a place comes free
    for (int i = 0; i < 100; ++i) {
      Client again(srv.port());
      boost::system::error_code ec;
      bh::request<bh::string_body> req{bh::verb::get, "/a", 11};
      bh::write(again.sock, req, ec);
      bh::response<bh::string_body> res;
      if (!ec) bh::read(again.sock, again.buf, res, ec);
      if (!ec) {
        EXPECT_EQ(res.body(), "A");
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no place after a connection ended";
  };
  const Case cases[] = {
      {"HEAD has no body", {}, [](Server& srv) {
         Client c(srv.port());
         c.sendRaw("HEAD /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
         bh::response_parser<bh::empty_body> p;
         p.skip(true);  // a HEAD answer's Content-Length announces no body
         bh::read(c.sock, c.buf, p);
         EXPECT_EQ(p.get().result_int(), 200u);
         EXPECT_EQ(p.get()[bh::field::content_length], "1");
         // Had the body gone out, it would be read as the next answer's start.
         EXPECT_EQ(c.get("/a").body(), "A");
       }},
      {"total cap", opts([](auto& o) { o.maxConnections = 2; }), capped},
      {"per-address cap", opts([](auto& o) { o.maxPerAddress = 2; }), capped},
      {"oversized body", opts([](auto& o) { o.bodyLimit = 4096; }), [](Server& srv) {
         Client c(srv.port());
         EXPECT_EQ(c.get("/echo", std::string(4096, 'x')).body().size(), 4096u);
         EXPECT_EQ(c.get("/echo", std::string(4097, 'x')).result_int(), 413u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holding h;
    auto srv = start(h.handler(), c.opts);
    c.check(*srv);
  }

  // Stalled reader: the stream's writes stop finishing; the deadline cuts it.
  std::promise<std::shared_ptr<base::http::Stream>> got;
  auto srv = start(
      [&](std::shared_ptr<Exchange> ex) { got.set_value(ex->StartStream(base::http::StreamHeader{Status::ok, 11})); },
      opts([](auto& o) {
        o.writeDeadline = 300ms;
        o.sendQueueLimit = 256 << 20;
      }));
  Client reader(srv->port());
  bh::request<bh::empty_body> req{bh::verb::get, "/radio", 11};
  bh::write(reader.sock, req);
  auto stream = got.get_future().get();
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 500 && stream->open(); ++i) {
    stream->Write(chunk);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(stream->open()) << "a reader that never reads kept its stream";

  // A reader that never reads, with a write deadline far off: cut once its
  // send queue has stayed full for the full-queue deadline.
  std::promise<std::shared_ptr<base::http::Stream>> got2;
  auto srv2 = start(
      [&](std::shared_ptr<Exchange> ex) { got2.set_value(ex->StartStream(base::http::StreamHeader{Status::ok, 11})); },
      opts([](auto& o) {
        o.writeDeadline = 60s;
        o.fullQueueDeadline = 300ms;
        o.sendQueueLimit = 64 << 10;
        o.streamSendBuffer = 4096;
      }));
  Client stalled(srv2->port());
  bh::write(stalled.sock, req);
  auto stream2 = got2.get_future().get();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 500 && stream2->open(); ++i) {
    stream2->Write(std::string(16 << 10, 'x'));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(stream2->open()) << "a reader that never reads kept its stream until the write deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(HttpServer, GracefulStopFinishesAnswersInProgressAndRefusesNewConnections) {
  std::promise<std::shared_ptr<Exchange>> pending;
  auto srv = start([&](std::shared_ptr<Exchange> ex) {
    if (ex->request().target() == "/slow") return pending.set_value(ex);
    routes(ex);
  });
  const auto port = srv->port();
  Client idle(port);
  EXPECT_EQ(idle.get("/a").body(), "A");
  Client busy(port);
  bh::request<bh::empty_body> req{bh::verb::get, "/slow", 11};
  bh::write(busy.sock, req);
  auto ex = pending.get_future().get();
  std::thread answer([ex]() mutable {
    std::this_thread::sleep_for(100ms);
    ex->Respond(base::http::textResponse(Status::ok, "late but fine"));
    ex.reset();
  });
  ex.reset();
  srv->Stop(3s);
  answer.join();
  EXPECT_TRUE(idle.closedByPeer());
  auto res = busy.read();
  EXPECT_EQ(res.body(), "late but fine");
  EXPECT_FALSE(res.keep_alive());
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);
}

TEST(HttpServer, StopCutsAnswersThatNeverCome) {
  std::promise<std::shared_ptr<Exchange>> got;
  auto srv = start([&](std::shared_ptr<Exchange> ex) { got.set_value(ex); });
  Client c(srv->port());
  bh::request<bh::empty_body> req{bh::verb::get, "/never", 11};
  bh::write(c.sock, req);
  auto held = got.get_future().get();
  srv->Stop(100ms);
  EXPECT_TRUE(c.closedByPeer());
  held.reset();  // answering after the stop is harmless
}

TEST(HttpServer, StartErrors) {
  auto bad = Server::Start({.address = "not-an-ip"}, routes);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "invalid address \"not-an-ip\"");
  auto first = start(routes);
  auto busy = Server::Start({.port = first->port()}, routes);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().text.rfind("listen 127.0.0.1:" + std::to_string(first->port()) + ": ", 0), 0u)
      << busy.error().text;
}

// Many threads send on WebSockets while the server stops under them.
TEST(HttpServerRace, SendsFromManyThreadsWhileStopping) {
  std::mutex mu;
  std::vector<std::shared_ptr<base::http::WebSocket>> socks;
  auto srv = start([&](std::shared_ptr<Exchange> ex) {
    auto s = ex->Upgrade({});
    std::lock_guard l(mu);
    socks.push_back(s);
  }, {.threads = 2});
  std::vector<std::unique_ptr<net::io_context>> ios;
  std::vector<std::unique_ptr<ws::stream<tcp::socket>>> clients;
  for (int i = 0; i < 4; ++i) {
    ios.push_back(std::make_unique<net::io_context>());
    clients.push_back(std::make_unique<ws::stream<tcp::socket>>(*ios.back()));
    clients.back()->next_layer().connect({net::ip::make_address("127.0.0.1"), srv->port()});
    clients.back()->handshake("127.0.0.1", "/");
  }
  for (int i = 0; i < 200; ++i) {
    std::lock_guard l(mu);
    if (socks.size() == 4) break;
    std::this_thread::sleep_for(5ms);
  }
  std::atomic<bool> go{true};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      while (go) {
        std::lock_guard l(mu);
        for (auto& s : socks) s->Send("tick");
      }
    });
  std::this_thread::sleep_for(50ms);
  srv->Stop(200ms);
  go = false;
  for (auto& t : senders) t.join();
  for (auto& s : socks) EXPECT_FALSE(s->open());
}

// Places change hands while the requests of those waiting finish: hosts
// holding unfinished requests complete them at any moment, newcomers take
// their places. Every answer is whole and right or never comes, and
// afterwards every place is free again: exactly `maxConnections` served
// requests fit.
TEST(HttpServerRace, PlacesChangeHandsWhileRequestsFinish) {
  Holding h;
  constexpr std::size_t kPlaces = 8;
  auto srv = start(h.handler(), {.maxConnections = kPlaces, .maxPerAddress = kPlaces, .threads = 2});
  const int port = srv->port();
  std::atomic<bool> go{true};
  std::atomic<int> answered{0}, cut{0}, wrong{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 6; ++t)
    hosts.emplace_back([&, t] {
      for (int n = 0; go; ++n) {
        // Holders from a few addresses, newcomers from ever other ones: three
        // connections each, more than there are places.
        std::vector<std::unique_ptr<testsupport::RawHttp>> cs;
        for (int i = 0; i < 3; ++i) {
          const std::string from =
              t < 3 ? "127.0.0." + std::to_string(2 + t) : "127.0.1." + std::to_string((3 * n + i) % 250 + 1);
          cs.push_back(std::make_unique<testsupport::RawHttp>(port, from));
          cs.back()->send("GET /a HTTP/1.1\r\nHo");
        }
        for (auto& c : cs) {
          std::this_thread::sleep_for(std::chrono::microseconds(n % 7 * 200));
          c->send("st: x\r\n\r\n");
        }
        for (auto& c : cs) {
          const int st = c->status(2s);
          if (st == 200) ++answered;
          else if (st == 0 && c->received().empty()) ++cut;
          else ++wrong;
        }
      }
    });
  // Until places have changed hands, and some time after (a busy host may
  // take a while to get the first newcomer in).
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 200 && (cut == 0 || answered == 0); ++i) std::this_thread::sleep_for(50ms);
  go = false;
  for (auto& t : hosts) t.join();
  EXPECT_GT(answered, 0);
  EXPECT_GT(cut, 0) << "no place changed hands";
  EXPECT_EQ(wrong, 0);
  // Every place free again: kPlaces held requests from as many addresses
  // fit, one more does not.
  std::vector<std::unique_ptr<testsupport::RawHttp>> held;
  for (std::size_t i = 0; i <= kPlaces; ++i) {
    const int busy = h.busy;
    auto& p = held.emplace_back(std::make_unique<testsupport::RawHttp>(port, "127.0.2." + std::to_string(i + 1)));
    p->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    if (i < kPlaces) {
      for (int k = 0; k < 500 && h.busy == busy; ++k) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(h.busy, busy + 1) << "place " << i + 1;
    } else {
      EXPECT_TRUE(p->closed()) << "a place too many";
    }
  }
  h.release();
}

}  // namespace
