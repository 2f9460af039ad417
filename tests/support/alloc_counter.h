// Counts heap allocations and frees made inside base::AudioWork scopes.
// Linked into every test program; production code has no counter.
#pragma once

#include <cstdint>

namespace testsupport {

// Allocations (new, malloc, calloc, realloc) and frees seen inside audio work
// since the last reset, over all threads.
std::uint64_t audioAllocs();
void resetAudioAllocs();

}  // namespace testsupport
