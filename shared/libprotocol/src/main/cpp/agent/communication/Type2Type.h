// An empty tag type that selects which kind of field a message operation writes.
#pragma once

namespace agent {
namespace communication {

template <class T>
struct Type2Type {
    using OriginalType = T;
};

}  // namespace communication
}  // namespace agent
