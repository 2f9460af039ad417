// Running a script in the program's own web view, as the page's own script
// would run it: for tests and benchmarks of the real web view bridge.
//
// Thread contract: the GTK main thread (a shell's DOM-ready hook, say).
#pragma once

#include <string>

namespace testsupport {

// Evaluates `js` in every web view of the program's windows; returns at once.
void evaluateInPage(const std::string& js);

}  // namespace testsupport
