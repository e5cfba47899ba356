// The os-release reader and the distribution text's trim over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "util/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const std::string joined = util::platform::detail::readOsRelease(in);
    util::platform::detail::trimDistribution(joined);
    util::platform::detail::trimDistribution(text);
    return 0;
}
