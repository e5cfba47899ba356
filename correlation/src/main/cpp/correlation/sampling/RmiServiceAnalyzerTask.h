// The sampling analysis of a root path entered by an RMI call: keyed by the
// attachment's sampling key together with the root method.
// Stateless; called by the path analyzer on path-starting threads.
#pragma once

#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Correlation;
struct PathAnalyzerContext;

class RmiServiceAnalyzerTask {
public:
    // Throws util::AssertionErrorException "context.attachment!=NULL" without an attachment.
    static SamplingController::EntrySharedPtr analyze(Correlation& correlation, PathAnalyzerContext& context);
};

}  // namespace correlation
