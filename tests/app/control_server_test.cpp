#include "app/control/control_server.h"

#include "app/control/control_hosts.h"

#include "curl_client.h"
#include "fake_control_engine.h"
#include "png_decode.h"
#include "support/hostile_http.h"
#include "support/netns.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::curl;
using testsupport::freePort;
using testsupport::Listener;
using testsupport::Reply;

struct ServerMixer : testsupport::FakeControlEngine {
  ServerMixer() {
    chans = {{1, "Mic", -10, false}, {3, "Vocals Mic", 0, false}};
    busList = {{0, "Speakers", -3, false}};
    lv.channels = {{1, -20}, {3, -6}};
  }
};

class ControlServerTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("ctl_server_" + std::to_string(::getpid()));
  ServerMixer engine;
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

// The routes through the real server: what curl gets back, and what the
// requests did to the mixer.
TEST_F(ControlServerTest, CurlTable) {
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  auto info = server.SetSettings({true, port, false});
  ASSERT_TRUE(info.running) << info.error;
  EXPECT_EQ(info.addr, "127.0.0.1:" + std::to_string(port));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const struct {
    std::string args;
    int status;
    std::string body;  // empty: not compared
  } cases[] = {
      {base + "/api/ch/Vocals%20Mic/mute?on=1", 200,
       R"({"ok":true,"result":{"kind":"ch","id":3,"faderDB":0.0,"mute":true}})" "\n"},
      {"-X POST '" + base + "/api/ch/1/volume?db=-20'", 200,
       R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-20.0,"mute":false}})" "\n"},
      {base + "/api/ch/1/up", 200, R"({"ok":true,"result":{"kind":"ch","id":1,"faderDB":-19.0,"mute":false}})" "\n"},
      {base + "/api/bus/1/down?db=3", 200, R"({"ok":true,"result":{"kind":"bus","id":0,"faderDB":-6.0,"mute":false}})" "\n"},
      {base + "/api/bus/0/up", 404, R"({"error":"bus number starts at 1","ok":false})" "\n"},
      {base + "/api/bus/4/up", 404, R"({"error":"no bus 4","ok":false})" "\n"},
      {base + "/api/ch/7/up", 404, R"({"error":"channel 7 not found","ok":false})" "\n"},
      {base + "/api/ch/1/volume", 400, R"({"error":"volume needs ?db=\u003cvalue\u003e","ok":false})" "\n"},
      {base + "/nothing", 404, R"({"error":"not found — see /","ok":false})" "\n"},
      {"-X OPTIONS " + base + "/api/ch/1/mute", 204, ""},
      {"-I " + base + "/api/state", 200, ""},
      // A page on another site: refused, and nothing changes (checked below).
      {"-H 'Origin: https://evil.example' " + base + "/api/ch/1/mute", 403,
       R"({"error":"cross-site request refused","ok":false})" "\n"},
      {"-H 'Sec-Fetch-Site: cross-site' -H 'Sec-Fetch-Mode: no-cors' " + base + "/api/ch/1/mute", 403, ""},
      {"-H 'Host: rebound.example:" + std::to_string(port) + "' " + base + "/api/ch/1/mute", 403,
       R"({"error":"host not allowed","ok":false})" "\n"},
  };
  for (const auto& c : cases) {
    Reply r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.args;
    }
    EXPECT_EQ(r.headers.find("Access-Control-Allow-Origin"), std::string::npos) << c.args;
  }
  EXPECT_EQ(engine.chans[0].faderDB, -19);
  EXPECT_FALSE(engine.chans[0].mute);  // the refused mutes did nothing
  EXPECT_TRUE(engine.chans[1].mute);
  EXPECT_EQ(engine.updates, 4);

  Reply help = curl(base + "/");
  EXPECT_EQ(help.status, 200);
  EXPECT_NE(help.headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_NE(help.body.find("Example: curl http://127.0.0.1:" + std::to_string(port) + "/api/ch/Spotify/mute\n"),
            std::string::npos);

  Reply state = curl(base + "/api/state");
  EXPECT_EQ(state.status, 200);
  auto j = nlohmann::json::parse(state.body);
  EXPECT_EQ(j["channels"][1]["mute"], true);
  EXPECT_EQ(j["version"], "1.42.054");

  Reply img = curl(base + "/api/img/ch/vocals%20mic.png?shape=strip");
  EXPECT_EQ(img.status, 200);
  EXPECT_NE(img.headers.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(img.headers.find("Cache-Control: no-store"), std::string::npos);
  auto pic = testsupport::decodePNG(img.body);
  ASSERT_TRUE(pic.ok);
  EXPECT_EQ(pic.width, 200);
  EXPECT_EQ(pic.at(0, 0), (testsupport::Picture::Px{150, 20, 20, 255}));  // muted above
}

TEST_F(ControlServerTest, PortBusyThenFree) {
  Listener busy(true);
  app::ControlServer server(engine, dir / "control.json");
  server.Apply({true, busy.port, false});
  auto info = server.Info();
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.addr, "");
  EXPECT_EQ(info.error, "port " + std::to_string(busy.port) + " busy");
  EXPECT_EQ(info.settings.port, busy.port);
  const int port = freePort();
  server.Apply({true, port, false});
  info = server.Info();
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.error, "");
  EXPECT_EQ(nlohmann::json(info).count("error"), 0u);
}

// After an update the new program starts while the one it replaced still
// holds the port: its start-up waits for the port instead of giving up.
TEST_F(ControlServerTest, StartupWaitsForAPortStillHeld) {
  const int port = freePort();
  std::ofstream(dir / "control.json") << R"({"httpEnabled": true, "port": )" << port << "}";
  auto old = std::make_unique<app::ControlServer>(engine, dir / "old.json");
  old->Apply({true, port, false});
  ASSERT_TRUE(old->Info().running);

  app::ControlServer fresh(engine, dir / "control.json");
  std::thread start([&] { fresh.Startup(dir / "control.json"); });
  const std::string busy = "port " + std::to_string(port) + " busy";
  for (int i = 0; i < 500 && fresh.Info().error != busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fresh.Info().error, busy);
  old.reset();
  start.join();
  EXPECT_TRUE(fresh.Info().running) << fresh.Info().error;
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
}

// Switching allowLAN restarts the server on all interfaces: running stays
// true, the address changes; switching off stops it.
TEST_F(ControlServerTest, RestartAndStop) {
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  const std::string p = std::to_string(port);
  server.Apply({true, port, false});
  EXPECT_EQ(server.Info().addr, "127.0.0.1:" + p);
  server.Apply({true, port, true});
  auto info = server.Info();
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.addr, "0.0.0.0:" + p);
  EXPECT_EQ(curl("http://127.0.0.1:" + p + "/api/ch/1/mute").status, 200);
  server.Apply({false, port, true});
  info = server.Info();
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.addr, "");
  EXPECT_EQ(curl("http://127.0.0.1:" + p + "/").status, 0);  // refused connection
}

TEST_F(ControlServerTest, SettingsFile) {
  const fs::path file = dir / "control.json";
  app::ControlServer server(engine, file);
  auto info = server.SetSettings({false, 0, true});  // port 0 stores and uses 8775
  EXPECT_EQ(info.settings, (app::ControlSettings{false, 8775, true}));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"httpEnabled\": false,\n  \"port\": 8775,\n  \"allowLAN\": true\n}");
  EXPECT_FALSE(fs::exists(dir / "control.json.tmp"));
  EXPECT_EQ(nlohmann::ordered_json(info).dump(),
            nlohmann::ordered_json({{"settings", {{"httpEnabled", false}, {"port", 8775}, {"allowLAN", true}}},
                                    {"running", false},
                                    {"addr", ""},
                                    {"lanIPs", info.lanIPs.empty() ? nlohmann::ordered_json()
                                                                   : nlohmann::ordered_json(info.lanIPs)}})
                .dump());

  // A folder that cannot be written: the settings still apply.
  app::ControlServer lost(engine, dir / "missing" / "control.json");
  EXPECT_EQ(lost.SetSettings({false, 9000, false}).settings.port, 9000);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ControlServerTest, LoadingTheFile) {
  const struct {
    const char* text;  // nullptr: no file
    app::ControlSettings want;
  } cases[] = {
      {nullptr, {false, 8775, false}},
      {R"({"httpEnabled": true, "port": 9001, "allowLAN": true})", {true, 9001, true}},
      {R"({"httpEnabled": true})", {true, 8775, false}},
      {R"({"HTTPENABLED": true, "Port": 9002})", {true, 9002, false}},
      {R"({"httpEnabled": "yes", "port": 9003})", {false, 9003, false}},  // a wrong type keeps the default
      {R"({"httpEnabled": true, "port": 70000})", {true, 8775, false}},
      {R"({"httpEnabled": true, "port": -1})", {true, 8775, false}},
      {R"({"httpEnabled": true, "port": 9004.5})", {true, 8775, false}},
      {R"({"httpEnabled": true, "port": 99999999999999999999999})", {true, 8775, false}},
      {R"({"httpEnabled": true, "port": null})", {true, 8775, false}},
      {R"({"httpEnabled": true, "port": 9005)", {false, 8775, false}},   // broken: defaults
      {"[1,2]", {false, 8775, false}},
      {"", {false, 8775, false}},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "control.json";
    fs::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    EXPECT_EQ(app::loadControlSettings(file), c.want) << (c.text ? c.text : "(no file)");
  }
  // Startup applies what the file holds.
  const int port = freePort();
  std::ofstream(dir / "control.json") << R"({"httpEnabled": true, "port": )" << port << "}";
  app::ControlServer server(engine, dir / "control.json");
  server.Startup(dir / "control.json");
  EXPECT_TRUE(server.Info().running);
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);

  // A start-up that read the file before the page set newer settings does
  // not undo them.
  app::ControlServer late(engine, dir / "late.json");
  const int pagePort = freePort();
  late.SetSettings({true, pagePort, false});
  late.Startup(dir / "missing.json");
  EXPECT_TRUE(late.Info().running);
  EXPECT_EQ(late.Info().settings.port, pagePort);
}

// The hostile requests, a few hosts holding every connection they may, and a
// flood of meter images: the remote control goes on answering others, and
// images are drawn by the image queue's threads, not one thread each.
TEST_F(ControlServerTest, HostilePeersStarveNoOne) {
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  ASSERT_TRUE(server.SetSettings({true, port, false}).running);
  testsupport::expectHostileRequestsSurvived(port, "/", 200);

  testsupport::expectSlowlorisLeavesOthersServed(port, "/");

  auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  std::vector<std::unique_ptr<testsupport::RawHttp>> flood;
  for (int i = 0; i < 96; ++i) {
    flood.push_back(std::make_unique<testsupport::RawHttp>(port, "127.0.1." + std::to_string(i / 12 + 1)));
    flood.back()->send("GET /api/img/bus/1.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  for (auto& f : flood) {
    const int st = f->status();
    EXPECT_TRUE(st == 200 || st == 503) << st;
  }
  EXPECT_LE(threads(), before) << "image requests started threads";
}

// The crowds of the hostile-peer table on the LAN against the remote control
// open to the LAN on its shipped port: a plain client is answered throughout.
class ControlCrowd : public testsupport::NetnsTest {};

TEST_F(ControlCrowd, OthersAreServedThroughout) {
  ServerMixer engine;
  app::ControlServer server(engine, "/dev/null/control.json");
  server.Apply({true, app::kDefaultControlPort, true});
  ASSERT_TRUE(server.Info().running) << server.Info().error;
  testsupport::expectCrowdsLeaveOthersServed(*ns_, app::kDefaultControlPort);
}

// Actions are served by two threads with 16 waiting: while both are held by
// a slow engine, a burst of actions from several hosts gets 503 beyond
// those, at once, and starts no thread; another client's state is still
// answered, and so is its action (busy). The held ones are answered once the
// engine moves on.
TEST_F(ControlServerTest, ActionsBeyondTheQueueAreRefused) {
  std::promise<void> release;
  const std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> held{0};
  engine.duringChannels = [&] {
    ++held;
    gate.wait();
  };
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  ASSERT_TRUE(server.SetSettings({true, port, false}).running);
  const auto threads = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  const auto waitFor = [](const std::function<bool()>& cond) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !cond() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
  };

  // Actions by channel name read the channel list: the first two hold both
  // threads, the next 16 wait, the rest are refused.
  constexpr int kBurst = 40;
  const int served = 2, waiting = static_cast<int>(app::ControlServer::kActionQueue);
  std::vector<std::unique_ptr<testsupport::RawHttp>> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.push_back(std::make_unique<testsupport::RawHttp>(port, "127.0.2." + std::to_string(i / 10 + 1)));
    burst.back()->send("GET /api/ch/Mic/up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (i == served - 1) {
      ASSERT_TRUE(waitFor([&] { return held == served; }));
    }
  }
  const auto refused = [&] {
    int n = 0;
    for (auto& b : burst) n += b->status(std::chrono::milliseconds(20)) == 503 ? 1 : 0;
    return n;
  };
  waitFor([&] { return refused() >= kBurst - served - waiting; });
  EXPECT_EQ(refused(), kBurst - served - waiting);
  EXPECT_EQ(held.load(), served);
  EXPECT_LE(threads(), before) << "actions started threads";

  testsupport::RawHttp state(port, "127.0.0.9");
  state.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(state.status(), 200);
  testsupport::RawHttp action(port, "127.0.0.9");
  action.send("GET /api/ch/3/mute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(action.status(), 503);
  EXPECT_NE(action.received().find(R"({"error":"busy, try again","ok":false})"), std::string::npos)
      << action.received();

  release.set_value();
  int answered = 0;
  for (auto& b : burst) answered += b->status() == 200 ? 1 : 0;
  EXPECT_EQ(answered, served + waiting);
}

TEST(ControlHosts, ThisMachine) {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  // Listening on every interface, then on loopback only.
  const struct {
    std::string host;
    bool all, loopback;
  } cases[] = {
      {"127.0.0.1:8775", true, true},  {"127.0.0.1", true, true},  {"127.1.2.3:80", true, true},
      {"localhost", true, true},       {"LocalHost.:8775", true, true}, {"[::1]:8775", true, true},
      {"::1", true, true},             {name, true, false},        {std::string(name) + ".local:8775", true, false},
      {"evil.example", false, false},  {"localhost.evil.example", false, false}, {"", false, false},
      {"[::1", false, false},          {"128.0.0.1", false, false}, {"0.0.0.0:8775", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::isThisMachine(c.host, true), c.all) << c.host;
    EXPECT_EQ(app::isThisMachine(c.host, false), c.loopback) << c.host;
  }
  for (const auto& ip : app::lanIPv4s()) {
    EXPECT_TRUE(app::isThisMachine(ip + ":8775", true)) << ip;
    EXPECT_FALSE(app::isThisMachine(ip + ":8775", false)) << ip;
    EXPECT_FALSE(ip.starts_with("127.")) << ip;
    EXPECT_FALSE(ip.starts_with("169.254.")) << ip;
  }
}

}  // namespace

namespace {

using testsupport::rawGet;

// Requests keep arriving while the page restarts the server: every answer
// is complete and right, or the connection is refused between servers.
TEST(ControlServerRace, RequestsDuringRestart) {
  ServerMixer engine;
  const fs::path dir = fs::temp_directory_path() / ("ctl_race_" + std::to_string(::getpid()));
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  server.Apply({true, port, false});
  std::atomic<bool> stop{false}, bad{false};
  std::vector<std::thread> clients;
  for (const char* path : {"/api/ch/1/mute", "/api/img/ch/1.png", "/api/state"})
    clients.emplace_back([&, path] {
      while (!stop) {
        const int s = rawGet(port, path);
        if (s != 200 && s != 0) bad = true;
      }
    });
  for (int i = 0; i < 10; ++i) {
    server.Apply({true, port, i % 2 == 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_FALSE(bad);
  EXPECT_TRUE(server.Info().running);
  EXPECT_GT(engine.updates, 0);
}

// While a long engine change holds the engine lock, reads and actions wait
// off the I/O threads (more of them than there are I/O threads), and a
// request that needs no engine is still answered; once the lock is free,
// every waiting request is answered.
TEST(ControlServerRace, HeldEngineLockStallsNoOtherRequest) {
  ServerMixer engine;
  const fs::path dir = fs::temp_directory_path() / ("ctl_held_" + std::to_string(::getpid()));
  app::ControlServer server(engine, dir / "control.json");
  const int port = freePort();
  server.Apply({true, port, false});
  const char* const waiting[] = {"/api/state", "/api/img/ch/1.png", "/api/ch/1/up"};
  constexpr int kEach = 3;
  std::vector<int> statuses(std::size(waiting) * kEach);
  std::vector<std::thread> clients;
  {
    auto held = engine.holdLock();
    for (std::size_t i = 0; i < statuses.size(); ++i)
      clients.emplace_back([&, i] { statuses[i] = rawGet(port, waiting[i % std::size(waiting)]); });
    // The state reads have found the lock busy and gone to wait elsewhere.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.busyViews < kEach && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(engine.busyViews, kEach);
    const auto help = curl("--max-time 5 http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(help.status, 200);
    EXPECT_EQ(engine.updates, 0);
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 200));
  EXPECT_EQ(engine.updates, kEach);
}

}  // namespace
