#include "agent/communication/MessageAllocator.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "util/LockGuard.h"
#include "util/Preconditions.h"
#include "util/protobuf/ProtobufLog.h"

namespace agent {
namespace communication {

namespace {

// The live implementations in creation order, under a spin lock held only for
// append, removal and the short scan of forPointer.
struct Registry {
    util::SpinLock mutex;
    std::vector<MessageAllocator::MessageAllocatorImpl*> entries KESTROVA_GUARDED_BY(mutex);
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static allocator
    return *instance;
}

}  // namespace

MessageAllocator::MessageAllocatorImpl::MessageAllocatorImpl(MessageAllocator* allocator, std::uint64_t limit)
    : owner(allocator), capacity(limit) {
    protobufAllocator.alloc = &protobufAlloc;
    protobufAllocator.free = &protobufFree;
    protobufAllocator.allocator_data = this;
}

namespace {

// Holds an implementation's spin word for one budget update.
class BudgetLock {
public:
    explicit BudgetLock(util::SpinWord* word) : word_(word) { util::spinLockAcquire(word); }
    ~BudgetLock() { util::SpinLock::unlock(word_); }
    BudgetLock(const BudgetLock&) = delete;
    BudgetLock& operator=(const BudgetLock&) = delete;

private:
    util::SpinWord* word_;
};

}  // namespace

std::uint64_t* MessageAllocator::MessageAllocatorImpl::alloc(MessageAllocatorImpl* impl, std::size_t size) {
    KESTROVA_REQUIRE_ARGUMENT(impl != NULL);
    if (size == 0) {
        return nullptr;
    }
    if (size > SIZE_MAX - HEADER_SIZE) {
        return nullptr;
    }
    const std::uint64_t blockSize = static_cast<std::uint64_t>(size) + HEADER_SIZE;
    BudgetLock guard(&impl->lock);
    const std::uint64_t used = impl->used.load(std::memory_order_relaxed);
    if (blockSize > impl->capacity || used > impl->capacity - blockSize) {
        return nullptr;
    }
    auto* block = static_cast<std::uint64_t*>(std::malloc(blockSize));
    if (block == nullptr) {
        return nullptr;
    }
    block[0] = reinterpret_cast<std::uintptr_t>(impl);
    block[1] = blockSize;
    impl->used.fetch_add(blockSize);
    return block + 2;
}

void MessageAllocator::MessageAllocatorImpl::free(MessageAllocatorImpl* impl, std::uint64_t* pointer) {
    KESTROVA_REQUIRE_ARGUMENT(impl != NULL);
    KESTROVA_REQUIRE_ARGUMENT(pointer != NULL);
    KESTROVA_ASSERT(impl->isFrom(pointer));
    std::uint64_t* block = pointer - 2;
    BudgetLock guard(&impl->lock);
    impl->used.fetch_sub(block[1]);
    std::free(block);
}

bool MessageAllocator::MessageAllocatorImpl::isFrom(const std::uint64_t* pointer) const {
    KESTROVA_REQUIRE_ARGUMENT(pointer != NULL);
    return pointer[-2] == reinterpret_cast<std::uintptr_t>(this);
}

// protobuf-c calls these from C: nothing may propagate. An allocation refused
// while protobuf-c unpacks is reported as the library would ("could not
// allocate %zu bytes", code 2).
void* MessageAllocator::MessageAllocatorImpl::protobufAlloc(void* allocatorData, std::size_t size) noexcept {
    void* block = nullptr;
    try {
        block = alloc(static_cast<MessageAllocatorImpl*>(allocatorData), size);
    } catch (...) {
        block = nullptr;
    }
    if (block == nullptr && size != 0) {
        util::protobuf::reportError(util::protobuf::ERROR_CODE_ALLOCATION, "could not allocate %zu bytes", size);
    }
    return block;
}

void MessageAllocator::MessageAllocatorImpl::protobufFree(void* allocatorData, void* pointer) noexcept {
    if (pointer == nullptr) {
        return;  // protobuf-c frees optional pointers that were never set
    }
    try {
        free(static_cast<MessageAllocatorImpl*>(allocatorData), static_cast<std::uint64_t*>(pointer));
    } catch (...) {
    }
}

MessageAllocator::MessageAllocator(std::uint64_t capacity) : impl_(new MessageAllocatorImpl(this, capacity)) {
    Registry& entries = registry();
    util::LockGuard guard(entries.mutex);
    entries.entries.push_back(impl_.get());
}

MessageAllocator::~MessageAllocator() {
    {
        Registry& entries = registry();
        util::LockGuard guard(entries.mutex);
        for (auto it = entries.entries.begin(); it != entries.entries.end(); ++it) {
            if (*it == impl_.get()) {
                entries.entries.erase(it);
                break;
            }
        }
    }
}

void* MessageAllocator::alloc(std::size_t length) { return MessageAllocatorImpl::alloc(impl_.get(), length); }

void MessageAllocator::free(void* pointer) noexcept {
    try {
        MessageAllocatorImpl::free(impl_.get(), static_cast<std::uint64_t*>(pointer));
    } catch (...) {
    }
}

MessageAllocator& MessageAllocator::forPointer(void* pointer) {
    KESTROVA_REQUIRE_ARGUMENT(pointer != NULL);
    const std::uintptr_t named = static_cast<std::uint64_t*>(pointer)[-2];
    Registry& entries = registry();
    util::LockGuard guard(entries.mutex);
    for (MessageAllocatorImpl* candidate : entries.entries) {
        if (reinterpret_cast<std::uintptr_t>(candidate) == named) {
            return *candidate->owner;
        }
    }
    throw std::invalid_argument("unknown pointer");
}

bool MessageAllocator::isFrom(const void* pointer) const {
    return impl_->isFrom(static_cast<const std::uint64_t*>(pointer));
}

ProtobufCAllocator* MessageAllocator::getProtobufCAllocator() { return &impl_->protobufAllocator; }

std::uint64_t MessageAllocator::getCapacity() const { return impl_->capacity; }

std::uint64_t MessageAllocator::getUsedBytes() const { return impl_->used.load(); }

void MessageAllocator::traceAllocation(MessageAllocator*, const void*, const char*, const void*) {}

void MessageAllocator::logTrace(MessageAllocator*, util::Log*) {}

void MessageAllocator::logTraceSummary(MessageAllocator*, util::Log*) {}

void MessageAllocator::freeUnpacked(ProtobufCMessage* message) noexcept {
    if (message == nullptr) {
        return;
    }
    try {
        protobuf_c_message_free_unpacked(message, forPointer(message).getProtobufCAllocator());
    } catch (...) {
    }
}

}  // namespace communication
}  // namespace agent
