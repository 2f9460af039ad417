// The running program's version, and the user agent every download sends.
#pragma once

namespace base {

inline constexpr const char* kProgramVersion = "1.42.054";
inline constexpr const char* kUserAgent = "SorvaneX/1.42.054";

}  // namespace base
