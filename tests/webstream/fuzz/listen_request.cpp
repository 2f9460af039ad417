// Request targets and Cookie headers from outside reach the listening
// server's path reading, access check and escaping: none may crash or hang,
// and a code written into the cookie must read back unchanged.
#include "base/url.h"
#include "webstream/routes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields separated by newlines: target, Cookie header, access code.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view f[3];
  for (auto& v : f) {
    const auto nl = in.find('\n');
    v = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  const auto t = base::splitTarget(f[0]);
  const std::string path = base::pathUnescape(t.path).value_or(std::string(t.path));
  const webstream::Route r = webstream::route(path);
  (void)webstream::htmlEscape(r.asset);
  const std::string k = base::queryValue(t.query, "k").value_or("");
  const std::string cookie = webstream::cookieValue(f[1], "sovk");
  (void)webstream::codeMatches(f[2], k);
  (void)webstream::codeMatches(f[2], cookie);
  const std::string set = webstream::codeCookie(f[2]);
  if (webstream::headerText(set) != set) std::abort();  // nothing a header cannot carry
  if (webstream::cookieValue(set.substr(0, set.find(';')), "sovk") != f[2]) std::abort();
  return 0;
}
