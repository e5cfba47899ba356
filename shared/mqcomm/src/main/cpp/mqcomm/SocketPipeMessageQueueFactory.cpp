// The queue factory, apart from the base so that the base does not include
// the classes built on it.
#include "mqcomm/MQException.h"
#include "mqcomm/SocketPipeMessageQueue.h"
#include "mqcomm/SocketPipeMessageQueueReaderImpl.h"
#include "mqcomm/SocketPipeMessageQueueWriterImpl.h"
#include "mqcomm/SocketPipeReaderWithWriterImpl.h"
#include "mqcomm/SocketPipeWriterWithReaderImpl.h"

namespace mqcomm {

// Maps a queue type to the class that implements it and passes the remaining values on unchanged.
// The choice follows from the role: the reader types belong to a server, the writer types to a
// client, and the WITH types add the other direction. The caller owns the result and still has to
// connect it.
std::unique_ptr<SocketPipeMessageQueue> SocketPipeMessageQueue::newInstance(const std::string& queueName, int32_t pid,
                                                                            QueueType type, apr_pool_t* pool,
                                                                            util::Log* log,
                                                                            util::FlagRegistry::BoolHandle debugFlag,
                                                                            uint64_t sendBufferCapacity) {
    // Without a default label, a compiler can warn when QueueType gains a value that has no case
    // here. Each case returns, so debugFlag is moved at most once.
    switch (type) {
        case WRITER:
            return std::make_unique<SocketPipeMessageQueueWriterImpl>(queueName, pid, pool, log, std::move(debugFlag),
                                                                      sendBufferCapacity);
        case READER:
            return std::make_unique<SocketPipeMessageQueueReaderImpl>(queueName, pid, pool, log, std::move(debugFlag),
                                                                      sendBufferCapacity);
        case WRITER_WITH_READER:
            return std::make_unique<SocketPipeWriterWithReaderImpl>(queueName, pid, pool, log, std::move(debugFlag),
                                                                    sendBufferCapacity);
        case READER_WITH_WRITER:
            return std::make_unique<SocketPipeReaderWithWriterImpl>(queueName, pid, pool, log, std::move(debugFlag),
                                                                    sendBufferCapacity);
    }
    // Reached only by a value outside the four cases, such as an integer cast to QueueType;
    // throwing spares callers a null test.
    throw MQException(MQException::INTERNAL, "Unsupported queue type in SocketPipeMessageQueue::newInstance",
                      queueName);
}

}  // namespace mqcomm
