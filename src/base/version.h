// The running program's version, and the user agent every download sends.
// Defined in their own object file so that a build can link another version
// without rebuilding the libraries.
#pragma once

namespace base {

extern const char* const kProgramVersion;
extern const char* const kUserAgent;

}  // namespace base
