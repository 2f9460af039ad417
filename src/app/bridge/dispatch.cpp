#include "app/bridge/dispatch.h"

#include <algorithm>
#include <exception>

#include "base/json_parse.h"

namespace app {

std::string plainJsonText(const nlohmann::json::exception& e) {
  const std::string_view w = e.what();
  const auto end = w.starts_with("[json.exception.") ? w.find("] ") : std::string_view::npos;
  return std::string(end == std::string_view::npos ? w : w.substr(end + 2));
}

base::Result<nlohmann::json> readPageMessage(std::string_view text) {
  try {
    return base::parseJson(text);
  } catch (const base::JsonBoundsError& e) {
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
  if (it == ops_.end()) return nlohmann::json();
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

void Dispatch::Call(std::string name, nlohmann::json args, Done done) {
  // A task per call: operations may wait for seconds (measurements, dialogs)
  // and must not hold up each other.
  tasks_.Run([this, name = std::move(name), args = std::move(args), done = std::move(done)]() mutable {
    auto r = Invoke(name, args);
    if (done) done(std::move(r));
  });
}

void Dispatch::Drain() { tasks_.Drain(); }

}  // namespace app
