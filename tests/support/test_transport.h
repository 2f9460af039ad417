// The page's bridge over HTTP and WebSocket on 127.0.0.1, so the real page
// can run in a browser against the real application in end-to-end tests.
//
//   GET /index.html, /app.js, /app.css   the embedded page
//   GET /bridge?token=T  (WebSocket)     calls and events as JSON text:
//     page -> app  {"id": n, "method": "Name", "args": [...]}
//                  {"quit": true}   the page ends the program (the shell's quit)
//     app -> page  {"id": n, "result": value} or {"id": n, "error": "text"}
//                  {"event": "name", "data": payload}
// The token is random per start; the Host header must name this address
// and a browser's Origin must be this server, so other local pages cannot
// reach the application.
//
// Threads: Emit from any thread, never waits. Calls run on their own tasks
// through the dispatch table.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge/dispatch.h"
#include "base/http_server.h"
#include "base/result.h"

namespace app {

class TestTransport {
 public:
  static base::Result<std::unique_ptr<TestTransport>> Start(Dispatch& d);
  ~TestTransport();

  std::uint16_t port() const { return server_->port(); }
  const std::string& token() const { return token_; }
  // The address a browser opens: http://127.0.0.1:<port>/index.html?token=<token>
  std::string pageUrl() const;

  void Emit(const std::string& name, const nlohmann::json& payload);
  // What the page's quit does; set before the page is opened.
  void setQuitHook(std::function<void()> quit) { quit_ = std::move(quit); }

 private:
  explicit TestTransport(Dispatch& d);
  void handle(const std::shared_ptr<base::http::Exchange>& ex);
  void onMessage(const std::weak_ptr<base::http::WebSocket>& ws, const std::string& text);

  Dispatch& dispatch_;
  std::function<void()> quit_;
  std::string token_;
  std::unique_ptr<base::http::Server> server_;
  std::mutex mu_;
  std::vector<std::shared_ptr<base::http::WebSocket>> pages_;  // open pages, guarded by mu_
};

}  // namespace app
