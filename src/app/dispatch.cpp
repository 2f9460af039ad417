#include "app/dispatch.h"

#include <exception>
#include <thread>

#include "base/rt.h"

namespace app {

Dispatch::~Dispatch() { Drain(); }

void Dispatch::Add(std::string name, Op op) { ops_[std::move(name)] = std::move(op); }

CallResult Dispatch::Invoke(const std::string& name, const nlohmann::json& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return nlohmann::json();
  static const nlohmann::json kNoArgs = nlohmann::json::array();
  try {
    return it->second(args.is_array() ? args : kNoArgs);
  } catch (const nlohmann::json::exception& e) {
    return base::Error{std::string("invalid argument: ") + e.what()};
  } catch (const std::exception& e) {
    return base::Error{e.what()};
  } catch (...) {
    return base::Error{"unexpected failure"};
  }
}

void Dispatch::Call(std::string name, nlohmann::json args, Done done) {
  {
    std::lock_guard l(mu_);
    ++running_;
  }
  // A task per call: operations may wait for seconds (measurements, dialogs)
  // and must not hold up each other.
  std::thread([this, name = std::move(name), args = std::move(args), done = std::move(done)]() mutable {
    base::setThreadRole(base::ThreadRole::Control);
    auto r = Invoke(name, args);
    if (done) {
      try {
        done(std::move(r));
      } catch (...) {
        // The transport has gone; nothing is waiting for the answer.
      }
    }
    std::lock_guard l(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void Dispatch::Drain() {
  std::unique_lock l(mu_);
  idle_.wait(l, [&] { return running_ == 0; });
}

}  // namespace app
