// The official protobuf library reading signal messages through a test-only
// .proto under data/ (uemsignal.proto by default), written from the message's
// field table apart from the agent's schema (compiled by protoc when the
// decoder is made).
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace technologytest {

class SignalDecoder {
public:
    explicit SignalDecoder(const std::string& protoFile = "uemsignal.proto",
                           const std::string& messageName = "UemSignalMessage") {
        testsupport::ScratchDirectory scratch("kestrova-uem-signal");
        const std::string descriptors = scratch.at("signal.desc");
        const testsupport::ChildResult compiled =
            testsupport::runChild({"/usr/bin/protoc", std::string("--proto_path=") + KESTROVA_TEST_DATA,
                                   "--descriptor_set_out=" + descriptors, protoFile},
                                  {});
        google::protobuf::FileDescriptorSet set;
        if (compiled.exitCode != 0 || !set.ParseFromString(testsupport::readFile(descriptors)) ||
            set.file_size() != 1) {
            ADD_FAILURE() << "protoc does not compile " << protoFile << ": " << compiled.output;
            return;
        }
        const google::protobuf::FileDescriptor* file = pool_.BuildFile(set.file(0));
        if (file == nullptr) {
            ADD_FAILURE() << protoFile << " does not load";
            return;
        }
        const google::protobuf::Descriptor* type = file->FindMessageTypeByName(messageName);
        if (type == nullptr) {
            ADD_FAILURE() << protoFile << " has no " << messageName;
            return;
        }
        prototype_ = factory_.GetPrototype(type);
    }

    // One line; "<unparsable>" when the library refuses the bytes.
    std::string decode(const std::vector<std::uint8_t>& bytes) const {
        if (prototype_ == nullptr) return "<no schema>";
        std::unique_ptr<google::protobuf::Message> message(prototype_->New());
        if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return "<unparsable>";
        return message->ShortDebugString();
    }

private:
    google::protobuf::DescriptorPool pool_;
    google::protobuf::DynamicMessageFactory factory_;
    const google::protobuf::Message* prototype_ = nullptr;
};

}  // namespace technologytest
