// The sampling analysis of a root path without an entry attachment of a sampled
// kind: keyed by its root method alone.
// Stateless; called by the path analyzer on path-starting threads.
#pragma once

#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Correlation;
struct PathAnalyzerContext;

class MethodOnlyAnalyzerTask {
public:
    static SamplingController::EntrySharedPtr analyze(Correlation& correlation, PathAnalyzerContext& context);
};

}  // namespace correlation
