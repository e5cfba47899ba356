// A header or request parameter that the configuration asks to capture: its
// name and where it comes from. A plain value; any thread may read it.
#pragma once

#include <cstdint>
#include <string>

namespace util {

struct Header {
    enum Source : std::int32_t { REQUEST_HEADER = 0, RESPONSE_HEADER = 1, REQUEST_PARAMETER = 2 };

    std::string name;
    std::int32_t source = REQUEST_HEADER;
};

}  // namespace util
