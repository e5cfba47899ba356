// An object that turns calls into commands for the companion (a worker
// proxy): the multi-process handler gives it the worker's command queue when
// the worker is set up and takes it away (null) when queueing stops. Not
// owned by the handler; setCommandQueue runs on the thread that sets the
// worker up.
#pragma once

namespace agent {
namespace multiprocess {

class WorkerEventQueue;

class ICommandSender {
public:
    virtual ~ICommandSender() = default;
    virtual void setCommandQueue(WorkerEventQueue* queue) = 0;
};

}  // namespace multiprocess
}  // namespace agent
