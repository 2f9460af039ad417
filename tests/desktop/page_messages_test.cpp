// Messages posted by a script in the real web view, straight to the bridge
// as the page's own script would post them. Hostile ones, whatever operation
// they name, are refused with their reason (the promise rejects) before
// anything copies them, and the bridge answers the next call; answers arrive
// as the text the page parses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/dispatch.h"
#include "app/desktop/hotkeys.h"
#include "platform/desktop/gtk_shell.h"
#include "support/hostile_json.h"
#include "support/page_script.h"

namespace {

using nlohmann::json;

// Posts every text of `texts` and hands what each promise settled with
// ({"error": text} or {"answer": value}) to the operation "Report".
constexpr const char* kPostAll = R"(
(async (texts) => {
  const handler = window.webkit.messageHandlers.sov;
  const out = [];
  for (const t of texts) {
    try {
      out.push({answer: await handler.postMessage(t)});
    } catch (e) {
      out.push({error: typeof e?.message === 'string' ? e.message : String(e)});
    }
  }
  await handler.postMessage(JSON.stringify({method: 'Report', args: [out]}));
}))";

// Posts every text of `texts` from the real page to the bridge, which serves
// them through `d`, and answers what their promises settled with; none when
// the bridge no longer answered.
std::optional<json> postFromPage(app::Dispatch& d, const json& texts) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json> report;
  d.Add("Report", [&](const json& a) -> app::CallResult {
    std::lock_guard lk(mu);
    report = a.at(0);
    cv.notify_all();
    return nlohmann::ordered_json();
  });
  desktop::ShellHooks hooks;
  hooks.call = [&](std::string m, json a, app::Dispatch::Done done) { d.Call(std::move(m), std::move(a), std::move(done)); };
  std::thread waiter;
  hooks.onDomReady = [&](app::Shell* shell) {
    testsupport::evaluateInPage(std::string(kPostAll) + "(" + app::toPageJson(texts) + ");");
    waiter = std::thread([&, shell] {
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::seconds(60), [&] { return report.has_value(); });
      shell->Quit();
    });
  };
  const auto profile = std::filesystem::temp_directory_path() / ("sorv-page-messages-" + std::to_string(getpid()));
  desktop::ShellOptions opts;
  opts.profileDir = profile.string();
  desktop::GtkShell shell(opts, hooks);
  EXPECT_TRUE(shell.Run());
  if (waiter.joinable()) waiter.join();
  d.Drain();
  std::filesystem::remove_all(profile);
  std::lock_guard lk(mu);
  return report;
}

TEST(PageMessages, HostileMessagesAreRefusedAndTheBridgeAnswersOn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
  json texts = json::array();
  std::vector<std::string> want;
  for (const auto& h : testsupport::hostileJson()) {
    for (const char* method : {"Echo", "Nope"}) {
      texts.push_back(std::string(R"({"method":")") + method + R"(","args":[)" + h.text + "]}");
      want.push_back("message " + h.problem);
    }
  }
  app::Dispatch d;
  d.Add("Echo", [](const json& a) -> app::CallResult { return nlohmann::ordered_json(a); });
  const auto report = postFromPage(d, texts);

  ASSERT_TRUE(report) << "the bridge no longer answered";
  ASSERT_EQ(report->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*report)[i], (json{{"error", want[i]}})) << testsupport::hostileJson()[i / 2].what;
  }
}

// An answer crosses as the text the page parses, a record's keys in the
// order the record defines.
TEST(PageMessages, AnswersKeepTheRecordsKeyOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/testenv.sh)";
  app::Dispatch d;
  d.Bind("Statuses", +[] {
    return std::vector<app::HotkeyStatus>{{"Ctrl+Alt+KeyM", true, ""}, {"KeyM", false, "invalid"}};
  });
  const auto report = postFromPage(d, json::array({R"({"method":"Statuses","args":[]})"}));

  ASSERT_TRUE(report) << "the bridge no longer answered";
  EXPECT_EQ(*report, json::array({{{"answer", R"([{"keys":"Ctrl+Alt+KeyM","ok":true},)"
                                               R"({"keys":"KeyM","ok":false,"error":"invalid"}])"}}}));
}

}  // namespace
