/*
 * Takes and drops the keep-awake holds. Keep first releases whatever was held, then asks the
 * portal on the session bus and returns at once if it answers. Otherwise it tries the screen
 * saver's cookie and logind's inhibitor descriptor, and both may hold together. Release undoes
 * each hold it finds and closes both connections, so it can follow a failed or partial Keep and
 * run again from the destructor.
 */
#include "platform/desktop/dbus_inhibit.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/desktop/dbus_calls.h"

namespace desktop {

using dbus::call;
using dbus::closeBus;
using dbus::connectBus;

namespace {

constexpr char kWho[] = "Sorvane X";
constexpr char kWhy[] = "Serving audio";
// The portal's flags: suspend (4) and idle (8).
constexpr guint32 kPortalSuspendIdle = 4 | 8;

}  // namespace

DbusInhibitor::~DbusInhibitor() { Release(); }

base::Result<std::string> DbusInhibitor::Keep() {
  Release();
  // This text is the reason only when nothing after it fails with a message of its own; each later
  // failure overwrites it, so the error names the last refusal.
  std::string err = "no session bus";
  session_ = connectBus(G_BUS_TYPE_SESSION, err);
  if (session_) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "reason", g_variant_new_string(kWhy));
    // The portal answers with a request object. Its path is kept, because closing that request in
    // Release ends the hold, and the session connection stays open for it.
    if (GVariant* r = call(session_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Inhibit", "Inhibit",
                           g_variant_new("(sua{sv})", "", kPortalSuspendIdle, &opts), "(o)", err)) {
      const gchar* handle = nullptr;
      g_variant_get(r, "(&o)", &handle);
      portalRequest_ = handle;
      g_variant_unref(r);
      return std::string("portal");
    }
    if (GVariant* r = call(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", kWho, kWhy), "(u)",
                           err)) {
      g_variant_get(r, "(u)", &cookie_);
      haveCookie_ = true;
      g_variant_unref(r);
    }
  }
  // Reached also when the session bus could not be opened, so logind alone can still hold.
  system_ = connectBus(G_BUS_TYPE_SYSTEM, err);
  if (system_) {
    GUnixFDList* fds = nullptr;
    if (GVariant* r = call(system_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit",
                           g_variant_new("(ssss)", "idle", kWho, kWhy, "block"), "(h)", err, &fds)) {
      gint32 index = -1;
      g_variant_get(r, "(h)", &index);
      // The reply's handle is an index into the attached descriptor list; g_unix_fd_list_get
      // returns a duplicate that this object owns, and the inhibitor lasts while it is open.
      if (fds) logindFd_ = g_unix_fd_list_get(fds, index, nullptr);
      g_variant_unref(r);
    }
    if (fds) g_object_unref(fds);
  }
  std::string via;
  if (haveCookie_) via = "screensaver";
  // With both layers held this gives "screensaver+logind".
  if (logindFd_ >= 0) via += via.empty() ? "logind" : "+logind";
  if (via.empty()) {
    Release();
    return base::Error{"keep-awake: " + err};
  }
  // A connection that holds nothing is not kept.
  if (!haveCookie_) closeBus(session_);
  if (logindFd_ < 0) closeBus(system_);
  return via;
}

void DbusInhibitor::Release() {
  std::string ignored;
  // The request can be closed only while its session connection is open; the reply is ignored and
  // the handle is cleared either way.
  if (!portalRequest_.empty() && session_) {
    if (GVariant* r = call(session_, "org.freedesktop.portal.Desktop", portalRequest_.c_str(),
                           "org.freedesktop.portal.Request", "Close", nullptr, nullptr, ignored))
      g_variant_unref(r);
  }
  portalRequest_.clear();
  if (haveCookie_ && session_) {
    if (GVariant* r = call(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie_), nullptr,
                           ignored))
      g_variant_unref(r);
  }
  haveCookie_ = false;
  // Closing the descriptor is what drops logind's inhibitor.
  if (logindFd_ >= 0) close(logindFd_);
  logindFd_ = -1;
  closeBus(session_);
  closeBus(system_);
}

}  // namespace desktop
