// The sampling analysis of a root path of a custom service: keyed by the
// service id's hash (from the context or the attachment) and the root method.
// Stateless; called by the path analyzer on path-starting threads.
#pragma once

#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Correlation;
struct PathAnalyzerContext;

class CustomServiceAnalyzerTask {
public:
    // Throws util::AssertionErrorException "context.attachmentId==ATTACHMENT_CUSTOMSERVICE_ID" for
    // another kind and "csa!=NULL" without attachment and service hash.
    static SamplingController::EntrySharedPtr analyze(Correlation& correlation, PathAnalyzerContext& context);
};

}  // namespace correlation
