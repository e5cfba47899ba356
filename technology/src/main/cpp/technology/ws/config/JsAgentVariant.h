// One file of the browser agent as the configuration carries it: absent,
// gzip-compressed bytes, or plain text. A plain value owned by the
// configuration; any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace technology {
namespace ws {
namespace config {

struct JsAgentVariant {
    enum Kind : std::int32_t { EMPTY = 0, GZIPPED = 1, PLAIN = 2 };

    std::int32_t kind = EMPTY;
    // Used by GZIPPED.
    std::vector<unsigned char> gzipped;
    // Used by PLAIN.
    std::string plain;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
