// The agent's channel to the host agent: one client bidirectional queue over
// the host agent's socket, created on first use and again after a failed
// creation, with failure counting and thinned warnings. Owned by the
// dispatcher; any thread may call, one at a time (the transport's own mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mqcomm/MessageQueueTransport.h"
#include "util/AprPool.h"
#include "util/Mutex.h"

namespace mqcomm {

class MQMessage;
class SocketPipeBidirectionalMessageQueue;

class ClientMessageQueueTransport : public MessageQueueTransport {
public:
    // The mode that makes the queue read the host agent's frames as well.
    static constexpr int32_t MODE_WRITER_WITH_READER = 2;

    // Connects nothing yet. Throws MQException code 20 when no APR pool can be
    // created.
    ClientMessageQueueTransport(util::Log* log, const std::string& queueName, int32_t mode,
                                util::FlagRegistry::BoolHandle debugFlag, uint64_t sendBufferCapacity);
    // Says BYE over a standing connection and closes it.
    ~ClientMessageQueueTransport() override;

    // Sends one message, then handles the host agent's HELLO and BYE. A queue
    // that cannot be created throws its MQException (counted); exceptions of
    // the queue's operations pass unchanged.
    virtual void send(const uint8_t* bytes, size_t count);
    [[nodiscard]] virtual bool sendMessage(const MQMessage& message);
    // The next regular message from the host agent, empty when none.
    virtual std::shared_ptr<MQMessage> receiveMessage();
    virtual int32_t getProcessId();
    // Copies the next regular message into buffer and returns its length; 0
    // when none or when it does not fit (it is dropped then).
    virtual size_t receive(uint8_t* buffer, size_t capacity);
    // Closes the connection; the next send connects again.
    void disconnect();

    uint32_t getFailureCount();

private:
    void ensureQueue() KESTROVA_REQUIRES(mutex_);
    void createQueue() KESTROVA_REQUIRES(mutex_);
    // The failure rule: the suppression line at the tenth failure, the place's
    // own line up to nine failures and at every multiple of 200.
    void logThinned(int level, const std::string& text) KESTROVA_REQUIRES(mutex_);
    void dropQueue() KESTROVA_REQUIRES(mutex_);

    std::string name_;
    int32_t mode_;
    uint64_t sendBufferCapacity_;
    util::AprPool pool_;
    util::Mutex mutex_;
    uint32_t failures_ KESTROVA_GUARDED_BY(mutex_);
    // Each queue has a pool of its own, freed with it.
    std::unique_ptr<util::AprSubPool> queuePool_ KESTROVA_GUARDED_BY(mutex_);
    std::shared_ptr<SocketPipeBidirectionalMessageQueue> queue_ KESTROVA_GUARDED_BY(mutex_);
};

}  // namespace mqcomm
