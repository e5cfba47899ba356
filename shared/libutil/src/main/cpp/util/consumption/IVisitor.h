// Receives the nodes of the CPU accounting tree, one call per node. A visit
// runs under the thread table's read lock: it must not create or finish a
// ThreadScope.
#pragma once

#include "util/consumption/Descriptor.h"
#include "util/consumption/Measurement.h"

namespace util {
namespace consumption {

class IVisitor {
public:
    virtual ~IVisitor() = default;
    virtual void visit(const Descriptor& node, const Measurement& values) = 0;
};

}  // namespace consumption
}  // namespace util
