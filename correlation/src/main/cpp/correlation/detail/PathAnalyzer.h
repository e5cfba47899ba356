// Chooses, by the kind of a root path's entry attachment, which sampling
// analysis applies to the path and returns the entry it yields. Stateless
// apart from its analysis tasks; lives in the engine; any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "correlation/Types.h"
#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Attachment;
class Correlation;
class SubPath;

struct PathAnalyzerContext {
    static constexpr int32_t NO_ATTACHMENT = INT32_MIN;

    SubPath* path;
    // NO_ATTACHMENT when the path has no entry attachment.
    int32_t attachmentId;
    Attachment* attachment;
    // The root method; 0 when there is none.
    MethodId methodId;
    // The hash of a custom-service id the path carries without an attachment; 0 otherwise.
    uint64_t serviceHash = 0;
};

class PathAnalyzer {
public:
    typedef SamplingController::EntrySharedPtr EntrySharedPtr;
    typedef std::function<EntrySharedPtr(Correlation&, PathAnalyzerContext&)> Task;
    typedef std::function<EntrySharedPtr(Correlation&, PathAnalyzerContext&, AnalyzerType::Enum)> GenericTask;

    // One analysis per kind; each may return an empty entry.
    struct Tasks {
        Task webRequest;
        Task clientWebRequest;
        Task customService;
        Task rmiService;
        Task methodOnly;
        GenericTask generic;
    };

    // The sampling analyzer tasks; setTasks replaces them.
    PathAnalyzer();

    void setTasks(const Tasks& tasks) { tasks_ = tasks; }
    // The chosen analysis's entry; empty when it throws (one limited warning).
    EntrySharedPtr analyze(Correlation& engine, PathAnalyzerContext& context);

private:
    EntrySharedPtr dispatch(Correlation& engine, PathAnalyzerContext& context);

    Tasks tasks_;
};

}  // namespace correlation
