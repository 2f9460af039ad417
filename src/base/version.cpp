#include "base/version.h"

// The release's version and the day it was released; cmake/SorvPackage.cmake
// reads both lines for the package and its metainfo. A new version gets a new
// date here, never the day of a build.
#ifndef SORV_VERSION
#define SORV_VERSION "1.42.054"
#endif
#define SORV_RELEASE_DATE "2026-12-16"

namespace base {

const char* const kProgramVersion = SORV_VERSION;
const char* const kUserAgent = "SorvaneX/" SORV_VERSION;

}  // namespace base
