// One JSON text of the server's configuration with the revision the server
// gave it. Owned by the configuration store; changed on the thread that
// handles the configuration response.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace configuration {

struct RevisionedJson {
    virtual ~RevisionedJson() = default;

    std::int64_t revision = 0;
    std::string json;
};

}  // namespace configuration
}  // namespace agent
