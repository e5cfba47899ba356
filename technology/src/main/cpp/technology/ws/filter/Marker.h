// A noted injection point of a fragment: where the text would go and the text.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
namespace filter {

struct Marker {
    int64_t position;
    std::string text;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
