#include "base/version.h"

#ifndef SORV_VERSION
#define SORV_VERSION "1.42.054"
#endif

namespace base {

const char* const kProgramVersion = SORV_VERSION;
const char* const kUserAgent = "SorvaneX/" SORV_VERSION;

}  // namespace base
