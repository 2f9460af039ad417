// The application behind the page for end-to-end tests: the real App and its
// operations on the test transport, with a test shell in place of the window.
// Prints the page's address on a line of standard output (the application's
// own lines follow) and runs until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/ops/bindings.h"
#include "app/bridge/dispatch.h"
#include "support/desktop_app.h"
#include "support/test_shell.h"
#include "support/test_transport.h"

int main() {
  app::DesktopApp a;
  app::TestShell shell;
  app::Dispatch calls;
  app::BindOperations(calls, a);
  // Operations only the tests use: an answer, an error, the window state and
  // whether the page asked the shell to quit.
  calls.Add("Echo", [](const nlohmann::json& args) -> app::CallResult { return nlohmann::ordered_json(args); });
  calls.Add("Fail", [](const nlohmann::json&) -> app::CallResult { return base::Error{"bus 3 not found"}; });
  calls.Add("WindowState", [&shell](const nlohmann::json&) -> app::CallResult {
    auto w = shell.window();
    return nlohmann::ordered_json{{"visible", w.visible}, {"size", {w.size.w, w.size.h}}, {"onTop", w.onTop}};
  });
  calls.Add("QuitRequested", [&shell](const nlohmann::json&) -> app::CallResult {
    return nlohmann::ordered_json(shell.quitRequested());
  });
  // Dialog answers, queued before the page action that shows the dialog:
  // QueueFileAnswer(path) answers the next file dialog ("" cancels),
  // QueueAskAnswer(yes) the next question; empty queues cancel and say no.
  // FileDialogs lists the file dialogs shown so far.
  calls.Add("QueueFileAnswer", [&shell](const nlohmann::json& args) -> app::CallResult {
    shell.queueFileAnswer(args.is_array() && !args.empty() ? args[0].get<std::string>() : "");
    return nlohmann::ordered_json();
  });
  calls.Add("QueueAskAnswer", [&shell](const nlohmann::json& args) -> app::CallResult {
    shell.queueAskAnswer(args.is_array() && !args.empty() && args[0].get<bool>());
    return nlohmann::ordered_json();
  });
  calls.Add("FileDialogs", [&shell](const nlohmann::json&) -> app::CallResult {
    auto out = nlohmann::ordered_json::array();
    for (const auto& d : shell.dialogs()) {
      out.push_back({{"title", d.title}, {"filterName", d.filterName}, {"filterPattern", d.filterPattern},
                     {"defaultName", d.defaultName}});
    }
    return out;
  });

  auto t = app::TestTransport::Start(calls);
  if (!t.ok()) {
    std::fprintf(stderr, "Error: %s\n", t.error().text.c_str());
    return 1;
  }
  auto transport = std::move(t).value();
  transport->setQuitHook([&shell] { shell.Quit(); });
  shell.setEmitSink([&](const std::string& name, const nlohmann::json& payload) { transport->Emit(name, payload); });
  std::printf("%s\n", transport->pageUrl().c_str());
  std::fflush(stdout);
  std::thread startup([&] { a.OnStartup(&shell); });

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  startup.join();
  a.OnShutdown(&shell);
  transport.reset();
  calls.Drain();
  return 0;
}
