/*
 * Returns the checkout and build folders from macros compiled into this file, each held in a
 * static built on first call.
 */
#include "support/paths.h"

namespace testsupport {

const std::string& sourceDir() {
  static const std::string dir = SORV_SOURCE_DIR;
  return dir;
}

const std::string& binaryDir() {
  static const std::string dir = SORV_BINARY_DIR;
  return dir;
}

}  // namespace testsupport
