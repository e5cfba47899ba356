// Where the OS layer tests find their fixture trees standing in for /proc,
// /sys and /etc.
#pragma once

#include <string>

namespace ostest {

inline std::string dataDir() { return std::string(KESTROVA_TEST_DATA) + "/osapi"; }

}  // namespace ostest
