// The disk area of the OS facade. Its mount-table queries are not built yet; the facade holds the module so that its slot and order stay fixed.
#pragma once

namespace util {
namespace osapi {

class IDisk {
public:
    virtual ~IDisk() = default;
};

}  // namespace osapi
}  // namespace util
