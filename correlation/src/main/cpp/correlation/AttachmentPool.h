// Creates and destroys every attachment of the engine: keeps the number of
// live attachments under an absolute limit (the correlation state's attachment
// counter) and maps an attachment kind to the class constructed for it. A
// derived pool may serve chosen kinds itself (createCustom). Owned by the
// engine; any thread may allocate and release at once (no lock).
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "correlation/Types.h"

namespace correlation {

class Attachment;
class CorrelationState;

class AttachmentPool : private boost::noncopyable {
public:
    // Requires: state outlives the pool.
    AttachmentPool(uint32_t capacity, CorrelationState* state);
    virtual ~AttachmentPool() = default;

    // The hook of derived pools; null for every kind here.
    virtual Attachment* createCustom(ATTACHMENT_ID id);

    // A new attachment of the kind, counted against the limit; the caller owns
    // it until release. Throws correlation::PoolShortageException at the limit
    // and util::IllegalArgumentException for an unknown kind.
    Attachment* allocate(ATTACHMENT_ID id);
    // Destroys an attachment from allocate and uncounts it; null is ignored.
    void release(Attachment* attachment);
    // The factory: a new attachment of a kind of the table, uncounted. Throws
    // util::IllegalArgumentException "Can't allocate unknown attachment type: <id>".
    static Attachment* create(ATTACHMENT_ID id);

    uint32_t getCapacity() const { return capacity_.load(std::memory_order_relaxed); }
    void setCapacity(uint32_t capacity) { capacity_.store(capacity, std::memory_order_relaxed); }
    uint32_t getCount() const;

private:
    uint32_t* counter_;
    std::atomic<uint32_t> capacity_;
};

}  // namespace correlation
