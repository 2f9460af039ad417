// The listening server's settings as the page reads and writes them; stored
// in network.json as webPort and webCode.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_fields.h"

namespace app {

struct WebSettings {
  std::int64_t port = 0;
  std::string code;
};

template <base::JsonValue J>
void to_json(J& j, const WebSettings& s) {
  j = J{{"port", s.port}, {"code", s.code}};
}

template <base::JsonValue J>
void from_json(const J& j, WebSettings& s) {
  const auto& o = base::recordObject(j);
  base::readField(o, "port", s.port);
  base::readField(o, "code", s.code);
}

}  // namespace app
