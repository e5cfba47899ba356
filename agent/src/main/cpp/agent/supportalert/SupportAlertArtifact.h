// One file of an artifact directory, waiting in its builder until the next
// store: the name below the directory and the bytes to write, which belong to
// the builder's user (or to the builder's own text copies). A plain record.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {

struct SupportAlertArtifact {
    // Relative to the artifact directory; "/" separates subdirectories.
    std::string name;
    const char* data = nullptr;
    std::uint64_t size = 0;
    bool isText = false;
};

}  // namespace supportalert
}  // namespace agent
