// The requests of one synchronous exchange: one MEP type, content type and
// priority for all, each entry with its send context, message id and owned
// request message. Built and used by one sending thread; frees its messages.
#pragma once

#include <cstdint>
#include <vector>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"

namespace agent {
namespace communication {
namespace dispatcher {

class SyncRequestList {
public:
    struct Entry {
        SendContext context;
        std::uint32_t messageId;
        ProtobufCMessage* message;  // owned
    };

    SyncRequestList(MepType listMepType, ContentType listContentType, Priority listPriority,
                    MessageAllocator* messageAllocator)
        : mepType(listMepType), contentType(listContentType), priority(listPriority), allocator(messageAllocator) {}
    ~SyncRequestList() {
        for (Entry& entry : entries) {
            if (entry.message != nullptr) {
                MessageAllocator::freeUnpacked(entry.message);
            }
        }
    }
    SyncRequestList(const SyncRequestList&) = delete;
    SyncRequestList& operator=(const SyncRequestList&) = delete;

    // Takes ownership of the message, also when adding fails.
    void add(const SendContext& context, std::uint32_t messageId, ProtobufCMessage* message) {
        try {
            entries.push_back(Entry{context, messageId, message});
        } catch (...) {
            MessageAllocator::freeUnpacked(message);
            throw;
        }
    }

    MepType mepType;
    ContentType contentType;
    Priority priority;
    std::vector<Entry> entries;
    MessageAllocator* allocator;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
