// The sampling analysis of a root path entered by an outgoing web request: keyed
// by the request's URL sampling key (its URL class, or its URL).
// Stateless; called by the path analyzer on path-starting threads.
#pragma once

#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Correlation;
struct PathAnalyzerContext;

class ClientWebRequestAnalyzerTask {
public:
    // Throws util::AssertionErrorException "context.attachment!=NULL" without an attachment.
    static SamplingController::EntrySharedPtr analyze(Correlation& correlation, PathAnalyzerContext& context);
};

}  // namespace correlation
