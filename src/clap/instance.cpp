#include "clap/instance.h"

#include "clap/gui_thread.h"
#include "clap/host_context.h"
#include "clap/module.h"
#include "clap/scan.h"

#include <algorithm>

namespace clap {

base::Result<std::unique_ptr<Instance>> Load(const std::string& path, const std::string& id,
                                             int sampleRate, int maxFrames) {
  // Native code is loaded only from the plug-in folders, never from any path
  // a preset or a page call names.
  std::shared_ptr<Module> module = InSearchFolder(path) ? Module::open(path) : nullptr;
  if (!module) return base::errorf("clap: cannot open {}", path);
  const clap_plugin_factory_t* factory = module->factory();
  if (factory == nullptr) return base::errorf("clap: no factory in {}", path);
  auto* gui = GuiThread::get();
  if (gui == nullptr) return base::errorf("clap: create failed for {}", id);

  std::unique_ptr<HostContext> ctx;
  gui->call([&] { ctx = HostContext::create(factory, id.c_str()); });
  if (!ctx) return base::errorf("clap: create failed for {}", id);
  const clap_plugin_t* plugin = ctx->plugin();
  auto destroy = [&] {
    gui->call([&] {
      ctx->destroyPlugin();
      ctx.reset();
    });
  };

  // Activated for every block length from 1 frame, so that short blocks
  // (network loss fill, period changes) are legal; longer ones are split.
  const auto maxBlock = static_cast<std::uint32_t>(std::max(1, maxFrames));
  bool activated = false;
  gui->call([&] {
    activated = plugin->activate != nullptr &&
                plugin->activate(plugin, static_cast<double>(sampleRate), 1, maxBlock);
  });
  if (!activated) {
    destroy();
    return base::Error{"clap: activate failed"};
  }
  bool started = false;
  {
    HostContext::AudioRole role;  // no audio thread can reach the plug-in yet
    started = plugin->start_processing != nullptr && plugin->start_processing(plugin);
  }
  if (!started) {
    gui->call([&] {
      if (plugin->deactivate != nullptr) plugin->deactivate(plugin);
    });
    destroy();
    return base::Error{"clap: start_processing failed"};
  }

  std::unique_ptr<Instance> inst(new Instance());
  inst->module_ = std::move(module);
  inst->ctx_ = std::move(ctx);
  inst->plugin_ = plugin;
  inst->maxFrames_ = maxBlock;
  inst->active_.store(true, std::memory_order_release);
  inst->probeGUI();
  return inst;
}

Instance::~Instance() { Close(); }

void Instance::Close() {
  if (!active_.exchange(false, std::memory_order_acq_rel)) return;
  closePlatformGUI();
  if (plugin_->stop_processing != nullptr) {
    HostContext::AudioRole role;  // no audio thread can enter any more
    plugin_->stop_processing(plugin_);
  }
  // deactivate and destroy are main-thread calls in CLAP.
  GuiThread::get()->call([&] {
    if (plugin_->deactivate != nullptr) plugin_->deactivate(plugin_);
    ctx_->destroyPlugin();
    ctx_.reset();
  });
  plugin_ = nullptr;
  module_.reset();
}

}  // namespace clap
