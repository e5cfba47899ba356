/*
 * Runs the engine's send pass twice with itself as the visitor, so that each message arrives in
 * visit and is appended to the caller's vector. entries_ is set only during that time; outside it,
 * visit frees the bytes.
 */
#include "correlation/SyncSubPathMessageProcessor.h"

#include "agent/communication/MessageAllocator.h"
#include "correlation/Correlation.h"
#include "correlation/SendState.h"
#include "util/Preconditions.h"

namespace correlation {

bool SyncSubPathMessageProcessor::serializePaths(Correlation& correlation, std::vector<Entry>& entries) {
    KESTROVA_ASSERT_TEXT(messageAllocator_ != nullptr, "messageAllocator!=nullptr");
    entries_ = &entries;
    entries.clear();
    // Clears entries_ on every way out, also when sendPaths throws, so that no later visit writes
    // to the caller's vector.
    struct Reset {
        std::vector<Entry>*& entries;
        ~Reset() { entries = nullptr; }
    } reset{entries_};
    correlation.sendPaths(*messageAllocator_, *this, SendState::FINISHED | SendState::UPDATING);
    correlation.sendPaths(*messageAllocator_, *this, SendState::FINISHED);
    return !entries.empty();
}

void SyncSubPathMessageProcessor::visit(const agent::communication::SendContext& sendContext, const Data& data) {
    if (entries_ == nullptr) {
        // Outside serializePaths nobody would take the bytes over.
        if (messageAllocator_ != nullptr) messageAllocator_->free(data.buffer);
        return;
    }
    entries_->push_back(Entry{sendContext, data});
}

}  // namespace correlation
