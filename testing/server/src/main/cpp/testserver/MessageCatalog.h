// Which message types of the server protocol travel under each content type,
// read from the official library's generated pool: every message whose field 1
// is `contentType` with that type as its default. Built once, then read-only;
// any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace testserver {

class MessageCatalog {
public:
    // Loads every file of the schema that the generated pool holds.
    MessageCatalog();

    static const MessageCatalog& instance();

    // The message type the agent sends under a content type and exchange
    // pattern (MEP_TYPE value): requests prefer "...Request" types, responses
    // "...Response" types, one-way messages a type that is neither, else the
    // request type. Null when the content type names no message.
    const google::protobuf::Descriptor* agentMessageType(int contentType, int mepType) const;
    // Every message type of a content type, in schema order.
    std::vector<const google::protobuf::Descriptor*> messageTypes(int contentType) const;
    // The message type the server answers a request with.
    const google::protobuf::Descriptor* responseType(int contentType) const;
    // The message type the server sends as its own request.
    const google::protobuf::Descriptor* serverRequestType(int contentType) const;

    const google::protobuf::Descriptor* findMessage(const std::string& fullName) const;
    // Number of a CONTENT_TYPE name, or -1.
    int contentTypeNumber(const std::string& name) const;
    std::string contentTypeName(int number) const;

    std::unique_ptr<google::protobuf::Message> newMessage(const google::protobuf::Descriptor* type) const;

private:
    std::map<int, std::vector<const google::protobuf::Descriptor*>> byContentType_;
};

}  // namespace testserver
