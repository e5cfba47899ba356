// One command of a worker for the companion. The producer owns it until the
// worker's command queue takes it; the queue deletes it once it was written.
// Created on any thread, sent on the thread that flushes the queue.
#pragma once

#include <boost/noncopyable.hpp>

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;
class IWorkerEventSender;

class WorkerEventBase : private boost::noncopyable {
public:
    explicit WorkerEventBase(IMultiProcessHandler* handler = nullptr) : handler_(handler) {}
    virtual ~WorkerEventBase() = default;

    // Starts the command at the sender, appends the body and flushes; the
    // flush's answer.
    [[nodiscard]] virtual bool send(IWorkerEventSender* sender) = 0;

    void setHandler(IMultiProcessHandler* handler) { handler_ = handler; }
    // May be null.
    IMultiProcessHandler* getHandler() const { return handler_; }

private:
    IMultiProcessHandler* handler_;
};

}  // namespace multiprocess
}  // namespace agent
