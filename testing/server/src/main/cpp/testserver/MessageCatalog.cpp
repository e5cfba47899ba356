/*
 * Builds a table from content type number to the protobuf message types that can travel under it,
 * and answers lookups from it. The constructor walks the schema files in the generated descriptor
 * pool and lets collect() file each matching type, then appends the few types that carry no
 * contentType field. Most lookups fetch a candidate list and let pick() choose by the suffix of
 * the type name, with a special order for one-way messages. newMessage() turns a chosen descriptor
 * into an empty instance. The table is filled only in the constructor, so the const lookups need
 * no lock.
 */
#include "testserver/MessageCatalog.h"

#include <google/protobuf/dynamic_message.h>

#include "protocols/dispatching.pb.h"
#include "util/StringPredicates.h"

namespace testserver {

namespace gp = google::protobuf;

namespace {

// The schema's files, handed in by the build.
const char* const PROTO_FILES[] = {KESTROVA_PROTO_FILES};

using util::endsWith;

// Files a type under the number its contentType field has as its explicit default, then descends
// into its nested types. A type whose field 1 is something else adds nothing itself, but its
// nested types are still visited. Parents go in before their children, and that order decides
// which candidate pick() meets first.
void collect(const gp::Descriptor* type, std::map<int, std::vector<const gp::Descriptor*>>& byContentType) {
    const gp::FieldDescriptor* first = type->FindFieldByNumber(1);
    if (first != nullptr && first->name() == "contentType" && first->type() == gp::FieldDescriptor::TYPE_ENUM &&
        first->enum_type() == protocols::dispatching::CONTENT_TYPE_descriptor() && first->has_default_value()) {
        byContentType[first->default_value_enum()->number()].push_back(type);
    }
    for (int i = 0; i < type->nested_type_count(); ++i) {
        collect(type->nested_type(i), byContentType);
    }
}

// Requests: a "...Request" type first. Otherwise the types that are not
// requests, a "...Response" first when asked; the first candidate as last resort.
const gp::Descriptor* pick(const std::vector<const gp::Descriptor*>& candidates, bool wantRequest,
                           bool preferResponse) {
    // Remembers the first non-request in case no "...Response" follows. With the candidates
    // ARequest, BSignal, CResponse and preferResponse set, the loop passes over A, keeps BSignal
    // and returns CResponse; without CResponse it would end with BSignal.
    const gp::Descriptor* nonRequest = nullptr;
    for (const gp::Descriptor* type : candidates) {
        const bool isRequest = endsWith(type->name(), "Request");
        if (wantRequest && isRequest) {
            return type;
        }
        if (!wantRequest && !isRequest) {
            if (!preferResponse || endsWith(type->name(), "Response")) {
                return type;
            }
            if (nonRequest == nullptr) {
                nonRequest = type;
            }
        }
    }
    if (nonRequest != nullptr) {
        return nonRequest;
    }
    // Reached when the wanted kind is absent, for example a request is wanted but no name ends in
    // "Request", or only request types exist and a response is wanted.
    return candidates.empty() ? nullptr : candidates.front();
}

// Messages that carry no contentType field of their own.
const struct {
    int contentType;
    const char* name;
} UNTYPED_MESSAGES[] = {
    {protocols::dispatching::SUB_PATH, "protocols.messages.SubPathMessage"},
    {protocols::dispatching::UEM, "protocols.messages.UemSignalMessage"},
    {protocols::dispatching::QVANG_MOBILE, "protocols.messages.QvangMobileSignalMessage"},
};

}  // namespace

MessageCatalog::MessageCatalog() {
    const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
    for (const char* name : PROTO_FILES) {
        const gp::FileDescriptor* file = pool->FindFileByName(name);
        if (file == nullptr) {
            // A schema file that the generated pool does not hold adds no candidates; it is not an
            // error.
            continue;
        }
        for (int i = 0; i < file->message_type_count(); ++i) {
            collect(file->message_type(i), byContentType_);
        }
    }
    for (const auto& untyped : UNTYPED_MESSAGES) {
        const gp::Descriptor* type = pool->FindMessageTypeByName(untyped.name);
        // Appended after the collected types, so these come last among the candidates of their
        // content type.
        if (type != nullptr) byContentType_[untyped.contentType].push_back(type);
    }
}

const MessageCatalog& MessageCatalog::instance() {
    // Built on the first call; C++ makes concurrent first calls wait for one construction.
    static const MessageCatalog catalog;
    return catalog;
}

const gp::Descriptor* MessageCatalog::agentMessageType(int contentType, int mepType) const {
    auto found = byContentType_.find(contentType);
    if (found == byContentType_.end()) {
        return nullptr;
    }
    if (mepType == protocols::dispatching::ONEWAY) {
        // A one-way message is never a response: a type that is neither
        // request nor response first, else the request type (a support alert
        // sent one-way).
        const gp::Descriptor* request = nullptr;
        for (const gp::Descriptor* type : found->second) {
            if (endsWith(type->name(), "Request")) {
                if (request == nullptr) request = type;
            } else if (!endsWith(type->name(), "Response")) {
                return type;
            }
        }
        // When only "...Response" types exist, request is still null and pick() below, called with
        // both flags false, returns the first of them.
        if (request != nullptr) return request;
    }
    return pick(found->second, mepType == protocols::dispatching::REQUEST, mepType == protocols::dispatching::RESPONSE);
}

std::vector<const gp::Descriptor*> MessageCatalog::messageTypes(int contentType) const {
    auto found = byContentType_.find(contentType);
    return found == byContentType_.end() ? std::vector<const gp::Descriptor*>() : found->second;
}

const gp::Descriptor* MessageCatalog::responseType(int contentType) const {
    auto found = byContentType_.find(contentType);
    // pick() falls back to the first candidate, so a content type that has only request types
    // yields a request type here, not null.
    return found == byContentType_.end() ? nullptr : pick(found->second, false, true);
}

const gp::Descriptor* MessageCatalog::serverRequestType(int contentType) const {
    auto found = byContentType_.find(contentType);
    return found == byContentType_.end() ? nullptr : pick(found->second, true, false);
}

const gp::Descriptor* MessageCatalog::findMessage(const std::string& fullName) const {
    return gp::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
}

int MessageCatalog::contentTypeNumber(const std::string& name) const {
    const gp::EnumValueDescriptor* value = protocols::dispatching::CONTENT_TYPE_descriptor()->FindValueByName(name);
    return value == nullptr ? -1 : value->number();
}

std::string MessageCatalog::contentTypeName(int number) const {
    const gp::EnumValueDescriptor* value = protocols::dispatching::CONTENT_TYPE_descriptor()->FindValueByNumber(number);
    // An unknown number comes back as decimal text, so 999 without a name gives "999" and a record
    // can still show it.
    return value == nullptr ? std::to_string(number) : value->name();
}

std::unique_ptr<gp::Message> MessageCatalog::newMessage(const gp::Descriptor* type) const {
    // Null passes through, so callers can nest a lookup inside this call and check only the final
    // result.
    if (type == nullptr) {
        return nullptr;
    }
    const gp::Message* prototype = gp::MessageFactory::generated_factory()->GetPrototype(type);
    // The prototype belongs to the factory; New() makes a separate empty message that the caller
    // owns.
    return prototype == nullptr ? nullptr : std::unique_ptr<gp::Message>(prototype->New());
}

}  // namespace testserver
