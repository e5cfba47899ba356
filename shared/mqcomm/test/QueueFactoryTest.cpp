// The queue factory, the choice of queue type and the errors of the
// bidirectional queue and the writer, one table each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "QueueFixture.h"
#include "mqcomm/ClientMessageQueueTransport.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/SocketPipeBidirectionalMessageQueue.h"
#include "mqcomm/SocketPipeMessageQueueReaderImpl.h"
#include "mqcomm/SocketPipeMessageQueueWriterImpl.h"
#include "mqcomm/SocketPipeReaderWithWriterImpl.h"
#include "mqcomm/SocketPipeWriterWithReaderImpl.h"
#include "testsupport/ScratchDirectory.h"

namespace mqcomm {
namespace {

using mqtest::thrownBy;

class QueueFactoryTest : public mqtest::QueueFixture {};

TEST_F(QueueFactoryTest, TypesMakeTheirClassesAndUnknownTypesThrow) {
    struct Case {
        // Held as an int and cast at the call, in the same way as the values 4 and -1 below, which
        // have no queue class.
        int type;
        std::function<bool(MessageQueue*)> isExpectedClass;
    };
    const Case cases[] = {
        {WRITER,
         [](MessageQueue* q) {
             // The second cast alone would also accept a class derived from the plain writer, so
             // the combined class is ruled out first.
             return dynamic_cast<SocketPipeWriterWithReaderImpl*>(q) == nullptr &&
                    dynamic_cast<SocketPipeMessageQueueWriterImpl*>(q) != nullptr;
         }},
        {READER,
         [](MessageQueue* q) {
             return dynamic_cast<SocketPipeReaderWithWriterImpl*>(q) == nullptr &&
                    dynamic_cast<SocketPipeMessageQueueReaderImpl*>(q) != nullptr;
         }},
        {WRITER_WITH_READER,
         [](MessageQueue* q) { return dynamic_cast<SocketPipeWriterWithReaderImpl*>(q) != nullptr; }},
        {READER_WITH_WRITER,
         [](MessageQueue* q) { return dynamic_cast<SocketPipeReaderWithWriterImpl*>(q) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Creation must succeed although the path does not exist, because the socket is not
        // touched at this stage.
        std::unique_ptr<SocketPipeMessageQueue> queue = SocketPipeMessageQueue::newInstance(
            "/nonexistent/queue", 42, static_cast<QueueType>(c.type), pool_.get(), &log_, nullptr, 10);
        EXPECT_TRUE(c.isExpectedClass(queue.get()));
        EXPECT_FALSE(queue->isConnected());  // nothing opened yet
        EXPECT_EQ("KESTROVA@42@/nonexistent/queue", queue->getQueueName());
    }
    for (int type : {4, -1}) {
        MQException error = thrownBy([&] {
            SocketPipeMessageQueue::newInstance("q", 42, static_cast<QueueType>(type), pool_.get(), &log_, nullptr, 10);
        });
        // The text ends in the bare "q" without pid or prefix, unlike the errors raised by a queue
        // that already exists.
        EXPECT_EQ(MQException::INTERNAL, error.code());
        EXPECT_STREQ(
            "Internal Message Queues Exception. Unsupported queue type in "
            "SocketPipeMessageQueue::newInstance Queue name: q",
            error.what());
    }
}

// A client must be able to send and a server must be able to receive; the other direction is
// optional and selects the combined type. For example, a server that receives but does not send is
// a READER, and with sending added it becomes a READER_WITH_WRITER.
TEST_F(QueueFactoryTest, QueueTypeFollowsSideAndDirections) {
    struct Case {
        bool server, canReceive, canSend;
        int type;  // -1: refused
        const char* message;
    };
    const Case cases[] = {
        {false, false, true, WRITER, nullptr},
        {false, true, true, WRITER_WITH_READER, nullptr},
        {false, true, false, -1, "client queue must be able to send messages"},
        {false, false, false, -1, "client queue must be able to send messages"},
        {true, true, false, READER, nullptr},
        {true, true, true, READER_WITH_WRITER, nullptr},
        {true, false, true, -1, "server queue must be able to receive messages"},
        {true, false, false, -1, "server queue must be able to receive messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.server << c.canReceive << c.canSend);
        // Accepted rows ask the static function directly. Refused rows go through the constructor,
        // which shows that the exception leaves it and no half-built queue remains.
        if (c.type >= 0) {
            EXPECT_EQ(c.type, SocketPipeBidirectionalMessageQueue::determineTypeOfQueue(c.server, c.canReceive,
                                                                                        c.canSend, "name"));
            continue;
        }
        MQException error = thrownBy([&] {
            SocketPipeBidirectionalMessageQueue queue("name", c.server, c.canReceive, c.canSend, 42, pool_.get(), &log_,
                                                      nullptr, 10);
        });
        EXPECT_EQ(MQException::INTERNAL, error.code());
        EXPECT_EQ(std::string("Internal Message Queues Exception. SocketPipeBidirectionalMessageQueue::"
                              "determineTypeOfQueue - ") +
                      c.message + " Queue name: name",
                  error.what());
    }
}

// A send queue that stands and refuses every message.
class RefusingQueue : public MessageQueue {
public:
    RefusingQueue() : MessageQueue("refusing", 42) {}
    // Reports a standing connection, so that the false from sendMessage is what the caller has to
    // deal with, not a missing connection.
    bool isConnected() override { return true; }
    bool sendMessage(const MQMessage&) override { return false; }
};

class RefusedBidirectionalQueue : public BidirectionalMessageQueue {
public:
    RefusedBidirectionalQueue() : BidirectionalMessageQueue(false, nullptr, nullptr) {
        // The base is built without pool and log, so the send queue is put in place by hand;
        // primaryQueue_ owns it from here on.
        primaryQueue_.reset(new RefusingQueue());
    }
};

TEST_F(QueueFactoryTest, ErrorsOfTheQueuesCarryTheirCodesAndNames) {
    testsupport::ScratchDirectory directory("mqcomm-errors");
    // The lambdas in the table capture this path and the message by reference, so both are
    // declared before it and live until the loop has run them.
    const std::string path = directory.at("socket");
    MQRegularMessage message(reinterpret_cast<const uint8_t*>("x"), 1);
    struct Case {
        const char* name;
        std::function<void()> call;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {"send over a listening queue",
         [&] {
             // With sending off, the server side becomes a plain READER, so sendMessage has no
             // queue to write to and must say so with its own code.
             SocketPipeBidirectionalMessageQueue server(path, true, true, false, 42, pool_.get(), &log_, nullptr, 10);
             (void)server.sendMessage(message);
         },
         MQException::SEND_DISABLED,
         "Attempt to send message when sending from this side of connection is disabled.  Queue name: KESTROVA@42@" +
             path},
        {"receive on a send-only transport",
         [&] {
             // Mode 1 allows sending only. The expected text stops after "KESTROVA@" and leaves
             // the number that follows open.
             ClientMessageQueueTransport transport(&log_, path, 1, nullptr, 10);
             (void)transport.receiveMessage();
         },
         MQException::RECEIVE_DISABLED,
         "Attempt to receive message when receive from this side of connection is "
         "disabled.  Queue name: KESTROVA@"},
        {"a send queue that refuses",
         [&] {
             // The inner queue just returns false; the bidirectional queue turns that into
             // TARGET_QUEUE_FULL and adds the inner queue's full name.
             RefusedBidirectionalQueue queue;
             (void)queue.sendMessage(message);
         },
         MQException::TARGET_QUEUE_FULL, "Target queue is full. Send queue is full. Queue name: KESTROVA@42@refusing"},
        {"reading from the plain writer",
         [&] {
             // Only constructed, not opened: the call is refused because of the class, whatever
             // the state of its socket.
             SocketPipeMessageQueueWriterImpl writer(path, 42, pool_.get(), &log_, nullptr, 10);
             writer.readFromSocketPipeWithoutReceiverThread();
         },
         MQException::INTERNAL,
         "Invalid call to SocketPipeMessageQueueWriterImpl::readFromSocketPipeWithoutReceiverThread  "
         "Queue name: KESTROVA@42@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MQException error = thrownBy(c.call);
        EXPECT_EQ(c.code, error.code());
        // Searches for the text instead of comparing the whole, since some rows give only the part
        // that is the same on each run.
        EXPECT_NE(std::string::npos, std::string(error.what()).find(c.text)) << error.what();
    }
}

}  // namespace
}  // namespace mqcomm
