/*
 * Ties each debug log flag to a named boolean in the flag registry: the constructor looks up one
 * handle per flag, with false as the default, and stores it under the flag's own index.
 */
#include "correlation/detail/CorrelationDebugLogFlags.h"

namespace correlation {

namespace {
// Indexed by Flag, so the order must match the enum. A missing entry would leave a null name at
// the end.
const char* const NAMES[CorrelationDebugLogFlags::FLAG_COUNT] = {
    "debugLogPathCorrelationNative",
    "debugLogWarningsCorrelationNative",
    "debugLogAttachmentCreationNative",
    "debugLogHostResolutionNative",
    "debugLogSamplingNative",
    "debugLogAdaptiveSamplingNative",
    "debugLogHealthCorrelationNative",
    "debugLogForeignLinksNative",
    "debugLogPathProcessingNative",
    "debugLogAttachmentProcessingNative",
    "debugLogAsyncSubPathAggregationNative",
    "debugLogPathLimitationReachedNative",
};
}  // namespace

CorrelationDebugLogFlags::CorrelationDebugLogFlags(util::FlagRegistry& registry) {
    for (int flag = 0; flag < FLAG_COUNT; ++flag) handles_[flag] = registry.getBoolFlag(NAMES[flag], false);
}

const char* CorrelationDebugLogFlags::getName(Flag flag) { return NAMES[flag]; }

}  // namespace correlation
