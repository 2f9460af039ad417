// The page's call-by-name table: operation name -> JSON positional arguments
// -> JSON result or error text. Every transport (the web view's bridge, the
// test transport) serves calls through one table.
//
// Registering an operation is one line:
//   d.Bind("ShowMixer", app, &App::ShowMixer);
//   d.Bind("GetCurrentVersion", &App::GetCurrentVersion);
// Arguments convert from JSON by their C++ types (a missing or null argument
// is the type's empty value); an integer argument outside its type's range
// answers "argument N: number out of range", one of the wrong kind
// "argument N: <what was expected>". Results convert to JSON: void and
// Result<void> answer null, Result<T> answers the value or rejects with the
// error's text. An exception ends only its own call, with a plain text.
// Answers keep the key order of records mapped to nlohmann::ordered_json (the
// page and its tests read the keys in the record's order); a value mapped to
// plain json only answers as that json.
//
// Threads: Add, Bind and Ordered before the first call (the tables are not
// locked). Invoke runs on the caller's thread; Call runs each call on a task
// of its own and may be called from any thread, except that calls of an
// ordered operation for one target run one after another, in the order Call
// received them. Unknown names answer null.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>
#include <utility>

#include "base/json_fields.h"
#include "base/result.h"
#include "base/task_pool.h"

namespace app {

using CallResult = base::Result<nlohmann::ordered_json>;

// JSON text for the page, keys in the value's own order; invalid UTF-8 in
// texts is replaced, never thrown.
inline std::string toPageJson(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// A positional argument the operation cannot take; its text is the answer.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// nlohmann's text without its "[json.exception.<kind>.<n>] " prefix.
std::string plainJsonText(const nlohmann::json::exception& e);

// A message of the page as its transports receive it (JSON text), read
// within the bounds of base::parseJson, so that no message, however deep,
// reaches anything that copies it: the message, or "message is not valid
// JSON" or what bound it passes ("message nests deeper than 128 levels").
base::Result<nlohmann::json> readPageMessage(std::string_view text);

class Dispatch {
 public:
  using Op = std::function<CallResult(const nlohmann::json& args)>;
  using Done = std::function<void(CallResult)>;

  Dispatch() = default;
  ~Dispatch();  // waits for running calls
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  void Add(std::string name, Op op);

  // Calls of `name` whose first `targetArgs` arguments are equal set one
  // state of one target (SetLoudness "bus", 0, on): they run in the order
  // they arrived, so the last one sent is the state left standing. Calls
  // for other targets do not wait for them.
  void Ordered(const std::string& name, std::size_t targetArgs);

  template <class R, class... A>
  void Bind(std::string name, R (*fn)(A...)) {
    Add(std::move(name), [fn](const nlohmann::json& args) {
      return invokeTyped<R, A...>(args, [fn](A... a) -> R { return fn(std::forward<A>(a)...); });
    });
  }
  template <class C, class R, class... A>
  void Bind(std::string name, C& obj, R (C::*fn)(A...)) {
    Add(std::move(name), [&obj, fn](const nlohmann::json& args) {
      return invokeTyped<R, A...>(args, [&obj, fn](A... a) -> R { return (obj.*fn)(std::forward<A>(a)...); });
    });
  }
  template <class C, class R, class... A>
  void Bind(std::string name, C& obj, R (C::*fn)(A...) const) {
    Add(std::move(name), [&obj, fn](const nlohmann::json& args) {
      return invokeTyped<R, A...>(args, [&obj, fn](A... a) -> R { return (obj.*fn)(std::forward<A>(a)...); });
    });
  }

  bool has(std::string_view name) const { return ops_.find(std::string(name)) != ops_.end(); }
  // Every registered name, sorted.
  std::vector<std::string> names() const;

  // Runs the operation on this thread. `args` is the list of positional
  // arguments (anything else counts as no arguments).
  CallResult Invoke(const std::string& name, const nlohmann::json& args) const;

  // Runs the operation on a task of its own and hands the result to `done`
  // on that task. Only calls of an ordered operation for one target wait
  // for each other (Ordered).
  void Call(std::string name, nlohmann::json args, Done done);

  // Waits until no call started by Call is running.
  void Drain();
  // The same for at most `limit`; false when a call still runs.
  bool Drain(std::chrono::milliseconds limit);

 private:
  template <class T, class V = std::remove_cvref_t<T>>
  static V arg(const nlohmann::json& args, std::size_t i) {
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return V{};
    const auto& v = args[i];
    const std::string at = "argument " + std::to_string(i + 1) + ": ";
    try {
      if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
        if (!v.is_number()) throw ArgumentError(at + "a number was expected");
        // Checked in 64 bits (and before any conversion of a double).
        const std::int64_t n = base::intValue(v);
        bool outside = false;
        if constexpr (std::is_unsigned_v<V>) {
          outside = n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<V>::max();
        } else {
          outside = n < std::numeric_limits<V>::min() || n > std::numeric_limits<V>::max();
        }
        if (outside) throw ArgumentError(at + "number out of range");
        return static_cast<V>(n);
      } else {
        return v.get<V>();
      }
    } catch (const nlohmann::json::out_of_range&) {
      throw ArgumentError(at + "number out of range");
    } catch (const nlohmann::json::exception& e) {
      throw ArgumentError(at + plainJsonText(e));
    }
  }

  // The record's own ordered mapping where it has one, else its json.
  template <class T>
  static nlohmann::ordered_json answer(T&& v) {
    if constexpr (std::is_constructible_v<nlohmann::ordered_json, T>) {
      return nlohmann::ordered_json(std::forward<T>(v));
    } else {
      return nlohmann::json(std::forward<T>(v));
    }
  }

  template <class R>
  static CallResult toJson(R&& r) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, base::Result<void>>) {
      if (!r.ok()) return r.error();
      return nlohmann::ordered_json();
    } else if constexpr (requires { r.ok(); r.error(); r.value(); }) {
      if (!r.ok()) return r.error();
      return answer(std::move(r).value());
    } else {
      return answer(std::forward<R>(r));
    }
  }

  template <class R, class... A, class F, std::size_t... I>
  static CallResult callWith(const nlohmann::json& args, F& f, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      f(arg<A>(args, I)...);
      return nlohmann::ordered_json();
    } else {
      return toJson(f(arg<A>(args, I)...));
    }
  }

  template <class R, class... A, class F>
  static CallResult invokeTyped(const nlohmann::json& args, F f) {
    return callWith<R, A...>(args, f, std::index_sequence_for<A...>{});
  }

  struct Queued {
    std::string name;
    nlohmann::json args;
    Done done;
  };
  // Runs `first`, then every call queued behind it under `lane`, in order.
  void runLane(const std::string& lane, Queued first);

  std::unordered_map<std::string, Op> ops_;
  std::unordered_map<std::string, std::size_t> ordered_;  // name -> target arguments
  std::mutex lanesMu_;
  // Ordered calls waiting behind the running one, by operation and target;
  // a lane exists while one of its calls runs.
  std::unordered_map<std::string, std::deque<Queued>> lanes_;
  base::TaskPool tasks_;
};

}  // namespace app
