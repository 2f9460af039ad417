// Where the checkout and the build folder are, for tests that run a script of
// the checkout or a program of the build. The paths live in one file of the
// test support library, not in every test's compile flags, so a build in
// another folder (a fresh clone) still finds its objects in the compiler cache.
#pragma once

#include <string>

namespace testsupport {

const std::string& sourceDir();  // the checkout
const std::string& binaryDir();  // the build folder

}  // namespace testsupport
