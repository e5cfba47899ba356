// The sampling analysis of a root path entered by messaging, web services,
// Thrift, remote calls, Akka or AWS Lambda: keyed by the attachment's sampling key.
// Stateless; called by the path analyzer on path-starting threads.
#pragma once

#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Correlation;
struct PathAnalyzerContext;

class GenericAnalyzerTask {
public:
    // Throws util::AssertionErrorException "context.attachment!=NULL" without an attachment.
    static SamplingController::EntrySharedPtr analyze(Correlation& correlation, PathAnalyzerContext& context,
                                                      AnalyzerType::Enum type);
};

}  // namespace correlation
