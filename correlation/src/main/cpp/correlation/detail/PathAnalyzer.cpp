/*
 * Maps the attachment id of a context to one of six replaceable analysis functions and returns the
 * entry that function yields. analyze is the entry point and the exception barrier; dispatch makes
 * the choice through a constant table, and run guards against empty functions. Ids absent from the
 * table fall through to the method-only analysis.
 */
#include "correlation/detail/PathAnalyzer.h"

#include <exception>

#include "correlation/Correlation.h"
#include "correlation/SubPath.h"
#include "correlation/sampling/ClientWebRequestAnalyzerTask.h"
#include "correlation/sampling/CustomServiceAnalyzerTask.h"
#include "correlation/sampling/GenericAnalyzerTask.h"
#include "correlation/sampling/MethodOnlyAnalyzerTask.h"
#include "correlation/sampling/RmiServiceAnalyzerTask.h"
#include "correlation/sampling/WebRequestAnalyzerTask.h"
#include "util/Log.h"

namespace correlation {

namespace {

typedef PathAnalyzer::EntrySharedPtr EntrySharedPtr;

enum class Choice { WEB_REQUEST, CLIENT_WEB_REQUEST, CUSTOM_SERVICE, RMI_SERVICE, GENERIC };

// The type reaches an analysis only for GENERIC routes, where it tells apart the kinds that share
// one function: ids 25 and 26 both pass WebService.
struct Route {
    ATTACHMENT_ID id;
    Choice choice;
    AnalyzerType::Enum type;
};

// Every other kind is analysed by its method alone.
const Route ROUTES[] = {
    {22, Choice::WEB_REQUEST, AnalyzerType::WebRequest},
    {24, Choice::CLIENT_WEB_REQUEST, AnalyzerType::ClientWebRequest},
    {33, Choice::CUSTOM_SERVICE, AnalyzerType::CustomService},
    {84, Choice::RMI_SERVICE, AnalyzerType::Rmi},
    {25, Choice::GENERIC, AnalyzerType::WebService},
    {26, Choice::GENERIC, AnalyzerType::WebService},
    {30, Choice::GENERIC, AnalyzerType::MessagingService},
    {36, Choice::GENERIC, AnalyzerType::MessagingService},
    {85, Choice::GENERIC, AnalyzerType::Thrift},
    {86, Choice::GENERIC, AnalyzerType::Thrift},
    {92, Choice::GENERIC, AnalyzerType::RemoteCall},
    {101, Choice::GENERIC, AnalyzerType::Akka},
    {98, Choice::GENERIC, AnalyzerType::AwsLambda},
    {102, Choice::GENERIC, AnalyzerType::AwsLambda},
};

// Calling an empty std::function throws std::bad_function_call, which analyze would log as a
// failure; an unset task yields an empty entry instead.
EntrySharedPtr run(const PathAnalyzer::Task& task, Correlation& engine, PathAnalyzerContext& context) {
    return task ? task(engine, context) : EntrySharedPtr();
}

}  // namespace

// The initialisers follow the member order of Tasks. The first five members have the same type, so
// the compiler would accept two of them swapped.
PathAnalyzer::PathAnalyzer()
    : tasks_{&WebRequestAnalyzerTask::analyze,    &ClientWebRequestAnalyzerTask::analyze,
             &CustomServiceAnalyzerTask::analyze, &RmiServiceAnalyzerTask::analyze,
             &MethodOnlyAnalyzerTask::analyze,    &GenericAnalyzerTask::analyze} {}

EntrySharedPtr PathAnalyzer::dispatch(Correlation& engine, PathAnalyzerContext& context) {
    // An id without an attachment object still goes through the table; only when both are missing
    // is the scan skipped.
    if (context.attachment == nullptr && context.attachmentId == PathAnalyzerContext::NO_ATTACHMENT) {
        return run(tasks_.methodOnly, engine, context);
    }
    for (const Route& route : ROUTES) {
        if (route.id != context.attachmentId) continue;
        switch (route.choice) {
            case Choice::WEB_REQUEST:
                return run(tasks_.webRequest, engine, context);
            case Choice::CLIENT_WEB_REQUEST:
                return run(tasks_.clientWebRequest, engine, context);
            case Choice::CUSTOM_SERVICE:
                return run(tasks_.customService, engine, context);
            case Choice::RMI_SERVICE:
                return run(tasks_.rmiService, engine, context);
            case Choice::GENERIC:
                return tasks_.generic ? tasks_.generic(engine, context, route.type) : EntrySharedPtr();
        }
    }
    return run(tasks_.methodOnly, engine, context);
}

EntrySharedPtr PathAnalyzer::analyze(Correlation& engine, PathAnalyzerContext& context) {
    try {
        return dispatch(engine, context);
    } catch (const std::exception& error) {
        // Only the logging depends on mayWarn; the empty entry is returned either way. Exceptions
        // not derived from std::exception pass on to the caller.
        if (engine.mayWarn()) {
            engine.getLog()->logf(util::Log::LOG_WARNING, "PathAnalyzer failed in %s with %s",
                                  context.path != nullptr ? context.path->toString().c_str() : "<no path>",
                                  error.what());
        }
        return EntrySharedPtr();
    }
}

}  // namespace correlation
