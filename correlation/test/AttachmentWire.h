// Writes attachments as the node writer does and decodes the node message with
// the official protobuf library against the attachments' wire tables
// (data/attachments.proto).
#pragma once

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <memory>
#include <string>
#include <vector>

#include "correlation/AttachmentValue.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/Attachment.h"
#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/ProtobufOutputStream.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/IpContainer.h"

namespace correlationtest {

class AttachmentWire {
public:
    // protoc compiles the wire tables; the official library's pool loads them.
    // Tests of other folders name this folder's data directory.
    explicit AttachmentWire(const std::string& protoDirectory = testsupport::testDataDirectory()) {
        testsupport::ScratchDirectory scratch("kestrova-attachment-wire");
        const std::string descriptors = scratch.at("attachments.desc");
        const testsupport::ChildResult compiled =
            testsupport::runChild({"/usr/bin/protoc", "--proto_path=" + protoDirectory,
                                   "--descriptor_set_out=" + descriptors, "attachments.proto"},
                                  {});
        google::protobuf::FileDescriptorSet set;
        if (compiled.exitCode != 0 || !set.ParseFromString(testsupport::readFile(descriptors)) ||
            set.file_size() != 1) {
            ADD_FAILURE() << "protoc does not compile attachments.proto: " << compiled.output;
            return;
        }
        const google::protobuf::FileDescriptor* file = pool_.BuildFile(set.file(0));
        if (file == nullptr) {
            ADD_FAILURE() << "attachments.proto does not load";
            return;
        }
        nodeMessage_ = factory_.GetPrototype(file->FindMessageTypeByName("NodeMessage"));
    }

    // One turn of the node writer's cycle: the node message with the attachment
    // when it has content (and the node state it requires), then the changed
    // mark cleared. Empty when the attachment was skipped.
    static std::string write(correlation::Attachment& attachment, bool finished,
                             correlation::Correlation* engine = nullptr) {
        protostream::ProtobufOutputStream output;
        protostream::ProtobufMessageEncoder node(output);
        correlation::NodeMessageEncoder context{engine, nullptr, nullptr, &node, finished, nullptr};
        if (!attachment.hasContent(context)) return std::string();
        if (attachment.requiresFinishedNode() && !finished) return std::string();
        attachment.fillProtostream(context);
        attachment.setChanged(false);
        EXPECT_TRUE(node.isActive()) << "the attachment closed what it opened";
        EXPECT_EQ(0u, output.getOpenCount());
        const std::vector<std::uint8_t> message = output.toMessage();
        return std::string(message.begin(), message.end());
    }

    // The node message as the official library reads it (one line; unknown
    // fields by number).
    std::string decode(const std::string& bytes) const {
        if (nodeMessage_ == nullptr) return "<no schema>";
        std::unique_ptr<google::protobuf::Message> message(nodeMessage_->New());
        if (!message->ParseFromString(bytes)) return "<unparsable>";
        return message->ShortDebugString();
    }

    std::string writeAndDecode(correlation::Attachment& attachment, bool finished,
                               correlation::Correlation* engine = nullptr) const {
        return decode(write(attachment, finished, engine));
    }

private:
    google::protobuf::DescriptorPool pool_;
    google::protobuf::DynamicMessageFactory factory_;
    const google::protobuf::Message* nodeMessage_ = nullptr;
};

// A field set as the engine sets it: the changed mark follows a successful setField.
inline void set(correlation::Attachment& attachment, correlation::ATTACHMENT_FIELD_ID id,
                const correlation::AttachmentValue& value) {
    attachment.setField(id, value);
    attachment.setChanged(true);
}
// Values of ccsid 1209.
inline util::HashableString text(const std::string& value) { return util::HashableString(value, 1209); }
inline correlation::AttachmentValue str(const std::string& value) {
    return correlation::AttachmentValue::string(text(value));
}
inline correlation::AttachmentValue pair(const std::string& key, const std::string& value) {
    return correlation::AttachmentValue::keyValue(text(key), text(value));
}
// A resolved endpoint with the IPv4 addresses 10.0.0.1, 10.0.0.2, ... and the port.
inline util::IpContainer::Ptr resolvedEndpoint(int addresses, int port) {
    std::shared_ptr<util::IpContainer> endpoint(new util::IpContainer());
    for (int i = 1; i <= addresses; ++i) {
        const unsigned char bytes[4] = {10, 0, 0, static_cast<unsigned char>(i)};
        endpoint->addAddress(util::IpContainer::Address::IPv4, bytes);
    }
    endpoint->setPort(port);
    return endpoint;
}
// The decoded IPv4 address 10.0.0.n.
inline std::string ipv4(int n) {
    return "ipnumbers { protocoltype: 4 value: \"\\n\\000\\000\\00" + std::to_string(n) + "\" }";
}
// A varint field of -1 as protobuf writes an int32 or int64: the tag and ten bytes.
inline std::string minusOne(int field) {
    return std::string(1, static_cast<char>(field << 3)) + std::string(9, '\xff') + '\x01';
}
// A decoded HashableString of ccsid 1209.
inline std::string hs(const std::string& value) { return "{ ccsid: 1209 value: \"" + value + "\" }"; }

}  // namespace correlationtest
