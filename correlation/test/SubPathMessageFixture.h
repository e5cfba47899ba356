// Traces built by hand on an engine of CorrelationFixture.h (until the
// method events land) and a visitor that keeps every sub-path message the
// engine hands over, decoded by the official protobuf library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CorrelationFixture.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/SendState.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/SubPathMessageVisitor.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/ProtobufOutputStream.h"
#include "protostream/protocols/messages/subpath.proto.h"

namespace correlationtest {

// One started path; every call takes exclusive access for its duration only,
// as the tracing calls do. Times are nanoseconds since the path start.
class Trace {
public:
    explicit Trace(Engine& engine, correlation::ExternalPathData data = correlation::ExternalPathData(),
                   correlation::HLink incomingLink = 0)
        : engine_(engine), start_(engine.now.load()) {
        handle = engine.engine->startPathInternal(1, -1, incomingLink, data, nullptr);
    }

    template <class Function>
    void with(Function function) {
        correlation::SubPathAccess access(false);
        correlation::SubPath* path = engine_.engine->accessSubPath(handle, access, "test", false);
        ASSERT_NE(nullptr, path);
        function(*path);
    }

    // A method node entered at `at`; false when the limits refuse it.
    bool enter(correlation::SerialNo serialNo, int64_t at, correlation::Node::Type type = correlation::Node::Method,
               const std::function<void(correlation::Node&)>& configure = nullptr) {
        bool added = false;
        with([&](correlation::SubPath& path) {
            if (!path.checkNodeLimits(*engine_.engine)) return;
            correlation::Node* node = engine_.engine->takeNode();
            node->setType(type);
            node->setSerialNo(serialNo);
            node->setMethodId(1000 + serialNo);
            node->setEntryTime(at);
            if (configure) configure(*node);
            if (type == correlation::Node::Method) {
                path.addMethodNode(*engine_.engine, *node);
            } else {
                node->setExited(true);
                path.addNonMethodNode(*engine_.engine, *node, serialNo, path.getCurrentNode());
            }
            added = true;
        });
        return added;
    }

    void exit(correlation::SerialNo serialNo, int64_t at, bool leftByException = false) {
        with([&](correlation::SubPath& path) {
            correlation::Node* parent = nullptr;
            correlation::Node* node = path.popNode(*engine_.engine, parent, serialNo, leftByException);
            ASSERT_NE(nullptr, node);
            node->calculateNodeData(*engine_.engine, parent, at, -1);
            node->setExited(true);
        });
    }

    bool end(int64_t at) { return engine_.engine->endPath(handle, start_ + at, false); }

    correlation::HTessline handle;

private:
    Engine& engine_;
    int64_t start_;
};

// Keeps the messages, decoded, and gives the blocks back.
class RecordingVisitor : public correlation::SubPathMessageVisitor {
public:
    struct Received {
        agent::communication::SendContext sendContext;
        protocols::messages::SubPathMessage message;
        std::string bytes;
        int32_t tagId;
        int32_t seqNo;
    };

    explicit RecordingVisitor(agent::communication::MessageAllocator& allocator) : allocator_(allocator) {}

    void visit(const agent::communication::SendContext& sendContext, const Data& data) override {
        Received received{sendContext,
                          {},
                          std::string(reinterpret_cast<const char*>(data.buffer), data.size),
                          data.tagId,
                          data.seqNo};
        EXPECT_TRUE(received.message.ParseFromString(received.bytes));
        allocator_.free(data.buffer);
        messages.push_back(received);
    }
    void onMessagesNotSent(uint32_t count) override { notSent += count; }

    std::vector<Received> messages;
    uint32_t notSent = 0;

private:
    agent::communication::MessageAllocator& allocator_;
};

// The link as the parent in a sub-path's meta data, read back by the official library.
inline protocols::messages::SubPathMetaDataMessage parentFields(Engine& engine, correlation::SubPath& path,
                                                                const correlation::Link& link) {
    protostream::ProtobufOutputStream stream(64);
    protostream::protocols::messages::SubPathMetaDataMessageEncoder encoder(stream);
    correlation::SubPathMetaDataMessageEncoder context{*engine.engine, path, encoder};
    link.fillProtostream(context);
    encoder.finish();
    const std::vector<uint8_t> bytes = stream.toMessage();
    protocols::messages::SubPathMetaDataMessage decoded;
    EXPECT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return decoded;
}

// The link as a node's outgoing link, read back by the official library.
inline protocols::messages::NodeMessage nodeFields(Engine& engine, correlation::SubPath& path,
                                                   const correlation::Link& link) {
    protostream::ProtobufOutputStream stream(64);
    protostream::protocols::messages::NodeMessageEncoder encoder(stream);
    correlation::Node node;
    correlation::NodeMessageEncoder context{engine.engine.get(), &path, &node, &encoder, true, nullptr};
    link.fillProtostream(context);
    encoder.finish();
    const std::vector<uint8_t> bytes = stream.toMessage();
    protocols::messages::NodeMessage decoded;
    EXPECT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return decoded;
}

}  // namespace correlationtest
