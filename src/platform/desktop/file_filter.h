// File-dialog filters: one filter's pattern text ("*.txt;*.csv") as the
// globs the toolkit matches, each letter matching either case, so that
// "CAB.WAV" is offered by "*.wav" as it is on other systems.
//
// Thread contract: pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Split at ";", blanks around each pattern dropped, empty ones left out;
// every ASCII letter becomes "[xX]" ("*.wav" -> "*.[wW][aA][vV]").
std::vector<std::string> filterGlobs(std::string_view patterns);

}  // namespace desktop
