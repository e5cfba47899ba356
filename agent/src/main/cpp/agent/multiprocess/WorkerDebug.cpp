/*
 * Gates debug lines by the handler's worker flag and by the log's level, and hands the ones let
 * through to the log with their printf arguments.
 */
#include "agent/multiprocess/WorkerDebug.h"

#include <cstdarg>

#include "agent/multiprocess/IMultiProcessHandler.h"
#include "util/AgentLog.h"

namespace agent {
namespace multiprocess {

bool isWorkerDebugOn(IMultiProcessHandler* handler) {
    // The null test comes first, since the flag is read through the handler.
    if (handler == nullptr || !handler->isWorkerLogged()) return false;
    util::AgentLog* log = handler->getLog();
    return log != nullptr && log->isEnabled(util::Log::LOG_DEBUG);
}

void workerDebug(IMultiProcessHandler* handler, const char* format, ...) {
    if (!isWorkerDebugOn(handler)) return;
    va_list arguments;
    va_start(arguments, format);
    handler->getLog()->vlog(util::Log::LOG_DEBUG, format, arguments);
    va_end(arguments);
}

}  // namespace multiprocess
}  // namespace agent
