/*
 * Builds attachments against a live count kept in the correlation state's pool sizes: allocate
 * checks the limit, asks the derived pool's hook first, falls back to the factory for other kinds
 * and counts the result, while release deletes and uncounts.
 */
#include "correlation/AttachmentPool.h"

#include <string>

#include "correlation/CorrelationState.h"
#include "correlation/attachments/AttachmentKinds.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/PoolShortageException.h"
#include "util/IllegalArgumentException.h"

namespace correlation {

AttachmentPool::AttachmentPool(uint32_t capacity, CorrelationState* state)
    : counter_(&state->getPoolSizes()->attachments), capacity_(capacity) {}

Attachment* AttachmentPool::createCustom(ATTACHMENT_ID) { return nullptr; }

uint32_t AttachmentPool::getCount() const { return loadCounter(*counter_); }

Attachment* AttachmentPool::allocate(ATTACHMENT_ID id) {
    if (loadCounter(*counter_) >= getCapacity()) throw PoolShortageException();
    Attachment* attachment = createCustom(id);
    if (attachment == nullptr) attachment = create(id);
    // Counted only once the object exists: create throws for an unknown kind, and the count then
    // stays as it was. An object from create alone must not go to release, which would uncount it.
    if (attachment != nullptr) incrementCounter(*counter_);
    return attachment;
}

void AttachmentPool::release(Attachment* attachment) {
    if (attachment == nullptr) return;
    delete attachment;
    decrementCounter(*counter_);
}

Attachment* AttachmentPool::create(ATTACHMENT_ID id) {
    Attachment* attachment = AttachmentKinds::create(id);
    if (attachment != nullptr) return attachment;
    throw util::IllegalArgumentException("Can't allocate unknown attachment type: " +
                                         std::to_string(static_cast<uint32_t>(id)));
}

}  // namespace correlation
