#include "base/assert_role.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void roleMismatch(ThreadRole expected, bool negated, const char* where) noexcept {
  // negated: `expected` is the role found, one the function must not run on.
  // stderr is unbuffered: nothing is allocated on the way out.
  if (negated) {
    std::fprintf(stderr, "thread role: %s must not run on a thread of role %s\n", where, roleName(expected));
  } else {
    std::fprintf(stderr, "thread role: %s expects the %s role, called on a thread of role %s\n", where,
                 roleName(expected), roleName(threadRole()));
  }
  std::abort();
}

}  // namespace base
