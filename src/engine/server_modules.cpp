/*
 * Each function runs its server call inside Context::withServer, which hands a lambda the
 * pulse::Context. Answers leave through a captured local. Only setDefaultSinkName and
 * unloadServerModule return withServer's own result.
 */
#include "engine/server_modules.h"

#include "platform/pulse/modules.h"

namespace engine {

std::string defaultSinkName(Context& ac) {
  std::string name;
  (void)ac.withServer([&](pulse::Context& c) -> base::Result<> {
    auto r = c.defaultSink();
    if (!r) return r.error();
    name = *r;
    return {};
  });
  return name;
}

base::Result<> setDefaultSinkName(Context& ac, const std::string& name) {
  return ac.withServer([&](pulse::Context& c) { return c.setDefaultSink(name); });
}

base::Result<std::uint32_t> loadServerModule(Context& ac, const std::string& module, const std::string& args) {
  // This preset error is what the caller gets if the lambda never runs. The lambda always returns
  // success, so withServer's result carries nothing and is ignored.
  base::Result<std::uint32_t> index = base::Error{"audio context closed"};
  (void)ac.withServer([&](pulse::Context& c) -> base::Result<> {
    index = pulse::loadModule(c, module, args);
    return {};
  });
  return index;
}

base::Result<> unloadServerModule(Context& ac, std::uint32_t index) {
  return ac.withServer([&](pulse::Context& c) { return pulse::unloadModule(c, index); });
}

base::Result<ServerModule> serverModule(Context& ac, std::uint32_t index) {
  base::Result<ServerModule> info = base::Error{"audio context closed"};
  (void)ac.withServer([&](pulse::Context& c) -> base::Result<> {
    // Both outcomes are copied into `info`, so a server error reaches the caller even though the
    // lambda itself reports success.
    auto m = pulse::moduleInfo(c, index);
    if (m) {
      info = ServerModule{std::move(m->name), std::move(m->args)};
    } else {
      info = m.error();
    }
    return {};
  });
  return info;
}

}  // namespace engine
