#include "support/test_transport.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/ops/bindings.h"
#include "support/desktop_app.h"
#include "support/hostile_json.h"
#include "support/pulse_env.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
namespace ws = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo hands its arguments back as ordered_json, so an answer's "result" equals the "args"
    // sent.
    d_.Add("Echo", [](const json& a) -> app::CallResult { return nlohmann::ordered_json(a); });
    // This error text reaches the page as the answer's "error".
    d_.Add("Fail", [](const json&) -> app::CallResult { return base::Error{"bus 3 not found"}; });
    auto t = app::TestTransport::Start(d_);
    // A fatal failure in SetUp keeps the test body from running, so no test uses t_ while it is
    // unset.
    ASSERT_TRUE(t.ok());
    t_ = std::move(t).value();
    self_ = "127.0.0.1:" + std::to_string(t_->port());
  }

  // Opens a fresh connection for each request, sends an HTTP/1.1 GET (version 11) and blocks until
  // the whole response has been read.
  bh::response<bh::string_body> get(const std::string& target, const std::string& host) {
    net::io_context io;
    tcp::socket s(io);
    s.connect({net::ip::make_address("127.0.0.1"), t_->port()});
    bh::request<bh::empty_body> req{bh::verb::get, target, 11};
    req.set(bh::field::host, host);
    bh::write(s, req);
    beast::flat_buffer b;
    bh::response<bh::string_body> res;
    bh::read(s, b, res);
    return res;
  }

  // Opens the bridge; true when the handshake was accepted.
  bool open(ws::stream<tcp::socket>& w, const std::string& target, const std::string& origin = "") {
    w.next_layer().connect({net::ip::make_address("127.0.0.1"), t_->port()});
    ws::response_type res;
    // The decorator adds Origin only when one is given, so the default sends the handshake with no
    // Origin header at all.
    w.set_option(ws::stream_base::decorator([origin](ws::request_type& r) {
      if (!origin.empty()) r.set(bh::field::origin, origin);
    }));
    beast::error_code ec;
    // The error_code overload makes a refused handshake return false instead of throwing.
    w.handshake(res, self_, target, ec);
    return !ec;
  }

  // The answer's text as the page receives it.
  std::string answerText(ws::stream<tcp::socket>& w, const json& msg) {
    // Returning raw text rather than parsed JSON lets a test compare the order of the answer's
    // keys.
    w.text(true);
    w.write(net::buffer(msg.dump()));
    beast::flat_buffer b;
    w.read(b);
    return beast::buffers_to_string(b.data());
  }
  json roundTrip(ws::stream<tcp::socket>& w, const json& msg) { return json::parse(answerText(w, msg)); }

  app::Dispatch d_;
  std::unique_ptr<app::TestTransport> t_;
  std::string self_;
};

// Each asset carries its content type and a policy that allows only the server's own scripts. A
// query string on the target does not change what is served.
TEST_F(Transport, ServesThePageWithItsPolicy) {
  struct Case {
    std::string target, type;
  } cases[] = {{"/index.html?token=x", "text/html; charset=utf-8"},
               {"/", "text/html; charset=utf-8"},
               {"/app.js", "text/javascript; charset=utf-8"},
               {"/app.css", "text/css; charset=utf-8"}};
  for (const auto& c : cases) {
    auto res = get(c.target, self_);
    EXPECT_EQ(res.result_int(), 200u) << c.target;
    EXPECT_EQ(res[bh::field::content_type], c.type) << c.target;
    EXPECT_NE(res["Content-Security-Policy"].find("script-src 'self'"), std::string::npos) << c.target;
    EXPECT_FALSE(res.body().empty()) << c.target;
  }
  EXPECT_NE(get("/", self_).body().find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(get("/secret.txt", self_).result_int(), 404u);
  EXPECT_EQ(get("/../../etc/passwd", self_).result_int(), 404u);
  EXPECT_EQ(get("/", "evil.example:80").result_int(), 403u);  // rebinding
}

// The token and the origin are both checked. A foreign origin is refused even with the right
// token, while our own origin or no Origin header at all passes.
TEST_F(Transport, BridgeNeedsTheTokenAndOurOrigin) {
  const std::string good = "/bridge?token=" + t_->token();
  struct Case {
    std::string target, origin;
    bool accepted;
  } cases[] = {
      {"/bridge", "", false},
      {"/bridge?token=00000000000000000000000000000000", "", false},
      {good, "http://evil.example", false},
      {good, "http://" + self_, true},
      {good, "", true},
  };
  // A new io_context and stream for each case keep one refused handshake from affecting the next.
  for (const auto& c : cases) {
    net::io_context io;
    ws::stream<tcp::socket> w(io);
    EXPECT_EQ(open(w, c.target, c.origin), c.accepted) << c.target << " " << c.origin;
  }
}

TEST_F(Transport, CallsAnswerAndEventsArrive) {
  net::io_context io;
  ws::stream<tcp::socket> w(io);
  ASSERT_TRUE(open(w, "/bridge?token=" + t_->token()));
  // Each answer repeats the call's id with either "result" or "error".
  EXPECT_EQ(roundTrip(w, {{"id", 1}, {"method", "Echo"}, {"args", {1, "x"}}}), (json{{"id", 1}, {"result", {1, "x"}}}));
  EXPECT_EQ(roundTrip(w, {{"id", 2}, {"method", "Fail"}, {"args", json::array()}}),
            (json{{"id", 2}, {"error", "bus 3 not found"}}));
  // An unknown method is answered with a null result, not an error.
  EXPECT_EQ(roundTrip(w, {{"id", 3}, {"method", "Nope"}}), (json{{"id", 3}, {"result", nullptr}}));
  // Emit pushes an unsolicited {"event","data"} message to the open bridge, and the next read
  // receives it.
  t_->Emit("ui:mode", {{"mini", true}});
  beast::flat_buffer b;
  w.read(b);
  EXPECT_EQ(json::parse(beast::buffers_to_string(b.data())), (json{{"event", "ui:mode"}, {"data", {{"mini", true}}}}));
}

// Messages the parser refuses still answer their id when it can be read, so
// the page's promise settles; the next message still works.
TEST_F(Transport, RefusedMessagesAnswerTheirId) {
  net::io_context io;
  ws::stream<tcp::socket> w(io);
  ASSERT_TRUE(open(w, "/bridge?token=" + t_->token()));
  struct Case {
    std::string text;
    json want;
  };
  // 1e400 lies beyond the double range, so the parser refuses the message yet still answers id 7.
  // The truncated message still yields its string id "a". A method that is not a string is
  // reported as no method.
  std::vector<Case> cases = {
      {R"({"id":7,"method":"Echo","args":[1e400]})", {{"id", 7}, {"error", "message is not valid JSON"}}},
      {R"({"id":"a","method":"Echo","args":[)", {{"id", "a"}, {"error", "message is not valid JSON"}}},
      {R"({"id":8,"method":5})", {{"id", 8}, {"error", "message names no method"}}},
  };
  // Beyond the bounds, as arguments of a known and of an unknown operation:
  // refused before anything copies them.
  int id = 100;
  // Each hostile text is sent as the arguments of Echo and of Nope: the first entry under ids 101
  // and 102, the next under 103 and 104. The expected error is "message " followed by that entry's
  // problem.
  for (const auto& h : testsupport::hostileJson()) {
    for (const char* method : {"Echo", "Nope"}) {
      ++id;
      cases.push_back({R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","args":[)" + h.text + "]}",
                       {{"id", id}, {"error", "message " + h.problem}}});
    }
  }
  // Text mode is set once and holds for every write in the loop.
  w.text(true);
  for (const auto& c : cases) {
    w.write(net::buffer(c.text));
    beast::flat_buffer b;
    w.read(b);
    EXPECT_EQ(json::parse(beast::buffers_to_string(b.data())), c.want) << c.text.substr(0, 60);
  }
  // No readable id: nothing to answer; the connection goes on.
  w.write(net::buffer(std::string(R"({"args":[1e400],"id":9})")));
  // The message written just before this has no readable id and gets no answer, so the first frame
  // read here must be the answer to id 10.
  EXPECT_EQ(roundTrip(w, {{"id", 10}, {"method", "Echo"}, {"args", {2}}}), (json{{"id", 10}, {"result", {2}}}));
}

// The application's own operations behind the transport: each status of a
// hotkey binding reaches the page with its keys in the record's order, its
// error left out when empty.
class AppOnTransport : public Transport {
 protected:
  // The application's operations are bound before Transport::SetUp starts the transport, which
  // then adds Echo and Fail to the same Dispatch.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
    app::BindOperations(d_, a_);
    Transport::SetUp();
  }
  void TearDown() override {
    t_.reset();  // no call reaches the application once it is gone
    d_.Drain();
  }
  // Registered on the display, whatever session the tests were started from.
  testsupport::ScopedEnv session_{"XDG_SESSION_TYPE", "x11"};
  testsupport::ScopedEnv wayland_{"WAYLAND_DISPLAY", ""};
  // Members are initialised in declaration order, so both variables are set before DesktopApp is
  // constructed.
  app::DesktopApp a_;
};

// The first binding is registered, the second repeats its keys and is answered duplicate, and the
// third is answered invalid. Answers keep the input order, list keys, ok and error in that order,
// and leave error out when ok, which is why the raw text is compared. Suspending returns the same
// statuses, and an empty list returns an empty result.
TEST_F(AppOnTransport, HotkeyStatusesKeepTheirKeyOrder) {
  net::io_context io;
  ws::stream<tcp::socket> w(io);
  ASSERT_TRUE(open(w, "/bridge?token=" + t_->token()));
  const json bindings = json::array({{{"target", "ch:1"}, {"action", "mute"}, {"keys", "Ctrl+Alt+KeyQ"}},
                                     {{"target", "bus:0"}, {"action", "up"}, {"keys", "Ctrl+Alt+KeyQ"}},
                                     {{"target", "bus:0"}, {"action", "down"}, {"keys", "KeyQ"}}});
  EXPECT_EQ(answerText(w, {{"id", 1}, {"method", "SetHotkeys"}, {"args", {bindings, 1}}}),
            R"({"id":1,"result":[{"keys":"Ctrl+Alt+KeyQ","ok":true},)"
            R"({"keys":"Ctrl+Alt+KeyQ","ok":false,"error":"duplicate"},)"
            R"({"keys":"KeyQ","ok":false,"error":"invalid"}]})");
  EXPECT_EQ(answerText(w, {{"id", 2}, {"method", "SuspendHotkeys"}, {"args", {true}}}),
            R"({"id":2,"result":[{"keys":"Ctrl+Alt+KeyQ","ok":true},)"
            R"({"keys":"Ctrl+Alt+KeyQ","ok":false,"error":"duplicate"},)"
            R"({"keys":"KeyQ","ok":false,"error":"invalid"}]})");
  EXPECT_EQ(answerText(w, {{"id", 3}, {"method", "SetHotkeys"}, {"args", {json::array(), 1}}}),
            R"({"id":3,"result":[]})");
}

}  // namespace
