/*
 * Lets a test drop root's file-permission override on one thread only.
 */
#include "support/file_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace testsupport {

bool dropFileOverride() {
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &h, caps) != 0) return false;
  caps[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
  return ::syscall(SYS_capset, &h, caps) == 0;
}

bool withoutFileOverride(const std::function<void()>& f) {
  bool dropped = false;
  // A thread of its own, joined before returning, so the override is lost only on that thread and
  // `dropped` is read only after it is set.
  std::thread([&] {
    dropped = dropFileOverride();
    if (dropped) f();
  }).join();
  return dropped;
}

}  // namespace testsupport
