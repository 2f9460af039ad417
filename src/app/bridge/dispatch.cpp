/*
 * Runs named operations either on the caller's thread (Invoke) or on pool tasks (Call), and turns
 * any exception into that call's error text. Ordered operations get one lane per name and target.
 * The lane's first call runs on a task, and that task then runs, in order, the calls queued behind
 * it.
 */
#include "app/bridge/dispatch.h"

#include <algorithm>
#include <exception>

#include "base/json_parse.h"

namespace app {

// Example: "[json.exception.type_error.302] type must be number" gives "type must be number". Text
// without that prefix, or without "] ", is returned whole.
std::string plainJsonText(const nlohmann::json::exception& e) {
  const std::string_view w = e.what();
  const auto end = w.starts_with("[json.exception.") ? w.find("] ") : std::string_view::npos;
  return std::string(end == std::string_view::npos ? w : w.substr(end + 2));
}

base::Result<nlohmann::json> readPageMessage(std::string_view text) {
  try {
    return base::parseJson(text);
  } catch (const base::JsonBoundsError& e) {
    // Bound errors keep their own wording after "message "; every other nlohmann error gets one
    // fixed text.
    return base::Error{std::string("message ") + e.what()};
  } catch (const nlohmann::json::exception&) {
    return base::Error{"message is not valid JSON"};
  }
}

Dispatch::~Dispatch() = default;

std::vector<std::string> Dispatch::names() const {
  std::vector<std::string> out;
  out.reserve(ops_.size());
  for (const auto& [name, op] : ops_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

void Dispatch::Add(std::string name, Op op) { ops_[std::move(name)] = std::move(op); }

CallResult Dispatch::Invoke(const std::string& name, const nlohmann::json& args) const {
  auto it = ops_.find(name);
  // An unknown name answers null, not an error.
  if (it == ops_.end()) return nlohmann::ordered_json();
  static const nlohmann::json kNoArgs = nlohmann::json::array();
  try {
    return it->second(args.is_array() ? args : kNoArgs);
  } catch (const ArgumentError& e) {
    return base::Error{e.what()};
  } catch (const nlohmann::json::exception& e) {
    return base::Error{"invalid argument: " + plainJsonText(e)};
  } catch (const std::exception& e) {
    return base::Error{e.what()};
  } catch (...) {
    return base::Error{"unexpected failure"};
  }
}

void Dispatch::Ordered(const std::string& name, std::size_t targetArgs) { ordered_[name] = targetArgs; }

void Dispatch::Call(std::string name, nlohmann::json args, Done done) {
  const auto o = ordered_.find(name);
  if (o == ordered_.end()) {
    // A task per call: operations may wait for seconds (measurements,
    // dialogs) and must not hold up each other.
    tasks_.Run([this, name = std::move(name), args = std::move(args), done = std::move(done)]() mutable {
      auto r = Invoke(name, args);
      if (done) done(std::move(r));
    });
    return;
  }
  // Two tasks would run two quick switches of one target in either order
  // (the engine kept whichever landed last): one lane per target instead.
  auto target = nlohmann::json::array();
  // The lane key is the name plus the first targetArgs arguments: SetLoudness("bus", 0, on) with 2
  // gives "SetLoudness\n["bus",0]".
  for (std::size_t i = 0; args.is_array() && i < o->second && i < args.size(); ++i) target.push_back(args[i]);
  std::string lane = name + '\n' + toPageJson(target);
  {
    std::lock_guard l(lanesMu_);
    // A new entry means no call of this lane is running, so this call starts a task.
    auto [it, idle] = lanes_.try_emplace(lane);
    if (!idle) {
      it->second.push_back({std::move(name), std::move(args), std::move(done)});
      return;
    }
  }
  tasks_.Run([this, lane = std::move(lane), first = Queued{std::move(name), std::move(args), std::move(done)}]() mutable {
    runLane(lane, std::move(first));
  });
}

void Dispatch::runLane(const std::string& lane, Queued next) {
  for (;;) {
    auto r = Invoke(next.name, next.args);
    if (next.done) next.done(std::move(r));
    // Checking and erasing under the same lock Call uses keeps a call from being queued into a
    // lane whose task has already ended.
    std::lock_guard l(lanesMu_);
    auto it = lanes_.find(lane);
    if (it->second.empty()) {
      lanes_.erase(it);
      return;
    }
    next = std::move(it->second.front());
    it->second.pop_front();
  }
}

void Dispatch::Drain() { tasks_.Drain(); }

bool Dispatch::Drain(std::chrono::milliseconds limit) { return tasks_.Drain(limit); }

}  // namespace app
