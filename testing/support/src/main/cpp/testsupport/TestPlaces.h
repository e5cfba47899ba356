// Where a test finds the tree at run time: the build and source folders, its
// folder's fixtures, the helper programs and the folder for scratch, from the
// environment CTest gives every test (cmake/KestrovaTesting.cmake), as
// LevelDB's tests read TEST_TMPDIR. Never from the compilation: a checkout's
// absolute path in a test object would make every other checkout compile it
// again. Any thread.
#pragma once

#include <string>

namespace testsupport {

// Each throws std::runtime_error naming its variable when it is not set (a
// test run outside ctest). Call them from a test, not from a static
// initialiser: listing a program's tests must work without them.
// The build folder (KESTROVA_BINARY_DIR).
std::string buildDirectory();
// The checkout (KESTROVA_SOURCE_DIR).
std::string sourceDirectory();
// The calling folder's fixtures, <folder>/test/data (KESTROVA_TEST_DATA).
std::string testDataDirectory();
// The helper programs of every folder's test/helpers (KESTROVA_TEST_HELPERS).
std::string helperDirectory();

// A path below the build folder, the checkout or the fixtures.
std::string buildPath(const std::string& relative);
std::string sourcePath(const std::string& relative);
std::string testDataPath(const std::string& relative);

// The folder scratch directories are made in: TMPDIR (CTest gives each run
// one inside the build folder, which the test command checks is left empty),
// else /tmp.
std::string temporaryDirectory();

}  // namespace testsupport
