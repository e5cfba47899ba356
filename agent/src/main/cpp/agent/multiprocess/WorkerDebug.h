// The debug lines of the worker proxies and their commands: written at debug
// level only when a handler is set and its "debugLogCompanionWorkerNative"
// flag is on. Any thread.
#pragma once

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

// Whether such a line would be written now.
bool isWorkerDebugOn(IMultiProcessHandler* handler);
void workerDebug(IMultiProcessHandler* handler, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace multiprocess
}  // namespace agent
