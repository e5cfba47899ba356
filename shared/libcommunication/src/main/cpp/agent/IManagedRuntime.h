// What an agent that runs inside a managed runtime offers to attach the
// dispatcher's request-handler thread to that runtime. Implemented by such an
// agent object next to its other interfaces (the Node.js agent does not);
// called on the thread that attaches or detaches itself.
#pragma once

namespace agent {

class IManagedRuntime {
public:
    virtual ~IManagedRuntime() = default;
    virtual void prepareThreadAttach() = 0;
    virtual void attachThread(const char* name, bool daemon) = 0;
    virtual void detachThread() = 0;
};

}  // namespace agent
