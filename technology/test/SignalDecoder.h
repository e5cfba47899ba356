// The official protobuf library reading signal messages through a test-only
// .proto under data/ (uemsignal.proto by default), written from the message's
// field table apart from the agent's schema (compiled by protoc when the
// decoder is made), and the helpers that show encoded bytes.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace technologytest {

// Lower-case hexadecimal bytes separated by blanks.
inline std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
inline std::string hex(const std::vector<std::uint8_t>& bytes) { return hex(bytes.data(), bytes.size()); }
inline std::string hex(const std::string& bytes) {
    return hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The top-level field numbers in wire order, as the official library's
// stream reader walks them; {-1} where a field does not read.
inline std::vector<int> fieldOrder(const std::vector<std::uint8_t>& bytes) {
    google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
    std::vector<int> order;
    while (const std::uint32_t tag = input.ReadTag()) {
        order.push_back(static_cast<int>(google::protobuf::internal::WireFormatLite::GetTagFieldNumber(tag)));
        if (!google::protobuf::internal::WireFormatLite::SkipField(&input, tag)) return {-1};
    }
    return order;
}

// A UTF-8 String message as the decoder prints it.
inline std::string text(const std::string& value) { return "{ ccsid: 1209 value: \"" + value + "\" }"; }

class SignalDecoder {
public:
    explicit SignalDecoder(const std::string& protoFile = "uemsignal.proto",
                           const std::string& messageName = "UemSignalMessage") {
        testsupport::ScratchDirectory scratch("kestrova-uem-signal");
        const std::string descriptors = scratch.at("signal.desc");
        const testsupport::ChildResult compiled =
            testsupport::runChild({"/usr/bin/protoc", "--proto_path=" + testsupport::testDataDirectory(),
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
