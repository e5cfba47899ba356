// A part of the CPU accounting tree that a visitor can walk.
#pragma once

#include <cstdint>

namespace util {
namespace consumption {

class IVisitor;

class IVisitable {
public:
    virtual ~IVisitable() = default;
    // Visits the nodes; returns the number of scope and thread entries.
    virtual uint64_t accept(IVisitor& visitor) = 0;
};

}  // namespace consumption
}  // namespace util
