// Plain synchronous D-Bus calls over private connections (GDBus), for the
// desktop services the program asks once in a while (keep-awake, real-time
// scheduling). A private connection is closed by its owner, and the service
// drops what it granted on that connection when it closes.
//
// Thread contract: any thread; each call waits for its answer.
#pragma once

#include <gio/gio.h>

#include <string>

namespace desktop::dbus {

inline constexpr int kTimeoutMs = 2000;

// A private connection to the bus, or nullptr (the reason in `err`).
GDBusConnection* connectBus(GBusType type, std::string& err);
// Closes and releases c; c becomes nullptr.
void closeBus(GDBusConnection*& c);

// A synchronous call that never starts the service; nullptr and the reason
// in `err` when it failed. `replyType` nullptr accepts any reply.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* replyType, std::string& err, GUnixFDList** fds = nullptr,
               int timeoutMs = kTimeoutMs);

}  // namespace desktop::dbus
