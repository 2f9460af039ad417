/*
 * Asks the RealtimeKit service on the system bus to raise one thread's scheduling: first
 * SCHED_FIFO after capping RLIMIT_RTTIME at the service's RTTimeUSecMax, then, if the kernel does
 * not report real-time, a negative nice value. Each property read and method call waits at most
 * kTimeoutMs.
 */
#include "platform/desktop/realtime_kit.h"

#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "platform/desktop/dbus_calls.h"

namespace desktop {

namespace {

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kPath[] = "/org/freedesktop/RealtimeKit1";
constexpr int kTimeoutMs = 1000;

// One property of the service, or `fallback` when it does not answer.
gint64 property(GDBusConnection* c, const char* name, gint64 fallback) {
  std::string err;
  GVariant* r = dbus::call(c, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kService, name), "(v)", err, nullptr, kTimeoutMs);
  if (!r) return fallback;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  gint64 out = fallback;
  // The property may arrive as int32 or int64; any other type keeps the fallback.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(v);
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

}  // namespace

base::SchedGrant RealtimeKitGrant(pid_t tid, int priority, int nice) {
  std::string err;
  GDBusConnection* c = dbus::connectBus(G_BUS_TYPE_SYSTEM, err);
  if (!c) return {};
  base::SchedGrant out;
  const gint64 maxPriority = property(c, "MaxRealtimePriority", 0);
  const gint64 rtTimeMax = property(c, "RTTimeUSecMax", 0);
  // The service refuses a process that could run real-time for longer than
  // its ceiling without blocking.
  rlimit rt{};
  // A zero from either property, which is also the value when a read fails, skips the real-time
  // attempt.
  if (maxPriority > 0 && rtTimeMax > 0 && getrlimit(RLIMIT_RTTIME, &rt) == 0) {
    const auto ceiling = static_cast<rlim_t>(rtTimeMax);
    if (rt.rlim_max == RLIM_INFINITY || rt.rlim_max > ceiling) rt.rlim_max = ceiling;
    // Example: a ceiling of 200000 µs with unlimited limits sets both the soft and hard limit to
    // 200000; a soft limit above the new hard limit is lowered to it.
    if (rt.rlim_cur == RLIM_INFINITY || rt.rlim_cur > rt.rlim_max) rt.rlim_cur = rt.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &rt) == 0) {
      const auto p = static_cast<guint32>(std::min<gint64>(priority, maxPriority));
      if (GVariant* r = dbus::call(c, kService, kPath, kService, "MakeThreadRealtime",
                                   g_variant_new("(tu)", static_cast<guint64>(tid), p), nullptr, err, nullptr,
                                   kTimeoutMs)) {
        g_variant_unref(r);
      }
      // The call's reply is ignored; the kernel's report for the thread decides the grant.
      out = base::schedOf(tid);
    }
  }
  if (out.kind != base::SchedGrant::Realtime) {
    // Example: nice -11 with MinNiceLevel -15 stays -11, and -20 becomes -15; a level of zero or
    // above is not requested.
    const auto n = static_cast<gint32>(std::max<gint64>(nice, property(c, "MinNiceLevel", 0)));
    if (n < 0) {
      if (GVariant* r = dbus::call(c, kService, kPath, kService, "MakeThreadHighPriority",
                                   g_variant_new("(ti)", static_cast<guint64>(tid), n), nullptr, err, nullptr,
                                   kTimeoutMs)) {
        g_variant_unref(r);
      }
      out = base::schedOf(tid);
    }
  }
  dbus::closeBus(c);
  return out;
}

}  // namespace desktop
