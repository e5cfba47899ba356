// The server's top-level domain data (binary, may hold NUL bytes) and its
// punycode pairs, with their version. Owned by the configuration store and
// changed on the thread that handles the configuration response.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace agent {
namespace configuration {

struct ToplevelDomainConfiguration {
    std::int64_t version = 0;
    std::string data;
    std::map<std::string, std::string> punycodePairs;
};

}  // namespace configuration
}  // namespace agent
