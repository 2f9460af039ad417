/*
 * Exports a tray entry over a session-bus connection of its own. Start opens that connection
 * asynchronously, and onBus registers the item and menu objects, owns a bus name unique to this
 * object, and watches for the watcher, registering with it each time it appears. GDBus forwards
 * every property read and method call on both objects through one vtable to property() and
 * method() on the SniTray passed as user data, and method turns clicks and menu events into
 * TrayActions calls. SetTexts and Remove post their work to the main context through onMain, where
 * relabel announces new labels and teardown drops the registrations and the connection.
 */
#include "platform/desktop/sni_tray.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/desktop/tray_icon.h"

namespace desktop {

namespace {

constexpr char kTitle[] = "Sorvane X";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemIface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuIface[] = "com.canonical.dbusmenu";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// The menu's item ids. Id 0 is the root, and its children are these three in this order; GetLayout
// accepts only 0 and these ids as a parent, and GetGroupProperties answers only for ids 0 to
// kQuitId.
constexpr int kOpenId = 1, kSeparatorId = 2, kQuitId = 3;

// Introspection data for both exported objects. interfaces[0] is the item interface and
// interfaces[1] is the menu interface, and onBus relies on that order when it registers them.
constexpr char kXml[] = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface>
</node>)xml";

GDBusNodeInfo* nodeInfo() {
  // Parsed on first use and kept for the life of the process, so every SniTray registers the same
  // interface infos.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info;
}

// Underscores are mnemonics in dbusmenu labels.
std::string menuLabel(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    // A doubled underscore stands for a literal one, so "A_B" is sent as "A__B" and no letter of
    // the text becomes an access key.
    if (c == '_') out += '_';
  }
  return out;
}

// Builds one pixmap for each of the sizes 16, 22, 32 and 48. Each entry is (width, height, bytes),
// and the bytes come from trayIconPixels, size*size*4 of them: 1024 bytes for size 16.
GVariant* pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {16, 22, 32, 48}) {
    const auto px = trayIconPixels(size);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, px.data(), px.size(), 1);
    // "@ay" embeds the byte array that was already built as the entry's third member.
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&b);
}

// Trampolines from GDBus's C callbacks to the SniTray given as user data at registration. Both
// objects share the same pair and are told apart by the interface name.
GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name, GError**,
                      gpointer self) {
  return static_cast<SniTray*>(self)->property(iface, name);
}

void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
                GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  static_cast<SniTray*>(self)->method(iface, name, params, inv);
}

// No set-property handler: every property in kXml is declared read-only.
const GDBusInterfaceVTable kVTable{callMethod, getProperty, nullptr, {}};

// Runs fn on the main thread: at once when this thread may run the main
// context (the main thread, or any thread after the loop ended), else later.
void onMain(std::function<void()> fn) {
  // The function is moved to the heap so that it outlives this call when the run is deferred. The
  // destroy notify deletes it after it has run, or if the source is dropped before it runs.
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // G_SOURCE_REMOVE makes the job run only once.
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

SniTray::SniTray(TrayActions actions, const app::TrayText& texts)
    : actions_(std::move(actions)), open_(texts.open), quit_(texts.quit) {
  // The counter is shared by every SniTray in the process, so two trays never get the same name:
  // pid 4242 gives "...-4242-1", then "...-4242-2".
  static std::atomic<int> count{0};
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

SniTray::~SniTray() {
  // Set before teardown so that a connection finishing later is unreferenced in onBus instead of
  // stored.
  removed_ = true;
  teardown();
}

void SniTray::Start() {
  // One cancellable covers both the pending connection and the watcher registration call, so
  // teardown can stop either of them.
  cancel_ = g_cancellable_new();
  // A connection of our own (not the process's shared one), closed on removal.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;  // no session bus: nothing can show the icon
  // The client-authentication and message-bus flags make this a full bus connection with a unique
  // name, which g_bus_own_name_on_connection needs.
  g_dbus_connection_new_for_address(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel_,
      [](GObject*, GAsyncResult* res, gpointer self) {
        GDBusConnection* c = g_dbus_connection_new_for_address_finish(res, nullptr);
        if (c) static_cast<SniTray*>(self)->onBus(c);  // not called back once cancelled
      },
      this);
  g_free(address);
}

void SniTray::onBus(GDBusConnection* c) {
  // Remove may have run, possibly from another thread, while the connection was being made; the
  // new connection is then released instead of exported.
  if (removed_) {
    g_object_unref(c);
    return;
  }
  conn_ = c;
  // Makes sure that a close of this connection, by teardown or by the bus going away, leaves the
  // process running.
  g_dbus_connection_set_exit_on_close(conn_, FALSE);
  itemReg_ = g_dbus_connection_register_object(conn_, kItemPath, nodeInfo()->interfaces[0], &kVTable, this,
                                               nullptr, nullptr);
  menuReg_ = g_dbus_connection_register_object(conn_, kMenuPath, nodeInfo()->interfaces[1], &kVTable, this,
                                               nullptr, nullptr);
  // This is the name the watcher is given in registerWithWatcher.
  owner_ = g_bus_own_name_on_connection(conn_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                        nullptr, nullptr);
  // The appeared callback fires on every appearance of the watcher, including one already present
  // when the watch starts, so a restarted panel receives the item again. The vanished callback
  // clears watcher_, so WatcherPresent turns false.
  watch_ = g_bus_watch_name_on_connection(
      conn_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<SniTray*>(self)->registerWithWatcher();
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniTray*>(self)->watcher_ = false; }, this,
      nullptr);
}

void SniTray::registerWithWatcher() {
  // watcher_ turns true only on a successful reply. A refused or cancelled call returns before
  // touching self, so it leaves watcher_ unchanged.
  g_dbus_connection_call(
      conn_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* src, GAsyncResult* res, gpointer self) {
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        if (!r) return;
        g_variant_unref(r);
        static_cast<SniTray*>(self)->watcher_ = true;
      },
      this);
}

void SniTray::SetTexts(const app::TrayText& texts) {
  // The texts are copied into the lambda because they may not outlive this call when the work runs
  // later on the main thread.
  onMain([this, open = std::string(texts.open), quit = std::string(texts.quit)]() mutable {
    relabel(std::move(open), std::move(quit));
  });
}

void SniTray::relabel(std::string open, std::string quit) {
  open_ = std::move(open);
  quit_ = std::move(quit);
  // revision_ rises even with no connection, so the next GetLayout reports a revision newer than
  // any earlier one.
  ++revision_;
  if (!conn_ || removed_) return;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("a(ia{sv})"));
  // Only the two labelled items depend on the texts; the root's and the separator's properties
  // stay the same.
  for (int id : {kOpenId, kQuitId}) g_variant_builder_add(&items, "(i@a{sv})", id, itemProps(id));
  // Sends the new labels of both items, then a layout change at parent 0 with the new revision, so
  // a host can either patch the items it holds or fetch them again with GetLayout.
  g_dbus_connection_emit_signal(conn_, nullptr, kMenuPath, kMenuIface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &items, nullptr), nullptr);
  g_dbus_connection_emit_signal(conn_, nullptr, kMenuPath, kMenuIface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
  // Blocks until both signals have been written to the bus.
  g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
}

void SniTray::Remove() {
  // exchange makes only the first Remove take effect; a later call returns at once. The teardown
  // itself runs on the main thread.
  if (removed_.exchange(true)) return;
  onMain([this] { teardown(); });
}

void SniTray::teardown() {
  // Pending async work is cancelled first so that no late callback reaches this object. The rest
  // undoes onBus in reverse order: the watch, the name, both objects, then the connection.
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    cancel_ = nullptr;
  }
  // Cleared even when there is no connection, so WatcherPresent is false from removal on.
  watcher_ = false;
  if (!conn_) return;
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  if (itemReg_) g_dbus_connection_unregister_object(conn_, itemReg_);
  if (menuReg_) g_dbus_connection_unregister_object(conn_, menuReg_);
  // Zeroed so that a second teardown, which also finds conn_ null, repeats none of the undo steps.
  watch_ = owner_ = itemReg_ = menuReg_ = 0;
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  g_object_unref(conn_);
  conn_ = nullptr;
}

// Returns a floating a{sv} of properties. Id 0 marks its children as a submenu, kSeparatorId gets
// type "separator", and every other id gets a label: kOpenId gets the open text and any other id
// gets the quit text.
GVariant* SniTray::itemProps(int id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (id == kSeparatorId) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    const std::string label = menuLabel(id == kOpenId ? open_ : quit_);
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
  }
  return g_variant_builder_end(&b);
}

// Builds the (id, properties, children) tree recursively. The root holds each item, wrapped as a
// variant, in open, separator, quit order; any other id has no children, so the whole tree is two
// levels deep.
GVariant* SniTray::layout(int id) {
  GVariantBuilder kids;
  g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
  if (id == 0)
    for (int child : {kOpenId, kSeparatorId, kQuitId})
      g_variant_builder_add(&kids, "v", layout(child));
  return g_variant_new("(i@a{sv}av)", id, itemProps(id), &kids);
}

GVariant* SniTray::property(const char* iface, const char* name) {
  const std::string_view n(name);
  if (std::string_view(iface) == kMenuIface) {
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("sorvanex");
  if (n == "Title") return g_variant_new_string(kTitle);
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // No themed icon name is given, so the only picture offered is IconPixmap.
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "IconPixmap") return pixmaps();
  if (n == "ToolTip") {
    // The tooltip has an empty icon name, no pixmaps, kTitle as its title and an empty body.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), kTitle,
                         "");
  }
  // FALSE tells the host that a left click is an Activate call rather than a request to open the
  // menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// Every call is answered before any action runs, so the caller's reply never waits on an action.
void SniTray::method(const char* iface, const char* name, GVariant* params, GDBusMethodInvocation* inv) {
  const std::string_view n(name);
  auto run = [](const std::function<void()>& fn) {
    if (fn) fn();
  };
  if (std::string_view(iface) == kItemIface) {
    // Every item-interface method gets an empty reply; only Activate runs an action.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (n == "Activate") run(actions_.activate);
    return;
  }
  if (n == "GetLayout") {
    gint32 parent = 0, depth = 0;
    // The recursion depth is read but not applied, and the property names are skipped: the reply
    // always carries the whole subtree with every property.
    g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
    // Any parent other than the root and the three items gets a menu error instead of an empty
    // node.
    if (parent != 0 && parent != kOpenId && parent != kSeparatorId && parent != kQuitId) {
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such item");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent)));
  } else if (n == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Ids outside 0 to kQuitId are left out of the reply without an error: asking for {1, 7}
    // returns only item 1.
    while (g_variant_iter_next(ids, "i", &id))
      if (id >= 0 && id <= kQuitId) g_variant_builder_add(&b, "(i@a{sv})", id, itemProps(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  } else if (n == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(params, "(i&s)", &id, &prop);
    GVariant* props = itemProps(id);
    GVariant* v = g_variant_lookup_value(props, prop, nullptr);
    // Takes ownership of the floating dict and frees it. The looked-up value holds its own
    // reference, which is released after the reply.
    g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such property");
      return;
    }
    // The out argument has type v, so the value is wrapped in a variant inside the one-member
    // tuple.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(v)));
    g_variant_unref(v);
  } else if (n == "Event" || n == "EventGroup") {
    // Both forms collect their events into one list and answer before any action runs. EventGroup
    // reports no id errors, even for ids that do not exist.
    std::vector<std::pair<int, std::string>> events;
    if (n == "Event") {
      gint32 id = 0;
      const gchar* ev = nullptr;
      g_variant_get(params, "(i&svu)", &id, &ev, nullptr, nullptr);
      events.emplace_back(id, ev);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* ev = nullptr;
      while (g_variant_iter_next(it, "(i&svu)", &id, &ev, nullptr, nullptr)) events.emplace_back(id, ev);
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", nullptr));
    }
    for (const auto& [id, ev] : events) {
      // Only "clicked" runs an action; every other event id is ignored.
      if (ev != "clicked") continue;
      if (id == kOpenId) run(actions_.open);
      if (id == kQuitId) run(actions_.quit);
    }
  } else if (n == "AboutToShow") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (n == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", nullptr, nullptr));
  } else {
    // Any other method gets the standard unknown-method error, with the method's name as its
    // message.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", name);
  }
}

}  // namespace desktop
