// Errors as values. An Error carries the user-visible text exactly as the
// program reports it; Result<T> is a value or an Error.
//
// Thread contract: plain values, no shared state. Never used on audio threads
// (building an Error allocates).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

// Error with a formatted text: errorf("channel {} not found", id).
template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error{fmt::format(f, std::forward<Args>(args)...)};
}

// "%w": prefix followed by the cause's own text, e.g. wrap("audio context: ", e).
inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string t(prefix);
  t += cause.text;
  return Error{std::move(t)};
}

// "<what> <path>: <reason>" for a failed system call on a file (err is errno).
Error fileError(std::string_view what, const std::string& path, int err);

// "%q": the text in double quotes with backslash escapes for quotes,
// backslashes, control characters and bytes that are not valid UTF-8.
std::string quote(std::string_view s);

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  // The value, or `fallback` when this is an error.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT

  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

}  // namespace base
