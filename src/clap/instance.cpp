#include "clap/instance.h"

#include "clap/host_context.h"
#include "clap/module.h"
#include "clap/scan.h"

#include <algorithm>

namespace clap {

namespace {

// What a plug-in that stopped answering may still be using is never freed:
// the module stays loaded for the rest of the process.
void leaveToPlugin(std::shared_ptr<Module>&& m) { new std::shared_ptr<Module>(std::move(m)); }

}  // namespace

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
  const auto notResponding = [&] {
    leaveToPlugin(std::move(module));
    return base::errorf("clap: {} is not responding", id);
  };

  // The context comes back as a plain pointer, so that it stays with the
  // plug-in when we stop waiting.
  auto made = gui->call([factory, id] { return HostContext::create(factory, id.c_str()).release(); });
  if (!made) return notResponding();
  if (*made == nullptr) return base::errorf("clap: create failed for {}", id);
  HostContext* const ctx = *made;
  const clap_plugin_t* plugin = ctx->plugin();
  const auto destroy = [&] {
    if (!gui->call([ctx] {
          ctx->destroyPlugin();
          delete ctx;
        })) {
      leaveToPlugin(std::move(module));
    }
  };

  // Activated for every block length from 1 frame, so that short blocks
  // (network loss fill, period changes) are legal; longer ones are split.
  const auto maxBlock = static_cast<std::uint32_t>(std::max(1, maxFrames));
  auto activated = gui->call([plugin, sampleRate, maxBlock] {
    return plugin->activate != nullptr &&
           plugin->activate(plugin, static_cast<double>(sampleRate), 1, maxBlock);
  });
  if (!activated) return notResponding();
  if (!*activated) {
    destroy();
    return base::Error{"clap: activate failed"};
  }
  bool started = false;
  {
    HostContext::AudioRole role;  // no audio thread can reach the plug-in yet
    started = plugin->start_processing != nullptr && plugin->start_processing(plugin);
  }
  if (!started) {
    if (!gui->call([plugin] {
          if (plugin->deactivate != nullptr) plugin->deactivate(plugin);
        })) {
      return notResponding();
    }
    destroy();
    return base::Error{"clap: start_processing failed"};
  }

  std::unique_ptr<Instance> inst(new Instance());
  inst->module_ = std::move(module);
  inst->ctx_.reset(ctx);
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
  // deactivate and destroy are main-thread calls in CLAP. A plug-in that
  // did not answer before, or does not now, keeps its context and module.
  HostContext* const ctx = ctx_.release();
  const clap_plugin_t* const p = plugin_;
  plugin_ = nullptr;
  const bool done = !hung_.load() && GuiThread::get()->call([ctx, p] {
    if (p->deactivate != nullptr) p->deactivate(p);
    ctx->destroyPlugin();
    delete ctx;
  });
  if (done) {
    module_.reset();
  } else {
    leaveToPlugin(std::move(module_));
  }
}

}  // namespace clap
