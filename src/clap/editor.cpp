// Plug-in editors: CLAP's "x11" API embedded in a top-level window of ours.
// Every window and plug-in GUI call lives on the GUI thread.
#include "base/assert_role.h"
#include "clap/gui_thread.h"
#include "clap/host_context.h"
#include "clap/instance.h"

namespace clap {

namespace {

const clap_plugin_gui_t* guiExt(const HostContext& ctx) {
  const auto* g = ctx.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
  return g != nullptr && g->is_api_supported != nullptr && g->create != nullptr &&
                 g->destroy != nullptr && g->set_parent != nullptr
             ? g
             : nullptr;
}

// GUI thread: the plug-in GUI exists exactly while the window does.
void closeEditor(HostContext& ctx) {
  if (!ctx.editor) return;
  auto window = std::move(ctx.editor);
  if (const auto* g = guiExt(ctx)) {
    if (g->hide != nullptr) g->hide(ctx.plugin());
    g->destroy(ctx.plugin());
  }
  window.reset();
}

// GUI thread.
void openEditor(HostContext& ctx, std::string_view title) {
  if (ctx.editor) {
    ctx.editor->raise();
    return;
  }
  const clap_plugin_t* p = ctx.plugin();
  const auto* g = guiExt(ctx);
  if (g == nullptr || !g->is_api_supported(p, CLAP_WINDOW_API_X11, false)) return;
  if (!g->create(p, CLAP_WINDOW_API_X11, false)) return;
  std::uint32_t w = 640, h = 480;
  if (g->get_size != nullptr) g->get_size(p, &w, &h);
  auto window = EditorWindow::create(title, w, h, [&ctx] { closeEditor(ctx); });
  if (!window) {
    g->destroy(p);
    return;
  }
  // Stored before set_parent: plug-ins often ask for a resize from inside it.
  ctx.editor = std::move(window);
  clap_window_t parent{};
  parent.api = CLAP_WINDOW_API_X11;
  parent.x11 = ctx.editor->id();
  if (!g->set_parent(p, &parent)) {
    g->destroy(p);
    ctx.editor.reset();
    return;
  }
  if (g->show != nullptr) g->show(p);
  ctx.editor->show();
  ctx.editor->raise();
}

}  // namespace

void Instance::probeGUI(HostContext& ctx) {
  const auto* g = guiExt(ctx);
  ctx.hasGui = g != nullptr && g->is_api_supported(ctx.plugin(), CLAP_WINDOW_API_X11, false);
}

bool Instance::HasGUI() const { return active() && ctx_->hasGui.load(); }

bool Instance::OpenGUI(std::string_view title) {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  if (!active()) return false;
  onGui([ctx = ctx_.get(), t = std::string(title)] { openEditor(*ctx, t); });
  return true;
}

void Instance::CloseGUI() {
  SORV_ASSERT_NOT_ROLE(base::ThreadRole::Audio, base::ThreadRole::PluginGui);
  if (!active()) return;
  closePlatformGUI();
}

// Queued when other work holds the thread: the window must go before the
// plug-in does, and the queue keeps that order. A close waits only briefly
// for a thread that is held (see GuiThread::callOrQueue).
void Instance::closePlatformGUI() {
  GuiThread::get()->callOrQueue([ctx = ctx_.get()] { closeEditor(*ctx); });
}

}  // namespace clap
