/*
 * Registers the .NET profiler's switches with the flag registry and looks them up by name. FLAGS
 * and handles_ run in parallel: the constructor stores the handle of FLAGS[i] in handles_[i], and
 * isSet relies on that index.
 */
#include "technology/dotnet/DotNetDebugFlags.h"

#include <cstring>

namespace technology {
namespace dotnet {

const DotNetDebugFlags::Flag DotNetDebugFlags::FLAGS[FLAG_COUNT] = {
    {"debugCLRProfilerNative", false},
    {"debugDumpDotNetMethodBodyBytesNative", false},
    {"debugCLRProfilerThreadsNative", false},
    {"debugClrMetricsNative", false},
    {"debugMemDotNetInstrumentationNative", false},
    {"debugILVerifyTransformedMethodsNative", false},
    {"debugDisableDotNetInstrumentedCodeMappingNative", false},
    {"debugEnableInstrumentationCacheNative", false},
    {"debugEnableInstrumentationCacheLoggingNative", false},
    {"debugDisableDotnetAgentCloningNative", false},
    {"debugEnableAlwaysInstrumentDuringModuleLoadStartedNative", true},
};

DotNetDebugFlags::DotNetDebugFlags(util::Log* log, util::FlagRegistry* flagRegistry)
    : agent::DebugFlags(log, flagRegistry) {
    // Without a registry the handles stay empty, and isSet then answers false even for the flag
    // whose default is true.
    if (flagRegistry == nullptr) return;
    for (std::size_t i = 0; i < FLAG_COUNT; ++i) {
        handles_[i] = flagRegistry->getBoolFlag(FLAGS[i].name, FLAGS[i].defaultValue);
    }
}

// The name is compared exactly, case included, and must not be null.
bool DotNetDebugFlags::isSet(const char* name) const {
    for (std::size_t i = 0; i < FLAG_COUNT; ++i) {
        if (std::strcmp(FLAGS[i].name, name) == 0) return handles_[i] && handles_[i]->get();
    }
    return false;
}

}  // namespace dotnet
}  // namespace technology
