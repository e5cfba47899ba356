/*
 * Turns environment variables into the folders a test works with. The four required folders go
 * through one lookup that throws, and the path helpers build on these, so they throw too; only the
 * scratch folder has a fallback. Nothing is cached: each call reads the environment again.
 */
#include "testsupport/TestPlaces.h"

#include <stdlib.h>

#include <stdexcept>

namespace testsupport {

namespace {

std::string placeFrom(const char* variable) {
    const char* value = ::getenv(variable);
    // A variable set to nothing counts as missing; otherwise buildPath("x") would yield "/x", a
    // path at the file system's root.
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(variable) +
                                 " is not set: run the test through ctest (ctest --test-dir <build folder> -R <test>), "
                                 "which sets it, or set it as cmake/KestrovaTesting.cmake does");
    }
    return value;
}

}  // namespace

std::string buildDirectory() { return placeFrom("KESTROVA_BINARY_DIR"); }

std::string sourceDirectory() { return placeFrom("KESTROVA_SOURCE_DIR"); }

std::string testDataDirectory() { return placeFrom("KESTROVA_TEST_DATA"); }

std::string helperDirectory() { return placeFrom("KESTROVA_TEST_HELPERS"); }

std::string buildPath(const std::string& relative) { return buildDirectory() + "/" + relative; }

std::string sourcePath(const std::string& relative) { return sourceDirectory() + "/" + relative; }

std::string testDataPath(const std::string& relative) { return testDataDirectory() + "/" + relative; }

std::string temporaryDirectory() {
    const char* value = ::getenv("TMPDIR");
    return value != nullptr && *value != '\0' ? value : "/tmp";
}

}  // namespace testsupport
