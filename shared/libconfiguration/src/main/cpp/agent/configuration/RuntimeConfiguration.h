// The agent's runtime configuration as the server last sent it for the
// process group. Owned by the configuration store; changed on the thread
// that handles the configuration response, or by a worker process copying
// its master's.
#pragma once

#include <cstdint>
#include <string>

#include "agent/configuration/RevisionedJson.h"

namespace agent {
namespace configuration {

class RuntimeConfiguration : public RevisionedJson {
public:
    void update(std::int64_t newRevision, const std::string& newJson) {
        revision = newRevision;
        json = newJson;
    }
};

}  // namespace configuration
}  // namespace agent
