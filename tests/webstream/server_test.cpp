// The listening server over real sockets on loopback, answered to curl.
#include "listen_fixture.h"
#include "webstream/routes.h"

#include <chrono>

#include "support/hostile_http.h"
#include "support/netns.h"
#include "base/fake_clock.h"
#include "support/raw_http.h"
#include "webstream/code_budget.h"

namespace {

using namespace std::chrono_literals;
using testlisten::eventually;
using testlisten::ServerFixture;
using testsupport::curl;

using ListenServer = ServerFixture;

TEST_F(ListenServer, ListensExactlyWhileABusIsPublished) {
  EXPECT_FALSE(srv.Status().running);
  EXPECT_EQ(curl(url("/")).status, 0);
  srv.EnsureBus(0, "Main");
  EXPECT_TRUE(srv.Active());
  EXPECT_TRUE(srv.Status().running);
  EXPECT_EQ(curl(url("/")).status, 200);
  srv.EnsureBus(2, "Foyer");
  srv.RemoveBus(0);
  EXPECT_TRUE(srv.Status().running);
  srv.RemoveBus(2);
  EXPECT_FALSE(srv.Active());
  EXPECT_FALSE(srv.Status().running);
  EXPECT_EQ(curl(url("/")).status, 0);
}

TEST_F(ListenServer, StatusJson) {
  srv.Configure(port, "  1234 ");
  EXPECT_EQ(nlohmann::ordered_json(srv.Status())["buses"], nullptr);
  srv.EnsureBus(2, "Foyer");
  srv.EnsureBus(0, "Main");
  auto j = nlohmann::ordered_json(srv.Status());
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["port"], port);
  EXPECT_FALSE(j.contains("error"));
  EXPECT_EQ(j["urls"], nlohmann::ordered_json::array());  // no LAN listing given to this server
  EXPECT_EQ(j["code"], true);
  EXPECT_EQ(j["buses"].dump(),
            R"([{"bus":0,"name":"Main","live":0,"radio":0},{"bus":2,"name":"Foyer","live":0,"radio":0}])");
  EXPECT_EQ(j["codecs"]["opus"], true);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "urls", "code", "buses", "codecs"}));
}

TEST_F(ListenServer, LinksListEveryLanAddressInTextOrder) {
  webstream::ServerLimits l = limits();
  l.lanIPs = [] { return std::vector<std::string>{"192.168.1.9", "10.0.0.2", "192.168.1.10"}; };
  webstream::Server s(testlisten::systemCodecs(), l);
  s.Configure(port, "");
  EXPECT_EQ(nlohmann::ordered_json(s.Status())["urls"], nullptr);
  s.EnsureBus(0, "x");
  const std::string p = std::to_string(port);
  EXPECT_EQ(s.Status().urls, (std::vector<std::string>{"http://10.0.0.2:" + p + "/", "http://192.168.1.10:" + p + "/",
                                                        "http://192.168.1.9:" + p + "/"}));
}

TEST_F(ListenServer, ABusyPortIsRetriedUntilFree) {
  auto busy = std::make_unique<testsupport::Listener>(true);
  srv.Configure(busy->port, "");
  srv.EnsureBus(0, "Main");
  auto st = srv.Status();
  EXPECT_FALSE(st.running);
  EXPECT_NE(st.error.find("Address already in use"), std::string::npos) << st.error;
  busy.reset();
  srv.EnsureBus(0, "Main");  // the sync loop's next step
  st = srv.Status();
  EXPECT_TRUE(st.running);
  EXPECT_EQ(st.error, "");
}

TEST_F(ListenServer, PortChangesMoveTheSocketAndInvalidPortsBecome8090) {
  srv.EnsureBus(0, "Main");
  const int other = testsupport::freePort();
  srv.Configure(other, "");
  EXPECT_EQ(curl(url("/")).status, 0);
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(other) + "/").status, 200);
  srv.RemoveBus(0);
  for (int p : {0, -1, 70000}) {
    srv.Configure(p, "");
    EXPECT_EQ(srv.Status().port, 8090) << p;
  }
}

TEST_F(ListenServer, AccessCodeAdmitsByQueryOrCookieAndRefusesStreamsWith401) {
  srv.Configure(port, "s3cret");
  srv.EnsureBus(0, "Main");
  const std::string proof = testlisten::proofOf(port, "s3cret");
  ASSERT_EQ(proof.size(), 64u);
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* body;        // part of the body
    bool setsCookie;         // the code's
    bool setsProof;          // the proof of it
  } cases[] = {
      {"no code: the form", url("/"), 200, "Access code", false, false},
      {"right code: the list", url("/?k=s3cret"), 200, "href=\"/b/1/\"", true, true},
      {"cookie alone", "-b sovk=s3cret " + url("/b/1/"), 200, "Main", false, true},
      {"proof alone", "-b sovp=" + proof + " " + url("/b/1/"), 200, "Main", false, false},
      {"proof of another code", "-b sovp=" + std::string(64, '0') + " " + url("/"), 200, "Access code", false, false},
      {"wrong code", url("/?k=nope"), 200, "Access code", false, false},
      {"wrong code over a good cookie", "-b sovk=s3cret " + url("/?k=nope"), 200, "href=\"/b/1/\"", false, true},
      {"wrong code over a proof", "-b sovp=" + proof + " " + url("/?k=nope"), 200, "href=\"/b/1/\"", false, false},
      {"wrong cookie", "-b sovk=S3CRET " + url("/"), 200, "Access code", false, false},
      {"radio without code", url("/b/1/radio.mp3"), 401, "access code required", false, false},
      {"live without code", url("/b/1/live"), 401, "access code required", false, false},
      {"unknown path without code", url("/nothing"), 200, "Access code", false, false},
      {"template under /assets/", url("/assets/player.html"), 200, "{{NAME}}", false, false},
      // The code in the query is remembered whatever the route answers.
      {"radio with the code", "-I " + url("/b/1/radio.mp3?k=s3cret"), 200, "", true, true},
      {"live with the code, no upgrade", url("/b/1/live?k=s3cret"), 400, "websocket upgrade expected", true, true},
      {"unknown bus with the code", url("/b/9/?k=s3cret"), 404, "404 page not found", true, true},
  };
  for (const auto& c : cases) {
    const auto r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.body.find(c.body), std::string::npos) << c.what << "\n" << r.body;
    EXPECT_EQ(r.headers.find("Set-Cookie: sovk=s3cret") != std::string::npos, c.setsCookie) << c.what;
    EXPECT_EQ(r.headers.find("Set-Cookie: sovp=" + proof + "; Path=/; Max-Age=2592000; SameSite=Lax; HttpOnly") !=
                  std::string::npos,
              c.setsProof)
        << c.what;
  }
  testlisten::LiveClient live(port, "/b/1/live?k=s3cret");
  EXPECT_EQ(live.answer[boost::beast::http::field::set_cookie], webstream::codeCookie("s3cret"));
  EXPECT_EQ(live.answer.count(boost::beast::http::field::set_cookie), 2u);
  // A changed code: the proof of the old one proves nothing.
  srv.Configure(port, "0815");
  const auto old = curl("-b sovp=" + proof + " " + url("/"));
  EXPECT_NE(old.body.find("Access code"), std::string::npos);
}

TEST_F(ListenServer, PathsAndAnswers) {
  srv.EnsureBus(0, "Main");
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/b/1", 200, "<h1 id=\"name\">Main</h1>"},
      {"/b/1/", 200, "data-bus=\"1\""},
      {"/b/01/", 200, "data-bus=\"1\""},
      {"/b/0/", 404, "404 page not found\n"},
      {"/b/17/", 404, "404 page not found\n"},
      {"/b/2/", 404, "404 page not found\n"},
      {"/b/x/", 404, "404 page not found\n"},
      {"/x/1/", 404, "404 page not found\n"},
      {"/b/1/other", 404, "404 page not found\n"},
      {"/assets/missing.js", 404, "404 page not found\n"},
      {"/assets/opus-decoder.min.js", 200, "OpusDecoder"},
      {"/b/1/live", 400, "websocket upgrade expected"},
  };
  for (const auto& c : cases) {
    const auto r = curl(url(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.body), std::string::npos) << c.path << "\n" << r.body.substr(0, 300);
  }
  const auto nf = curl(url("/b/9/"));
  EXPECT_NE(nf.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_NE(nf.headers.find("text/plain; charset=utf-8"), std::string::npos);
  const auto asset = curl(url("/assets/player.js"));
  EXPECT_NE(asset.headers.find("Cache-Control: public, max-age=86400"), std::string::npos);
  EXPECT_NE(asset.headers.find("text/javascript"), std::string::npos);
}

TEST_F(ListenServer, NamesAreEscapedInTheListAndThePlayer) {
  srv.EnsureBus(0, R"(<Tom's "Band" & Co>)");
  const char* escaped = "&lt;Tom&#39;s &quot;Band&quot; &amp; Co&gt;";
  const auto list = curl(url("/"));
  EXPECT_NE(list.body.find(std::string("<b>") + escaped + "</b>"), std::string::npos) << list.body;
  const auto player = curl(url("/b/1/"));
  EXPECT_NE(player.body.find(std::string("<title>") + escaped + " – Sorvane X</title>"), std::string::npos);
  EXPECT_EQ(player.body.find("<Tom"), std::string::npos);
}

TEST_F(ListenServer, ConnectionsBeyondThePerAddressCapAreClosed) {
  webstream::ServerLimits l = limits();
  l.maxPerAddress = 2;
  webstream::Server s(testlisten::systemCodecs(), l);
  s.Configure(port, "");
  s.EnsureBus(0, "x");
  testlisten::LiveClient a(port), b(port);
  EXPECT_THROW(testlisten::LiveClient c(port), boost::system::system_error);
}

TEST_F(ListenServer, HostileRequestsAreRefusedAndTheServerGoesOn) {
  srv.EnsureBus(0, "Main");
  testsupport::expectHostileRequestsSurvived(port, "/", 413);
}

// Slowloris from a few hosts: each opens as many connections as it is let and
// never finishes a header. A host holding none is still served.
TEST_F(ListenServer, AFewHostsCannotTakeEveryPlace) {
  srv.EnsureBus(0, "Main");
  testsupport::expectSlowlorisLeavesOthersServed(port, "/");
}

// Guessing the code: five wrong codes a second pass, then the address waits,
// whatever it sends; other addresses are not held up. A page waiting says
// how long (and asks again by itself); a stream gets the plain text.
TEST_F(ListenServer, WrongAccessCodesAreLimitedPerAddress) {
  srv.Configure(port, "1234");
  srv.EnsureBus(0, "Main");
  const struct {
    const char* from;
    const char* target;
    int status;
    const char* body;  // part of it
  } cases[] = {
      {"127.0.0.2", "/?k=0000", 200, "data-wait=\"\""}, {"127.0.0.2", "/?k=0001", 200, "Access code"},
      {"127.0.0.2", "/?k=0002", 200, "Access code"}, {"127.0.0.2", "/?k=0003", 200, "Access code"},
      {"127.0.0.2", "/?k=0004", 200, "Access code"},
      {"127.0.0.2", "/?k=0005", 200, "Access code"},  // the sixth within a second: the address now waits
      {"127.0.0.2", "/?k=0006", 429, "data-wait=\"1\""}, {"127.0.0.2", "/?k=1234", 429, "Access code"},
      {"127.0.0.2", "/b/1/radio.mp3?k=1234", 429, "too many wrong access codes, try again later\n"},
      {"127.0.0.2", "/", 200, "Access code"},  // no code offered: the code page, not a guess
      {"127.0.0.3", "/?k=1234", 200, "href=\"/b/1/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + c.target);
    testsupport::RawHttp peer(port, c.from);
    peer.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(peer.status(), c.status);
    EXPECT_TRUE(peer.closed());  // the whole answer is in
    EXPECT_NE(peer.received().find(c.body), std::string::npos) << peer.received();
    if (c.status == 429) {
      EXPECT_NE(peer.received().find("Retry-After: 1\r\n"), std::string::npos) << peer.received();
    }
  }
}

// A listener who gave the right code long ago comes back while a crowd has
// spent the budget of wrong codes (time as the server sees it, moved on by
// hand): its proof admits it at once, from any address; the code in its
// cookie alone is a guess again after ten minutes and waits its turn; a
// made-up proof is no guess and gets the form.
TEST_F(ListenServer, AProofOfTheCodeIsNoGuessHoweverLongAgo) {
  base::FakeClock clock;
  clock.advance(1h);
  webstream::Server s(testlisten::systemCodecs(), limits(), clock);
  s.Configure(port, "1234");
  s.EnsureBus(0, "Main");
  const std::string proof = testlisten::proofOf(port, "1234", "127.0.0.2");
  ASSERT_FALSE(proof.empty());
  clock.advance(11min);
  for (int i = 1; i <= webstream::CodeBudget::kBudget; ++i) {
    ASSERT_EQ(testsupport::rawGet(port, "/?k=0000", "127.0.1." + std::to_string(i)), 200) << i;
  }
  const struct {
    const char* what;
    const char* from;
    std::string cookie;
    int status;
    const char* body;  // part of it
  } cases[] = {
      {"proof, from where the code was given", "127.0.0.2", "sovp=" + proof, 200, "href=\"/b/1/\""},
      {"proof, from another address", "127.0.0.3", "sovp=" + proof, 200, "href=\"/b/1/\""},
      {"the code's cookie alone, from where it was given", "127.0.0.2", "sovk=1234", 429, "data-wait=\"3\""},
      {"a made-up proof", "127.0.0.4", "sovp=" + std::string(64, 'a'), 200, "data-wait=\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RawHttp peer(port, c.from);
    peer.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + c.cookie + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(peer.status(), c.status);
    EXPECT_TRUE(peer.closed());
    EXPECT_NE(peer.received().find(c.body), std::string::npos) << peer.received();
  }
}

// The crowds of the hostile-peer table on the LAN against the server as
// shipped (all interfaces, port 8090, an access code set) with a tone
// published: a plain client is answered throughout, a live and a radio
// listener admitted before hear it without a gap, guesses over all
// addresses come no faster than the budget allows, someone typing the right
// code meanwhile (from an address of their own, asking again when the
// waiting page does) is let in within 10 s, and a listener who gave the
// code before comes back with its cookie from yet another address and is
// let in at once.
using testsupport::NetnsPair;
class ListenCrowd : public testsupport::NetnsTest {};

TEST_F(ListenCrowd, TheServerGoesOnAndTheCodeHolds) {
  webstream::Server srv(testlisten::systemCodecs());
  const std::string code = "7391";
  const int port = webstream::kDefaultPort;
  srv.Configure(port, code);
  auto bus = srv.EnsureBus(0, "Main");
  testlisten::ToneFeeder tone(bus);
  testlisten::AdmittedListeners heard(port, "?k=" + code);
  ASSERT_TRUE(eventually([&] { return bus->counts() == std::pair(1, 1) && heard.liveFrames > 0; }));
  const std::string proof = testlisten::proofOf(port, code);
  ASSERT_FALSE(proof.empty());
  testsupport::CrowdRun run;
  run.during = [&](const testsupport::CrowdAttack& attack, const testsupport::LanCrowd&) {
    if (!attack.guessesCodes) return;
    const int n = static_cast<int>(&attack - testsupport::crowdAttacks().data());
    const auto in = testsupport::timeToAdmit(*ns_, port, testsupport::bystander(*ns_, 2 * n), "/?k=" + code, "", 15s);
    ASSERT_TRUE(in.has_value()) << "not let in within 15 s";
    EXPECT_LE(*in, 10s);
    testsupport::LanCrowd back(*ns_, NetnsPair::B, NetnsPair::addr(NetnsPair::A), port);
    back.askAsAPage(testsupport::bystander(*ns_, 2 * n + 1), "/b/1/radio.mp3", testsupport::guessAnswer,
                    "Cookie: sovp=" + proof + "\r\n");
    ASSERT_TRUE(eventually([&] { return !back.tally().empty(); }));
    EXPECT_EQ(back.tally().begin()->first, "admitted");
  };
  const std::size_t radioBefore = heard.radioBytes;
  const auto t0 = std::chrono::steady_clock::now();
  const auto outcomes = testsupport::expectCrowdsLeaveOthersServed(*ns_, port, run);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& out = outcomes[i];
    SCOPED_TRACE(testsupport::crowdAttacks()[i].what);
    EXPECT_EQ(out.attackers.count("admitted"), 0u);
    // Two threads check codes at once: the budget may be overdrawn by one.
    EXPECT_LE(testsupport::CrowdOutcome::count(out.attackers, "wrong"),
              webstream::CodeBudget::kBudget + out.elapsed / webstream::CodeBudget::kEvery + 1);
  }
  EXPECT_EQ(heard.liveMissed, 0u);
  EXPECT_TRUE(heard.liveOpen);
  EXPECT_TRUE(heard.radioOk);
  // The radio kept flowing: MP3 at 192 kbit/s is 24000 bytes a second.
  EXPECT_GT(static_cast<double>(heard.radioBytes - radioBefore), 20000 * took.count());
}

}  // namespace
