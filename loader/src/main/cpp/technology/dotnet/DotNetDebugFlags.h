// The debug flags of the .NET loader configuration: the base's flags plus the
// .NET profiler's own, under the technology name "Dotnet". Owned by its
// DotNetConfiguration; the entry's thread.
#pragma once

#include <cstddef>
#include <string>

#include "agent/DebugFlags.h"

namespace technology {
namespace dotnet {

class DotNetDebugFlags : public agent::DebugFlags {
public:
    // The .NET flags in the order they are registered, with their defaults.
    struct Flag {
        const char* name;
        bool defaultValue;
    };
    static constexpr std::size_t FLAG_COUNT = 11;
    static const Flag FLAGS[FLAG_COUNT];

    // log and flagRegistry are not owned and may be null.
    DotNetDebugFlags(util::Log* log, util::FlagRegistry* flagRegistry);
    std::string getTechnologyName() const override { return "Dotnet"; }

    // The current value of the .NET flag; false for a name not among FLAGS.
    bool isSet(const char* name) const;

private:
    util::FlagRegistry::BoolHandle handles_[FLAG_COUNT];
};

}  // namespace dotnet
}  // namespace technology
