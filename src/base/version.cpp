#include "base/version.h"

// The release's version; cmake/SorvPackage.cmake reads it from this line
// for the package and its metainfo.
#ifndef SORV_VERSION
#define SORV_VERSION "1.42.054"
#endif

namespace base {

const char* const kProgramVersion = SORV_VERSION;
const char* const kUserAgent = "SorvaneX/" SORV_VERSION;

}  // namespace base
