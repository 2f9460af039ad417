/*
 * Thin wrappers over GDBus's blocking calls: connectBus opens a private bus connection that its
 * owner later ends with closeBus, and call sends one method call on such a connection and waits
 * for the reply. Each one turns a GError into the text of `err` and frees it.
 */
#include "platform/desktop/dbus_calls.h"

#include <gio/gunixfdlist.h>

namespace desktop::dbus {

GDBusConnection* connectBus(GBusType type, std::string& err) {
  GError* e = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &e);
  GDBusConnection* c = nullptr;
  if (address) {
    c = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    g_free(address);
  }
  // err is written only when no connection came back, so a reason the caller preset survives
  // success; the GError is freed in either case.
  if (!c && e) err = e->message;
  if (e) g_error_free(e);
  // Set explicitly, so a bus that closes this connection never ends the program.
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

void closeBus(GDBusConnection*& c) {
  if (!c) return;
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  c = nullptr;
}

GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* replyType, std::string& err, GUnixFDList** fds, int timeoutMs) {
  GError* e = nullptr;
  // NO_AUTO_START makes a service that is not running answer with an error instead of being
  // started by the bus.
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      c, dest, path, iface, method, args, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, fds, nullptr, &e);
  if (!r && e) err = e->message;
  if (e) g_error_free(e);
  return r;
}

}  // namespace desktop::dbus
