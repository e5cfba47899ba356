// The debug flags of the Java loader configuration: the base's flags under the
// technology name "Java". Owned by its JavaConfiguration.
#pragma once

#include <string>

#include "agent/DebugFlags.h"

namespace technology {
namespace java {

class JavaDebugFlags : public agent::DebugFlags {
public:
    JavaDebugFlags(util::Log* log, util::FlagRegistry* flagRegistry) : agent::DebugFlags(log, flagRegistry) {}
    std::string getTechnologyName() const override { return "Java"; }
};

}  // namespace java
}  // namespace technology
