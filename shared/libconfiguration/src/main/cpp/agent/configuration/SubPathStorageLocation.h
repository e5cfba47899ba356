// Where the server wants sub-path data stored, with its revision. Kept in
// memory only; owned by the configuration store and changed on the thread
// that handles the configuration response.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace configuration {

class SubPathStorageLocation {
public:
    virtual ~SubPathStorageLocation() = default;

    std::int64_t revision = 0;
    std::string location;
};

}  // namespace configuration
}  // namespace agent
