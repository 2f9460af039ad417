// Application capture and system output routing: the page's application
// list, the support probe, routing the system's sound through the virtual
// cable and the quit question that offers to route it back.
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/settings/config_dir.h"
#include "app/settings/sys_out.h"
#include "app/desktop/tray_texts.h"
#include "base/ascii.h"
#include "engine/context.h"
#include "engine/server_modules.h"

namespace app {

namespace {

// How the cable's two ends are named on this platform.
constexpr char kCableInput[] = "CABLE Input";
constexpr char kCableOutput[] = "CABLE Output";
constexpr char kCableSink[] = "sorvanex_cable";
constexpr char kCableSource[] = "sorvanex_cable_output";

// The server's name of the first output whose name contains `part` in any
// letter case; empty for none.
std::string outputNamed(engine::Context& ac, const std::string& part) {
  auto sinks = ac.devices(engine::DeviceType::Playback);
  if (!sinks) return {};
  for (const auto& s : *sinks) {
    if (base::asciiLower(s.name).find(base::asciiLower(part)) != std::string::npos) return s.id.name();
  }
  return {};
}

bool inputNamed(engine::Context& ac, const std::string& part) {
  auto ins = ac.devices(engine::DeviceType::Capture);
  if (!ins) return false;
  return std::any_of(ins->begin(), ins->end(),
                     [&](const auto& d) { return base::asciiLower(d.name).find(base::asciiLower(part)) != std::string::npos; });
}

// Remembers the default output unless it is one of ours (so an earlier
// remembered output stays).
void rememberSysOut(engine::Context& ac) {
  const std::string name = ac.defaultOutputName();
  if (name.empty() || isSOVOut(name)) return;
  saveSysOut({name, engine::defaultSinkName(ac)});
}

}  // namespace

std::filesystem::path App::cableHandOverFile() { return configFile("cable.json"); }

std::vector<engine::SCKApp> App::ListSCKApps() {
  auto ac = audioContext();
  if (!ac) return {};
  return engine::SCKApps(*ac);
}

bool App::SCKSupported() { return engine::SCKSupported(); }

std::string App::RouteSystemAudio() {
  auto ac = audioContext();
  if (!ac) return {};
  rememberSysOut(*ac);
  // The cable: a null sink and a recording end on its monitor, made when
  // the system has none and removed again at shut-down.
  const auto load = [&](const std::string& module, const std::string& args) {
    auto m = engine::loadServerModule(*ac, module, args);
    if (m) cable_.add({*m, module, args});
    return m.ok();
  };
  std::string sink = outputNamed(*ac, kCableInput);
  if (sink.empty()) {
    if (!load("module-null-sink", std::string("sink_name=") + kCableSink + " sink_properties=\"device.description='" +
                                      kCableInput + "'\"")) {
      return {};
    }
    sink = kCableSink;
  }
  if (!inputNamed(*ac, kCableOutput) &&
      !load("module-remap-source", "master=" + sink + ".monitor source_name=" + kCableSource +
                                       " source_properties=\"device.description='" + kCableOutput + "'\"")) {
    return {};
  }
  if (!ac->setDefaultOutput(kCableInput)) return {};
  auto ins = ac->InputDevices();
  if (!ins) return {};
  for (const auto& d : *ins) {
    if (!d.isLoopback && d.name.find(kCableOutput) != std::string::npos) return d.id;
  }
  return {};
}

void App::QuitApp() {
  Shell* sh = shellContext();
  if (!sh) return;
  const SysOut mem = loadSysOut();
  auto ac = audioContext();
  if (!mem.previous.empty() && ac && isSOVOut(ac->defaultOutputName())) {
    const SysOutText& t = sysOutText(loadTrayLang());
    sh->Show();
    auto answer = sh->AskButtons({std::string(t.title), sysOutMessage(t, mem.previous),
                                  {std::string(t.yes), std::string(t.no)}});
    // A box that could not be shown changes nothing; one closed without a
    // button keeps the memory for a later quit.
    if (answer && !answer->empty()) {
      if (*answer == t.yes || base::asciiLower(*answer) == "yes") {
        // The server's name first: several outputs may share a description.
        const bool byName = !mem.sink.empty() && engine::setDefaultSinkName(*ac, mem.sink).ok();
        if (!byName) (void)ac->setDefaultOutput(mem.previous);
      } else {
        // Kept as the default output: the cable outlives the program.
        cable_.keep(cableHandOverFile());
      }
      saveSysOut({});
    }
  }
  sh->Quit();
}

}  // namespace app
