// Messages of the page as both transports read them: any text gives the
// message or its refusal, never a crash, and a message read gets its call
// answered, whatever its arguments hold (an operation taking a record, one
// taking numbers, an unknown one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bridge/dispatch.h"
#include "engine/config.h"

namespace {

std::int64_t add(std::int64_t a, int b) { return a + b; }
std::string channelName(engine::ChannelConfig c) { return c.name; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static app::Dispatch d;
  static const bool bound = [] {
    d.Add("Echo", [](const nlohmann::json& a) -> app::CallResult { return nlohmann::ordered_json(a); });
    d.Bind("Add", &add);
    d.Bind("ChannelName", &channelName);
    return true;
  }();
  (void)bound;
  const auto msg = app::readPageMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!msg || !msg->is_object()) return 0;
  const auto method = msg->find("method");
  if (method == msg->end() || !method->is_string()) return 0;
  const auto r = d.Invoke(method->get<std::string>(), msg->value("args", nlohmann::json::array()));
  if (r.ok()) (void)app::toPageJson(r.value());
  return 0;
}
