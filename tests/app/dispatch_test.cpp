#include "app/bridge/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "app/desktop/hotkeys.h"

namespace {

using app::CallResult;
using app::Dispatch;
using nlohmann::json;
using nlohmann::ordered_json;

struct Ops {
  int calls = 0;
  void Touch() { ++calls; }
  int Add(int a, double b) { return a + static_cast<int>(b); }
  std::string Name(const std::string& s, bool upper) const { return upper ? "UP:" + s : s; }
  base::Result<std::vector<int>> Busy(int id) {
    if (id < 0) return base::errorf("channel {} not found", id);
    return std::vector<int>{id, id};
  }
  base::Result<void> Check(bool ok) { return ok ? base::Result<void>() : base::Error{"engine not ready"}; }
  int Throw() { throw std::runtime_error("boom"); }
  std::int64_t Remove(std::int64_t id) { return id; }
  std::uint32_t Param(std::uint32_t id) { return id; }
  int ThrowJson() { return json("text").get<int>(); }
};

std::string answer(const CallResult& r) { return r.ok() ? "ok " + r.value().dump() : "error " + r.error().text; }

TEST(Dispatch, ConvertsArgumentsAndResults) {
  Ops o;
  Dispatch d;
  d.Bind("Touch", o, &Ops::Touch);
  d.Bind("Add", o, &Ops::Add);
  d.Bind("Name", o, &Ops::Name);
  d.Bind("Busy", o, &Ops::Busy);
  d.Bind("Check", o, &Ops::Check);
  d.Bind("Throw", o, &Ops::Throw);
  d.Bind("Version", +[] { return std::string("1.42.054"); });
  struct Case {
    std::string name;
    json args;
    std::string want;
  } cases[] = {
      {"Touch", json::array(), "ok null"},
      {"Add", {2, 3.9}, "ok 5"},
      {"Add", {2}, "ok 2"},                  // missing argument: empty value
      {"Add", {nullptr, 1}, "ok 1"},         // null argument: empty value
      {"Name", {"bus", true}, "ok \"UP:bus\""},
      {"Busy", {4}, "ok [4,4]"},
      {"Busy", {-2}, "error channel -2 not found"},
      {"Check", {true}, "ok null"},
      {"Check", {false}, "error engine not ready"},
      {"Throw", json::array(), "error boom"},
      {"Version", json::array(), "ok \"1.42.054\""},
      {"Missing", {1, 2}, "ok null"},        // unknown names answer null
      {"Touch", "not a list", "ok null"},    // no argument list: no arguments
  };
  for (const auto& c : cases) EXPECT_EQ(answer(d.Invoke(c.name, c.args)), c.want) << c.name << " " << c.args;
  EXPECT_EQ(o.calls, 2);
}

// Positional numbers are range-checked before any conversion, and the page
// reads plain texts, never a library's exception text.
TEST(Dispatch, BadArgumentsAnswerPlainTexts) {
  Ops o;
  Dispatch d;
  d.Bind("Add", o, &Ops::Add);
  d.Bind("Name", o, &Ops::Name);
  d.Bind("Remove", o, &Ops::Remove);
  d.Bind("Param", o, &Ops::Param);
  d.Bind("ThrowJson", o, &Ops::ThrowJson);
  struct Case {
    std::string name;
    json args;
    std::string want;
  } cases[] = {
      {"Add", {"two", 1}, "error argument 1: a number was expected"},
      {"Add", {1, "x"}, "error argument 2: type must be number, but is string"},
      {"Add", {1.7e308, 1}, "error argument 1: number out of range"},
      {"Add", {4294967296LL, 1}, "error argument 1: number out of range"},
      {"Add", {-2147483649LL, 1}, "error argument 1: number out of range"},
      {"Add", {2147483647, 0}, "ok 2147483647"},
      {"Remove", {1.7e308}, "error argument 1: number out of range"},
      {"Remove", {-1e19}, "error argument 1: number out of range"},
      {"Remove", {18446744073709551615ULL}, "error argument 1: number out of range"},
      {"Remove", {-9223372036854775807LL}, "ok -9223372036854775807"},
      {"Remove", {3.7}, "ok 3"},
      {"Param", {-1}, "error argument 1: number out of range"},
      {"Param", {4294967296LL}, "error argument 1: number out of range"},
      {"Param", {4294967295LL}, "ok 4294967295"},
      {"Name", {5, true}, "error argument 1: type must be string, but is number"},
      {"ThrowJson", json::array(), "error invalid argument: type must be number, but is string"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(d.Invoke(c.name, c.args)), c.want) << c.name << " " << c.args;
}

// Calls are not serialised: a call that waits does not hold up the next.
TEST(Dispatch, EachCallRunsOnItsOwnTask) {
  std::promise<void> second;
  auto secondDone = second.get_future().share();
  Dispatch d;
  d.Add("Wait", [&](const json&) -> CallResult {
    return ordered_json(secondDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  });
  d.Add("Go", [&](const json&) -> CallResult {
    second.set_value();
    return ordered_json("go");
  });
  std::promise<CallResult> first;
  d.Call("Wait", json::array(), [&](CallResult r) { first.set_value(std::move(r)); });
  d.Call("Go", json::array(), nullptr);
  auto r = first.get_future().get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), ordered_json(true));
  d.Drain();
}

// Switches of one target run in the order they arrived, whatever the tasks'
// timing; other targets and other operations do not wait for them.
TEST(Dispatch, OrderedCallsKeepTheirOrderPerTarget) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mu;
  std::map<std::string, std::vector<bool>> applied;  // target -> states in the order set
  std::vector<std::string> answered;
  Dispatch d;
  d.Add("SetLoudness", [&](const json& a) -> CallResult {
    const std::string target = a[0].get<std::string>() + ":" + a[1].dump();
    // The first switch of bus 0 is slow: everything sent after it overtakes
    // it unless it is held in line.
    std::unique_lock l(mu);
    if (target == "bus:0" && a[2].get<bool>() && applied[target].empty()) {
      l.unlock();
      released.wait_for(std::chrono::seconds(5));
      l.lock();
    }
    applied[target].push_back(a[2].get<bool>());
    return ordered_json();
  });
  d.Add("Levels", [](const json&) -> CallResult { return ordered_json("levels"); });
  d.Ordered("SetLoudness", 2);
  std::promise<void> otherDone, levelsDone;
  auto note = [&](std::string what) {
    return [&, what](CallResult) {
      std::lock_guard l(mu);
      answered.push_back(what);
    };
  };
  d.Call("SetLoudness", {"bus", 0, true}, note("bus:0 on"));
  d.Call("SetLoudness", {"bus", 0, false}, note("bus:0 off"));
  d.Call("SetLoudness", {"bus", 0, true}, note("bus:0 on again"));
  d.Call("SetLoudness", {"ch", 0, true}, [&](CallResult) { otherDone.set_value(); });
  d.Call("Levels", json::array(), [&](CallResult) { levelsDone.set_value(); });
  // Another target and another operation answer while bus 0 is held.
  EXPECT_EQ(otherDone.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(levelsDone.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  d.Drain();
  EXPECT_EQ(applied["bus:0"], (std::vector<bool>{true, false, true}));
  EXPECT_EQ(answered, (std::vector<std::string>{"bus:0 on", "bus:0 off", "bus:0 on again"}));

  // Many quick switches from several threads' worth of tasks: each target
  // ends in the state sent last.
  applied.clear();
  for (int i = 0; i < 400; ++i) d.Call("SetLoudness", {i % 2 ? "ch" : "bus", i % 3, i % 5 == 0}, nullptr);
  d.Drain();
  for (int i = 400 - 6; i < 400; ++i) {
    const std::string target = std::string(i % 2 ? "ch" : "bus") + ":" + std::to_string(i % 3);
    EXPECT_EQ(applied[target].back(), i % 5 == 0) << target;
  }
}

// A record whose only mapping is to plain json: it answers as that json.
struct Unordered {
  int zeta = 0, alpha = 0;
};
void to_json(json& j, const Unordered& u) { j = json{{"zeta", u.zeta}, {"alpha", u.alpha}}; }

// The page reads an answer's keys in the order its record defines (a record
// mapped to ordered_json), as a value, a list or a Result, both as the
// dispatch hands it on and as the transports write it; anything else
// answers exactly its json.
TEST(Dispatch, AnswersKeepTheRecordsKeyOrder) {
  using app::HotkeyStatus;
  Dispatch d;
  d.Bind("Statuses", +[] {
    return std::vector<HotkeyStatus>{{"Ctrl+Alt+KeyM", true, ""}, {"KeyM", false, "invalid"}};
  });
  d.Bind("Status", +[](bool ok) -> base::Result<HotkeyStatus> {
    if (!ok) return base::Error{"suspended"};
    return HotkeyStatus{"Ctrl+Alt+KeyM", false, "taken"};
  });
  d.Bind("Unordered", +[] { return Unordered{1, 2}; });
  d.Add("Json", [](const json&) -> CallResult {
    return ordered_json(json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}});
  });
  struct Case {
    std::string name;
    json args;
    std::string want;
  } cases[] = {
      {"Statuses", json::array(),
       R"([{"keys":"Ctrl+Alt+KeyM","ok":true},{"keys":"KeyM","ok":false,"error":"invalid"}])"},
      {"Status", {true}, R"({"keys":"Ctrl+Alt+KeyM","ok":false,"error":"taken"})"},
      {"Unordered", json::array(), R"({"alpha":2,"zeta":1})"},
      {"Json", json::array(), R"({"alpha":{"a":1,"b":2},"zeta":1})"},
  };
  for (const auto& c : cases) {
    const auto r = d.Invoke(c.name, c.args);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->dump(), c.want) << c.name;
    EXPECT_EQ(app::toPageJson(*r), c.want) << c.name;
  }
  EXPECT_EQ(answer(d.Invoke("Status", {false})), "error suspended");
}

TEST(Dispatch, PageJsonReplacesInvalidText) {
  EXPECT_EQ(app::toPageJson(json("ok\xff")), "\"ok\\ufffd\"");
  EXPECT_EQ(app::toPageJson(json("a\u2028b")), "\"a\\u2028b\"");
}

}  // namespace
