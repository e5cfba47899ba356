// One artifact named in a support-alert request: the path as the server is
// to know it, its size and whether it holds application data. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {

struct SupportAlertArtifactInfo {
    std::string path;
    std::uint64_t size = 0;
    bool sensitive = false;
};

}  // namespace supportalert
}  // namespace agent
