/*
 * Tests `app::ctlRoute` by calling it directly with built requests against a fake mixer, with no
 * socket involved. Each test gets a fresh `RoutesMixer`, sends one or more targets through `call`,
 * and checks the status, the body, the headers and what the fake recorded (fader, mute, `updates`,
 * `events`). A `PeakHold` passed to the route keeps peak markers between image requests, so the
 * image tests share one across calls. Error bodies are compared against `err`, which escapes the
 * characters the same way the routes' JSON does.
 */
#include "app/control/control_routes.h"

#include "fake_control_engine.h"
#include "png_decode.h"

#include <gtest/gtest.h>

namespace {

namespace bhttp = base::http::bhttp;

// The fake mixer is preloaded with names that exercise lookup: padded spaces, mixed case, a space
// inside a name and a non-ASCII letter. A bus device name carries "<", ">" and "&" to check
// escaping.
struct RoutesMixer : testsupport::FakeControlEngine {
  RoutesMixer() {
    // Each entry is {id, name, faderDB, mute}; ids are sparse, so a number in a path is matched
    // against the id, not a list position.
    chans = {{1, "Mic", -10, false}, {3, "  Spotify ", 0, false}, {7, "Vocals Mic", -20, true},
             {9, "Küche", -5, false}};
    // Bus ids start at 0, while the routes count bus numbers from 1: "/api/bus/1" reaches id 0.
    busList = {{0, "Speakers", -3, false}, {1, "Headset <USB> & co", -6, true}};
    // Channel 9 has no level at all and shows 0.0 in the state. -23.456 is rounded to one decimal
    // (-23.5), and -200 is floored to -120.
    lv.channels = {{1, -23.456}, {3, -200}, {7, -12.35}};
    lv.buses[0] = -9.95;
    // A NaN level is reported like silence, as -120.0 in the state.
    lv.buses[1] = NAN;
    // With step 2, a plain up or down moves the fader by 2 dB, for example -10 to -8 on channel 1.
    step = 2;
  }
};

// `raw` keeps the whole response, so tests can check headers that `status` and `body` leave out.
struct RouteAnswer {
  int status;
  std::string body;
  base::http::Response raw;
};

// The request uses HTTP version 11 (1.1). By default it is a GET whose Host is loopback on the
// same port 8775 that is handed to `ctlRoute`, so it passes the host check.
RouteAnswer call(RoutesMixer& e, app::PeakHold& hold, std::string target,
            std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:8775"}},
            bhttp::verb method = bhttp::verb::get) {
  base::http::Request req{method, target, 11};
  for (auto& [k, v] : headers) req.set(k, v);
  // The port given here is also the one printed in the overview's curl example.
  auto r = app::ctlRoute({e, hold, 8775}, req);
  return {static_cast<int>(r.result_int()), r.body(), r};
}

// A new `PeakHold` on each call means no held peak carries over from an earlier request.
RouteAnswer call(RoutesMixer& e, std::string target) {
  app::PeakHold hold;
  return call(e, hold, std::move(target));
}

// The error body, with "<", ">" and "&" escaped as the answers write them.
std::string err(std::string_view text) {
  std::string body = R"({"error":")";
  for (char c : text) body += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : c == '&' ? "\\u0026" : std::string(1, c);
  return body + R"(","ok":false})" "\n";
}

// Every action route, its answer and what it did to the mixer.
TEST(ControlRoutes, Actions) {
  // `channel` 0 matches no id in the fixture, so cases that name it skip the fader and mute check.
  const struct {
    const char* target;
    int status;
    std::string body;
    int channel;  // id whose fader/mute to check, 0: none
    double fader;
    bool mute;
  } cases[] = {
      {"/api/ch/1/up", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-8.0,"mute":false}})" "\n", 1, -8, false},
      {"/api/ch/1/up?db=3", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-7.0,"mute":false}})" "\n", 1, -7, false},
      {"/api/ch/1/down?db=-3", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-13.0,"mute":false}})" "\n", 1, -13, false},
      {"/api/ch/1/down", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-12.0,"mute":false}})" "\n", 1, -12, false},
      {"/api/ch/1/volume?db=-20.25", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-20.25,"mute":false}})" "\n", 1, -20.25, false},
      {"/api/ch/1/volume?db=abc", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":0.0,"mute":false}})" "\n", 1, 0, false},
      {"/api/ch/1/volume?db=inf", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":0.0,"mute":false}})" "\n", 1, 0, false},
      {"/api/ch/1/volume?db=%2B12", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":6.0,"mute":false}})" "\n", 1, 6, false},
      {"/api/ch/1/mute", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-10.0,"mute":true}})" "\n", 1, -10, true},
      {"/api/ch/7/mute?on=0", 200, R"({"ok":true,"result":{"kind":"ch","id":7,"faderDB":-20.0,"mute":false}})" "\n", 7, -20, false},
      {"/api/ch/7/mute?on=true", 200, R"({"ok":true,"result":{"kind":"ch","id":7,"faderDB":-20.0,"mute":true}})" "\n", 7, -20, true},
      {"/api/ch/1/mute?on=yes", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-10.0,"mute":true}})" "\n", 1, -10, true},
      // By name: trimmed, any letter case, percent escapes decoded.
      {"/api/ch/spotify/mute?on=1", 200, R"({"ok":true,"result":{"kind":"ch","id":3,"faderDB":0.0,"mute":true}})" "\n", 3, 0, true},
      {"/api/ch/SPOTIFY%20/mute?on=1", 200, R"({"ok":true,"result":{"kind":"ch","id":3,"faderDB":0.0,"mute":true}})" "\n", 3, 0, true},
      {"/api/ch/vocals%20mic/up", 200, R"({"ok":true,"result":{"kind":"ch","id":7,"faderDB":-18.0,"mute":true}})" "\n", 7, -18, true},
      {"/api/ch/K%C3%9CCHE/up", 200, R"({"ok":true,"result":{"kind":"ch","id":9,"faderDB":-3.0,"mute":false}})" "\n", 9, -3, false},
      {"/api/bus/1/down", 200, R"({"ok":true,"result":{"kind":"bus","id":0,"faderDB":-5.0,"mute":false}})" "\n", 0, 0, false},
      {"/api/bus/2/mute?on=false", 200, R"({"ok":true,"result":{"kind":"bus","id":1,"faderDB":-6.0,"mute":false}})" "\n", 0, 0, false},
      // Errors, in the order they are tested.
      {"/api/ch/1/up/", 404, err("use /api/ch/<id|name>/<action> or /api/bus/<number>/<action>"), 1, -10, false},
      {"/api/ch/1", 404, err("use /api/ch/<id|name>/<action> or /api/bus/<number>/<action>"), 1, -10, false},
      {"/api/ch/", 404, err("use /api/ch/<id|name>/<action> or /api/bus/<number>/<action>"), 0, 0, false},
      {"/api/bus/0/up", 404, err("bus number starts at 1"), 0, 0, false},
      {"/api/bus/x/up", 404, err("bus number starts at 1"), 0, 0, false},
      {"/api/bus/3/up", 404, err("no bus 3"), 0, 0, false},
      {"/api/bus/3/louder", 404, err("no bus 3"), 0, 0, false},
      {"/api/ch/Nobody%20Here/up", 404, err("no channel named Nobody Here"), 0, 0, false},
      {"/api/ch/%zz/up", 404, err("no channel named "), 0, 0, false},
      {"/api/ch/1/volume", 400, err("volume needs ?db=<value>"), 1, -10, false},
      {"/api/ch/1/volume?db=", 400, err("volume needs ?db=<value>"), 1, -10, false},
      {"/api/ch/1/louder", 404, err("actions: mute, up, down, volume"), 1, -10, false},
      {"/api/ch/42/up", 404, err("channel 42 not found"), 0, 0, false},
  };
  // A fresh mixer for each case makes every case start from channel 1 at -10 dB. For example,
  // "down?db=-3" gives -13, which shows that down subtracts the size of the value whatever its
  // sign.
  for (const auto& c : cases) {
    RoutesMixer e;
    auto a = call(e, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    // Every action answer is JSON with no CORS header, on success and on error alike.
    EXPECT_EQ(a.raw[bhttp::field::content_type], "application/json") << c.target;
    EXPECT_EQ(a.raw.count(bhttp::field::access_control_allow_origin), 0u) << c.target;
    for (const auto& ch : e.chans)
      if (ch.id == c.channel) {
        EXPECT_EQ(ch.faderDB, c.fader) << c.target;
        EXPECT_EQ(ch.mute, c.mute) << c.target;
      }
    // A successful action makes exactly one engine update and one event; any error makes none.
    EXPECT_EQ(e.updates, c.status == 200 ? 1 : 0) << c.target;
    EXPECT_EQ(e.events.size(), c.status == 200 ? 1u : 0u) << c.target;
  }
}

// The level values here come from the fixture after rounding: -9.95 becomes -10.0, NaN and -200
// become -120.0, and -12.35 becomes -12.4. Bus numbers are ids plus one, and names are shown
// untrimmed.
TEST(ControlRoutes, State) {
  RoutesMixer e;
  auto a = call(e, "/api/state");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"({"buses":[{"number":1,"name":"Bus 1","device":"Speakers","faderDB":-3.0,"mute":false,"levelDB":-10.0},)"
            R"({"number":2,"name":"Bus 2","device":"Headset \u003cUSB\u003e \u0026 co","faderDB":-6.0,"mute":true,"levelDB":-120.0}],)"
            R"("channels":[{"id":1,"name":"Mic","faderDB":-10.0,"mute":false,"levelDB":-23.5},)"
            R"({"id":3,"name":"  Spotify ","faderDB":0.0,"mute":false,"levelDB":-120.0},)"
            R"({"id":7,"name":"Vocals Mic","faderDB":-20.0,"mute":true,"levelDB":-12.4},)"
            R"({"id":9,"name":"Küche","faderDB":-5.0,"mute":false,"levelDB":0.0}],)"
            R"("ok":true,"stepDB":2.0,"version":"1.42.054"})" "\n");
  // Parsed back, it is what a JSON reader sees.
  auto j = nlohmann::json::parse(a.body);
  // After parsing, the escaped device name reads back as the original markup characters.
  EXPECT_EQ(j["buses"][1]["device"], "Headset <USB> & co");
}

// Without a ready engine, the JSON routes answer 503 with a JSON error, while the image route
// answers in plain text.
TEST(ControlRoutes, WithoutEngine) {
  RoutesMixer e;
  e.isReady = false;
  for (const char* t : {"/api/state", "/api/ch/1/up", "/api/bus/1/mute"}) {
    auto a = call(e, t);
    EXPECT_EQ(a.status, 503) << t;
    EXPECT_EQ(a.body, err("engine not ready")) << t;
  }
  auto img = call(e, "/api/img/ch/1.png");
  EXPECT_EQ(img.status, 503);
  EXPECT_EQ(img.body, "engine not ready\n");
  EXPECT_EQ(img.raw[bhttp::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(call(e, "/").status, 200);  // the overview needs no engine
}

TEST(ControlRoutes, OverviewAndUnknownPaths) {
  RoutesMixer e;
  auto a = call(e, "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.raw[bhttp::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(a.raw.count(bhttp::field::access_control_allow_origin), 0u);
  EXPECT_EQ(a.body,
            "Sorvane X 1.42.054 — remote control\n"
            "\n"
            "GET /api/state                      channels + buses: fader, mute, level\n"
            "GET /api/ch/<id or name>/mute       toggle mute   (?on=1 / ?on=0 to set)\n"
            "GET /api/ch/<id or name>/up         +step dB      (?db=3 for a custom step)\n"
            "GET /api/ch/<id or name>/down       -step dB\n"
            "GET /api/ch/<id or name>/volume?db=-10\n"
            "GET /api/bus/<number>/mute | up | down | volume?db=…   (bus numbers start at 1)\n"
            "GET /api/img/ch/<id or name>.png   button image: name, fader, level + peak hold, red when muted\n"
            "GET /api/img/bus/<number>.png      (?shape=strip for the Stream Deck + dial display)\n"
            "\n"
            "Fader range -60 … +6 dB. Channel names are the labels on the input strips.\n"
            "POST works the same way. Example: curl http://127.0.0.1:8775/api/ch/Spotify/mute\n");
  // Only exact paths match: a trailing slash on "/api/state", a prefix of it, or anything under
  // "/api/" that is not a route gives the JSON 404.
  for (const char* t : {"/index.html", "/api", "/api/", "/api/state/", "/api/statex", "/x?y=1"}) {
    auto n = call(e, t);
    EXPECT_EQ(n.status, 404) << t;
    EXPECT_EQ(n.body, err("not found — see /")) << t;
  }
  // Router behaviour: subtrees without their "/" and unclean paths redirect.
  const struct {
    const char* target;
    const char* location;
  } redirects[] = {{"/api/ch", "/api/ch/"},
                   {"/api/img?shape=strip", "/api/img/?shape=strip"},
                   {"/api//ch/1/mute", "/api/ch/1/mute"},
                   {"/api/ch/../state", "/api/state"},
                   {"/./", "/"}};
  for (const auto& r : redirects) {
    auto m = call(e, r.target);
    EXPECT_EQ(m.status, 301) << r.target;
    EXPECT_EQ(m.raw[bhttp::field::location], r.location) << r.target;
  }
  // Neither the overview, the 404s nor the redirects reached the engine.
  EXPECT_EQ(e.updates, 0);
}

// A page in a browser is refused and changes nothing; programs without
// browser headers, and the server's own pages, pass.
TEST(ControlRoutes, RefusesForeignPages) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // Each row gives the request headers and the method sent to the mute route, and the status
  // expected. A 200 means the mute was carried out.
  const struct {
    H headers;
    bhttp::verb method;
    int status;
  } cases[] = {
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "https://evil.example"}}, bhttp::verb::get, 403},
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "https://evil.example"}}, bhttp::verb::post, 403},
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "null"}}, bhttp::verb::post, 403},
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "http://127.0.0.1:3000"}}, bhttp::verb::get, 403},
      {{{"Host", "127.0.0.1:8775"}, {"Sec-Fetch-Site", "cross-site"}}, bhttp::verb::get, 403},
      {{{"Host", "localhost:8775"}, {"Sec-Fetch-Site", "same-site"}}, bhttp::verb::get, 403},
      {{{"Host", "attacker.example:8775"}}, bhttp::verb::get, 403},       // a name pointed at us
      {{{"Host", "evil.localhost.example"}}, bhttp::verb::get, 403},
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "https://evil.example"}}, bhttp::verb::options, 403},
      {{{"Host", "127.0.0.1:8775"}}, bhttp::verb::options, 204},           // acts on nothing
      {{{"Host", "127.0.0.1:8775"}}, bhttp::verb::get, 200},               // Companion: plain GET
      {{{"Host", "127.0.0.1:8775"}}, bhttp::verb::post, 200},
      {{{"Host", "LOCALHOST:8775"}}, bhttp::verb::get, 200},
      {{{"Host", "127.0.0.2"}}, bhttp::verb::put, 200},
      {{{"Host", "[::1]:8775"}}, bhttp::verb::get, 200},
      {{}, bhttp::verb::get, 200},                                         // HTTP/1.0 tools without Host
      {{{"Host", "127.0.0.1:8775"}, {"Sec-Fetch-Site", "none"}}, bhttp::verb::get, 200},  // typed into the address bar
      {{{"Host", "127.0.0.1:8775"}, {"Origin", "http://127.0.0.1:8775"}, {"Sec-Fetch-Site", "same-origin"}},
       bhttp::verb::post, 200},
  };
  // A fresh mixer and hold for each row keep one refusal or success from leaking into the next
  // row's counts.
  for (const auto& c : cases) {
    RoutesMixer e;
    app::PeakHold hold;
    auto a = call(e, hold, "/api/ch/1/mute", c.headers, c.method);
    // `what` names the method and headers, so a failed expectation shows which row broke.
    std::string what = std::string(bhttp::to_string(c.method));
    for (auto& [k, v] : c.headers) what += " " + k + ": " + v;
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(e.updates, c.status == 200 ? 1 : 0) << what;
    EXPECT_EQ(e.events.size(), c.status == 200 ? 1u : 0u) << what;
    if (c.status == 403) {
      EXPECT_EQ(a.raw.count(bhttp::field::access_control_allow_origin), 0u);
      // Reading is refused too.
      EXPECT_EQ(call(e, hold, "/api/state", c.headers, c.method).status, 403) << what;
      EXPECT_EQ(call(e, hold, "/api/img/ch/1.png", c.headers, c.method).status, 403) << what;
    }
  }
}

// Images by route: the same picture with and without ".png", by id or name,
// buses counted from 1, the meter silent when muted.
TEST(ControlRoutes, Images) {
  RoutesMixer e;
  // The clock always returns the same instant, so a peak held by one image call is still held at
  // the next.
  app::PeakHold hold([] { return std::chrono::steady_clock::time_point{}; });
  auto img = [&](std::string t) { return call(e, hold, t); };
  // "%20spotify" decodes to " spotify" and still finds channel 3, because names are matched
  // trimmed and without regard to case.
  auto a = img("/api/img/ch/3.png"), b = img("/api/img/ch/3"), c = img("/api/img/ch/%20spotify");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.raw[bhttp::field::content_type], "image/png");
  EXPECT_EQ(a.raw[bhttp::field::cache_control], "no-store");
  EXPECT_EQ(a.raw.count(bhttp::field::access_control_allow_origin), 0u);
  EXPECT_TRUE(a.body == b.body);
  EXPECT_TRUE(a.body == c.body);
  EXPECT_TRUE(img("/api/img/ch/Vocals%20Mic.png").body == img("/api/img/ch/7.png").body);
  // The strip shape is 200 by 100. An unrecognised shape such as "mute" still yields a picture 144
  // wide.
  auto strip = testsupport::decodePNG(img("/api/img/bus/1.png?shape=strip").body);
  EXPECT_EQ(strip.width, 200);
  EXPECT_EQ(strip.height, 100);
  EXPECT_EQ(testsupport::decodePNG(img("/api/img/bus/2?shape=mute").body).width, 144);
  // Bad bus numbers, unknown channels, unknown kinds and empty names all get the plain-text 404,
  // not JSON.
  for (const char* t : {"/api/img/bus/0.png", "/api/img/bus/-2147483648.png", "/api/img/bus/x.png", "/api/img/bus/3.png", "/api/img/ch/42.png",
                        "/api/img/ch/nobody.png", "/api/img/fx/1.png", "/api/img/ch/", "/api/img/ch/.png",
                        "/api/img/ch"}) {
    auto n = img(t);
    EXPECT_EQ(n.status, 404) << t;
    EXPECT_EQ(n.body, "404 page not found\n") << t;
  }
  // Channel 7 is muted at −12.35 dB: no bar. Channel 1 at −23.456 dB: a
  // green bar of trunc((60 − 23.456) / 60 × 120) = 73 columns.
  auto muted = testsupport::decodePNG(img("/api/img/ch/7.png").body);
  auto live = testsupport::decodePNG(img("/api/img/ch/1.png").body);
  using Px = testsupport::Picture::Px;
  // Column 12 is where the meter starts. The muted channel's meter is black there, even though its
  // level of -12.35 dB is fairly loud.
  EXPECT_EQ(muted.at(12, 80), (Px{0, 0, 0, 255}));
  // Columns 70 and 74 sit just inside and just past the 73-column bar.
  EXPECT_EQ(live.at(12 + 70, 80), (Px{40, 200, 70, 255}));
  EXPECT_EQ(live.at(12 + 74, 80), (Px{0, 0, 0, 255}));
  for (int x = 71; x <= 73; ++x) EXPECT_EQ(live.at(12 + x, 80), (Px{255, 255, 255, 255}));  // held peak
  // "1", "01" and "+1" name the same bus and share its held peak: after −6 dB
  // on "1", "01" at −50 dB still shows the marker at −6 dB (column 108).
  e.lv.buses[0] = -6;
  img("/api/img/bus/1.png");
  e.lv.buses[0] = -50;
  for (const char* t : {"/api/img/bus/01.png", "/api/img/bus/+1"}) {
    auto bus = testsupport::decodePNG(img(t).body);
    EXPECT_EQ(bus.at(12 + 108, 80), (Px{255, 255, 255, 255})) << t;
    // At -50 dB, the level bar reaches only (60 − 50) / 60 × 120 = 20 columns, so column 30 is
    // black while the older peak marker remains.
    EXPECT_EQ(bus.at(12 + 30, 80), (Px{0, 0, 0, 255})) << t;
  }
  // Drawing images only reads from the engine; it never updates it.
  EXPECT_EQ(e.updates, 0);
}

}  // namespace
