#include "clap/instance.h"

#include "base/assert_role.h"
#include "clap/host_context.h"
#include "clap/module.h"
#include "clap/scan.h"

#include <algorithm>

namespace clap {

namespace {

// What a plug-in that stopped answering may still be using is never freed:
// the module stays loaded for the rest of the process.
void leaveToPlugin(std::shared_ptr<Module>&& m) { new std::shared_ptr<Module>(std::move(m)); }

// Deactivates and destroys the plug-in, frees its context and releases its
// module, on the GUI thread. Queued behind whatever holds the thread, so it
// never runs while an earlier call of the plug-in is inside it.
void retire(HostContext* ctx, std::shared_ptr<Module> module) {
  GuiThread::get()->callOrQueue([ctx, module = std::move(module)]() mutable {
    const clap_plugin_t* p = ctx->plugin();
    if (p->deactivate != nullptr) p->deactivate(p);
    ctx->destroyPlugin();
    delete ctx;
    module.reset();
  });
}

base::Error busy(const std::string& id) {
  return base::errorf("clap: {} cannot be reached: the plug-in thread is busy", id);
}

base::Error notResponding(const std::string& id) {
  return base::errorf("clap: {} is not responding", id);
}

}  // namespace

base::Result<std::unique_ptr<Instance>> Load(const std::string& path, const std::string& id,
                                             int sampleRate, int maxFrames) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  // Native code is loaded only from the plug-in folders, never from any path
  // a preset or a page call names.
  if (!InSearchFolder(path)) return base::errorf("clap: cannot open {}", path);
  // A module the GUI thread could not open now is no missing file.
  auto opened = Module::open(path);
  switch (opened.outcome) {
    case GuiThread::Outcome::Done:
      break;
    case GuiThread::Outcome::Busy:
      return busy(id);
    case GuiThread::Outcome::TimedOut:
      return notResponding(id);
  }
  std::shared_ptr<Module> module = std::move(opened.module);
  if (!module) return base::errorf("clap: cannot open {}", path);
  const clap_plugin_factory_t* factory = module->factory();
  if (factory == nullptr) return base::errorf("clap: no factory in {}", path);
  auto* gui = GuiThread::get();
  if (gui == nullptr) return base::errorf("clap: create failed for {}", id);

  // Created, probed and activated in one GUI-thread call, so that either all
  // of it ran or none (a busy thread refuses it whole). Activated for every
  // block length from 1 frame, so that short blocks (network loss fill,
  // period changes) are legal; longer ones are split. The context comes back
  // as a plain pointer, so that it stays with the plug-in when we stop
  // waiting.
  enum class Step { CreateFailed, ActivateFailed, Active };
  struct Made {
    Step step = Step::CreateFailed;
    HostContext* ctx = nullptr;
  };
  const auto maxBlock = static_cast<std::uint32_t>(std::max(1, maxFrames));
  auto made = gui->attempt([factory, id, sampleRate, maxBlock] {
    auto ctx = HostContext::create(factory, id.c_str());
    if (!ctx) return Made{};
    Instance::probeGUI(*ctx);
    const clap_plugin_t* p = ctx->plugin();
    if (p->activate == nullptr || !p->activate(p, static_cast<double>(sampleRate), 1, maxBlock)) {
      ctx->destroyPlugin();
      return Made{Step::ActivateFailed};
    }
    return Made{Step::Active, ctx.release()};
  });
  switch (made.outcome) {
    case GuiThread::Outcome::Done:
      break;
    case GuiThread::Outcome::Busy:
      return busy(id);
    case GuiThread::Outcome::TimedOut:
      leaveToPlugin(std::move(module));
      return notResponding(id);
  }
  if (made.value->step == Step::CreateFailed) return base::errorf("clap: create failed for {}", id);
  if (made.value->step == Step::ActivateFailed) return base::Error{"clap: activate failed"};
  HostContext* const ctx = made.value->ctx;
  const clap_plugin_t* plugin = ctx->plugin();

  bool started = false;
  {
    base::RoleScope role(base::ThreadRole::Audio);  // no audio thread can reach the plug-in yet
    started = plugin->start_processing != nullptr && plugin->start_processing(plugin);
  }
  if (!started) {
    retire(ctx, std::move(module));
    return base::Error{"clap: start_processing failed"};
  }

  std::unique_ptr<Instance> inst(new Instance());
  inst->module_ = std::move(module);
  inst->ctx_.reset(ctx);
  inst->plugin_ = plugin;
  inst->id_ = id;
  inst->maxFrames_ = maxBlock;
  inst->active_.store(true, std::memory_order_release);
  return inst;
}

Instance::~Instance() { Close(); }

void Instance::Close() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  if (!active_.exchange(false, std::memory_order_acq_rel)) return;
  closePlatformGUI();
  if (plugin_->stop_processing != nullptr) {
    base::RoleScope role(base::ThreadRole::Audio);  // no audio thread can enter any more
    plugin_->stop_processing(plugin_);
  }
  // deactivate and destroy are main-thread calls in CLAP.
  plugin_ = nullptr;
  retire(ctx_.release(), std::move(module_));
}

base::Error Instance::unanswered(GuiThread::Outcome outcome) const {
  if (outcome == GuiThread::Outcome::TimedOut || hung_.load()) return notResponding(id_);
  return busy(id_);
}

}  // namespace clap
