// What a worker of the agent (a timer, the dispatcher) needs of the agent
// object: its log, its runtime flags and its time provider. Implemented by the
// agent; the pointers stay valid while the agent lives; safe from any thread.
#pragma once

namespace util {

class FlagRegistry;
class ITimeProvider;
class Log;

class IRuntime {
public:
    virtual ~IRuntime() = default;
    virtual Log* getLog() = 0;
    virtual FlagRegistry& getFlagRegistry() = 0;
    // May be null before the agent has chosen its timer.
    virtual ITimeProvider* getTimeProvider() = 0;
};

}  // namespace util
