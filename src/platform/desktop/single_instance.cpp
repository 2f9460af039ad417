#include "platform/desktop/single_instance.h"

#include <gdk/gdkx.h>

#include <cstdio>

namespace desktop {

namespace {

// The application carries the launcher's startup id from a later start to
// the running copy, whose window may then come to the front (a window
// manager refuses focus to a window shown without one) and ends the
// launcher's busy cursor.
struct SovApp {
  GApplication parent;
};
struct SovAppClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(SovApp, sov_app, G_TYPE_APPLICATION)

void sov_app_init(SovApp*) {}

// The later start: sends its startup id along.
void addPlatformData(GApplication* app, GVariantBuilder* data) {
  G_APPLICATION_CLASS(sov_app_parent_class)->add_platform_data(app, data);
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID"))
    g_variant_builder_add(data, "{sv}", "desktop-startup-id", g_variant_new_string(id));
}

// The running copy, around each request.
void beforeEmit(GApplication* app, GVariant* data) {
  G_APPLICATION_CLASS(sov_app_parent_class)->before_emit(app, data);
  const char* id = nullptr;
  g_variant_lookup(data, "desktop-startup-id", "&s", &id);
  if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d)) gdk_x11_display_set_startup_notification_id(d, id);
}

void afterEmit(GApplication* app, GVariant* data) {
  G_APPLICATION_CLASS(sov_app_parent_class)->after_emit(app, data);
  if (gdk_display_get_default()) gdk_notify_startup_complete();
}

void sov_app_class_init(SovAppClass* c) {
  GApplicationClass* a = G_APPLICATION_CLASS(c);
  a->add_platform_data = addPlatformData;
  a->before_emit = beforeEmit;
  a->after_emit = afterEmit;
}

void runAction(GSimpleAction*, GVariant*, gpointer fn) {
  const auto& f = *static_cast<const std::function<void()>*>(fn);
  if (f) f();
}

void onActivate(GApplication*, gpointer fn) { runAction(nullptr, nullptr, fn); }

void addAction(GApplication* app, const char* name, const std::function<void()>* fn) {
  GSimpleAction* a = g_simple_action_new(name, nullptr);
  g_signal_connect(a, "activate", G_CALLBACK(runAction), const_cast<std::function<void()>*>(fn));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
  g_object_unref(a);
}

}  // namespace

InstanceRequest parseInstanceRequest(const std::vector<std::string>& args) {
  InstanceRequest r;
  for (const auto& a : args) {
    if (a == "--open") r.kind = InstanceRequest::Kind::Open;
    if (a == "--mini") r.kind = InstanceRequest::Kind::Mini;
    if (a == "--quit") r.kind = InstanceRequest::Kind::Quit;
    if (a == "--replace") r.replace = true;
  }
  return r;
}

SingleInstance::SingleInstance(TrayActions actions) : actions_(std::move(actions)) {}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
  if (watch_) g_bus_unwatch_name(watch_);
  watch_ = 0;
  if (app_) g_object_unref(app_);
  app_ = nullptr;
}

bool SingleInstance::registerApp(GApplicationFlags flags) {
  app_ = G_APPLICATION(g_object_new(sov_app_get_type(), "application-id", kApplicationId, "flags", flags, nullptr));
  addAction(app_, "open", &actions_.open);
  addAction(app_, "mini", &actions_.mini);
  addAction(app_, "quit", &actions_.quit);
  g_signal_connect(app_, "activate", G_CALLBACK(onActivate), &actions_.activate);
  g_signal_connect(app_, "name-lost", G_CALLBACK(onNameLost), this);
  GError* err = nullptr;
  if (g_application_register(app_, nullptr, &err)) return true;
  std::fprintf(stderr, "single instance: %s\n", err ? err->message : "not registered");
  g_clear_error(&err);
  return false;
}

// The copy that lost the name to a relaunch ends by itself once the new one
// runs; quitting here would cut that hand-over short. It watches the name
// until then.
gboolean SingleInstance::onNameLost(GApplication* app, gpointer self) {
  auto* me = static_cast<SingleInstance*>(self);
  GDBusConnection* c = g_application_get_dbus_connection(app);
  if (!me->watch_ && c) {
    me->watch_ = g_bus_watch_name_on_connection(c, kApplicationId, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                &SingleInstance::onNameVanished, me, nullptr);
  }
  return TRUE;
}

// The copy that took the name has ended while this one still runs: this one
// is the mixer of the session again, with a registration of its own.
void SingleInstance::onNameVanished(GDBusConnection* c, const gchar*, gpointer self) {
  auto* me = static_cast<SingleInstance*>(self);
  // The watch and the old registration may hold the last references to the
  // connection this call comes from.
  if (c) g_object_ref(c);
  me->Release();
  if (!me->registerApp(G_APPLICATION_ALLOW_REPLACEMENT) || g_application_get_is_remote(me->app_)) {
    // Another start was quicker and runs a mixer of its own.
    me->Release();
  }
  if (c) g_object_unref(c);
}

bool SingleInstance::Claim(const InstanceRequest& request) {
  int flags = G_APPLICATION_ALLOW_REPLACEMENT;
  if (request.replace) flags |= G_APPLICATION_REPLACE;
  // The bus answered but would not take the name: run alone rather than not at all.
  if (!registerApp(static_cast<GApplicationFlags>(flags))) return request.kind != InstanceRequest::Kind::Quit;
  if (!g_application_get_is_remote(app_)) return request.kind != InstanceRequest::Kind::Quit;

  switch (request.kind) {
    case InstanceRequest::Kind::Front:
      g_application_activate(app_);
      break;
    case InstanceRequest::Kind::Open:
      g_action_group_activate_action(G_ACTION_GROUP(app_), "open", nullptr);
      break;
    case InstanceRequest::Kind::Mini:
      g_action_group_activate_action(G_ACTION_GROUP(app_), "mini", nullptr);
      break;
    case InstanceRequest::Kind::Quit:
      g_action_group_activate_action(G_ACTION_GROUP(app_), "quit", nullptr);
      break;
  }
  // The calls are queued, not sent: this copy is about to end.
  if (GDBusConnection* c = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(c, nullptr, nullptr);
  return false;
}

}  // namespace desktop
