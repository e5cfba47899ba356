#include "agent/communication/MessageAllocator.h"

#include <cstdlib>
#include <mutex>
#include <new>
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

// Never destroyed, as it outlives every static allocator; kept in static
// storage and its list's buffer freed when the last allocator goes, so that an
// unloaded library leaves nothing of it behind on the heap.
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* instance = new (storage) Registry();
    return *instance;
}

}  // namespace

namespace {

// A thread reserves budget in steps of this much (less for small budgets) and
// hands back what it holds beyond two steps, so that alloc and free touch the
// shared counter only once in many calls.
constexpr std::uint64_t MAX_RESERVE_STEP = 8192;
// Below this many free bytes (in steps) reservations are exact and freed
// bytes go straight back, so that the last of the budget goes to whoever asks.
constexpr std::uint64_t LOW_WATER_STEPS = 8;
// Freed blocks kept per thread for the next block of the same size (at most
// four, up to one page of caller bytes each). Measured: without them a 64-byte
// block costs 2-3 times malloc+free (the budget's bookkeeping on top of the C
// library's own per-thread cache), and a 1 KiB block with its header (1040
// bytes, past that cache's 1032) 5 times. A kept block stays counted against
// the budget until it is reused or freed.
constexpr std::size_t CACHED_BLOCKS = 4;
constexpr std::uint64_t SMALLEST_CACHED_BLOCK = 1 + MessageAllocator::MessageAllocatorImpl::HEADER_SIZE;
constexpr std::uint64_t LARGEST_CACHED_BLOCK = 4096 + MessageAllocator::MessageAllocatorImpl::HEADER_SIZE;
constexpr std::size_t THREAD_SLOTS = 4;

std::atomic<std::uint64_t> nextAllocatorId{1};

}  // namespace

// A cache line of its own: the owning thread writes credit on every call.
struct alignas(64) MessageAllocator::MessageAllocatorImpl::ThreadBudget {
    ThreadBudget(MessageAllocatorImpl* allocator, std::uint64_t id) : impl(allocator), allocatorId(id) {}

    // Valid while not detached; only the owning thread and, under the
    // registry lock, the allocator's destructor and the thread's exit use it.
    MessageAllocatorImpl* impl;
    const std::uint64_t allocatorId;
    // Written by the owning thread only; read by getUsedBytes.
    std::atomic<std::uint64_t> credit{0};
    // Bytes of the blocks kept; written by the owning thread only.
    std::atomic<std::uint64_t> cachedBytes{0};
    // Set under the registry lock when the allocator is gone; the blocks are freed by then.
    std::atomic<bool> detached{false};
    std::uint64_t* blocks[CACHED_BLOCKS] = {};  // whole blocks, header first

    // Frees the blocks kept and returns the bytes they held of the budget.
    std::uint64_t freeBlocks() {
        for (std::uint64_t*& block : blocks) {
            std::free(block);
            block = nullptr;
        }
        return cachedBytes.exchange(0, std::memory_order_relaxed);
    }

    // At thread exit: everything goes back to a live allocator.
    static void threadExit(ThreadBudget* budget) {
        {
            Registry& entries = registry();
            std::lock_guard<util::SpinLock> guard(entries.mutex);
            if (!budget->detached.load(std::memory_order_acquire)) {
                MessageAllocatorImpl* impl = budget->impl;
                {
                    util::LockGuard budgetsGuard(impl->lock);
                    for (auto it = impl->budgets_.begin(); it != impl->budgets_.end(); ++it) {
                        if (*it == budget) {
                            impl->budgets_.erase(it);
                            break;
                        }
                    }
                }
                impl->release(budget->credit.load(std::memory_order_relaxed) + budget->freeBlocks());
            }
        }
        delete budget;
    }
};

namespace {

using ThreadBudget = MessageAllocator::MessageAllocatorImpl::ThreadBudget;

// Plain thread-local slots (no construction guard on the hot path); the exit
// hook below is armed when a thread takes its first budget.
struct ThreadSlots {
    ThreadBudget* budgets[THREAD_SLOTS];
    bool exited;
};
thread_local ThreadSlots threadSlots;

struct ThreadExitHook {
    bool armed = false;
    ~ThreadExitHook() {
        threadSlots.exited = true;  // blocks freed by later exit handlers go the shared way
        for (ThreadBudget*& budget : threadSlots.budgets) {
            if (budget != nullptr) ThreadBudget::threadExit(budget);
            budget = nullptr;
        }
    }
};
thread_local ThreadExitHook threadExitHook;

}  // namespace

MessageAllocator::MessageAllocatorImpl::MessageAllocatorImpl(MessageAllocator* allocator, std::uint64_t limit)
    : owner(allocator),
      capacity(limit),
      id_(nextAllocatorId.fetch_add(1)),
      reserveStep_(limit / 64 < MAX_RESERVE_STEP ? limit / 64 : MAX_RESERVE_STEP) {
    protobufAllocator.alloc = &protobufAlloc;
    protobufAllocator.free = &protobufFree;
    protobufAllocator.allocator_data = this;
}

// Called under the registry lock, after the allocator left the registry.
MessageAllocator::MessageAllocatorImpl::~MessageAllocatorImpl() {
    util::LockGuard guard(lock);
    for (ThreadBudget* budget : budgets_) {
        budget->freeBlocks();
        budget->detached.store(true, std::memory_order_release);
    }
}

inline MessageAllocator::MessageAllocatorImpl::ThreadBudget* MessageAllocator::MessageAllocatorImpl::threadBudget() {
    ThreadBudget* first = threadSlots.budgets[0];
    if (first != nullptr && first->allocatorId == id_) return first;
    return attachThread();
}

MessageAllocator::MessageAllocatorImpl::ThreadBudget* MessageAllocator::MessageAllocatorImpl::attachThread() {
    ThreadSlots& slots = threadSlots;
    for (ThreadBudget* budget : slots.budgets) {
        if (budget != nullptr && budget->allocatorId == id_) return budget;
    }
    if (slots.exited) return nullptr;
    // A first use by this thread: take a free slot or one whose allocator is gone.
    for (ThreadBudget*& slot : slots.budgets) {
        if (slot != nullptr && !slot->detached.load(std::memory_order_acquire)) continue;
        threadExitHook.armed = true;
        auto* budget = new (std::nothrow) ThreadBudget(this, id_);
        if (budget == nullptr) return nullptr;
        {
            util::LockGuard guard(lock);
            budgets_.push_back(budget);
        }
        delete slot;
        slot = budget;
        return budget;
    }
    return nullptr;  // this thread uses more allocators at once than it has slots
}

bool MessageAllocator::MessageAllocatorImpl::nearlyExhausted() const {
    return capacity - used.load(std::memory_order_relaxed) < LOW_WATER_STEPS * reserveStep_;
}

bool MessageAllocator::MessageAllocatorImpl::reserve(ThreadBudget& budget, std::uint64_t blockSize) {
    const std::uint64_t credit = budget.credit.load(std::memory_order_relaxed);
    const std::uint64_t need = blockSize - credit;
    std::uint64_t taken = used.load(std::memory_order_relaxed);
    std::uint64_t take;
    do {
        const std::uint64_t available = capacity - taken;
        if (need > available) return false;
        take = available - need >= LOW_WATER_STEPS * reserveStep_ ? need + reserveStep_ : need;
    } while (!used.compare_exchange_weak(taken, taken + take, std::memory_order_relaxed));
    budget.credit.store(credit + take, std::memory_order_relaxed);
    return true;
}

void MessageAllocator::MessageAllocatorImpl::release(std::uint64_t bytes) {
    if (bytes != 0) used.fetch_sub(bytes, std::memory_order_relaxed);
}

// Without a thread budget: the block is counted directly.
std::uint64_t* MessageAllocator::MessageAllocatorImpl::allocShared(std::uint64_t blockSize) {
    std::uint64_t taken = used.load(std::memory_order_relaxed);
    do {
        if (blockSize > capacity || taken > capacity - blockSize) return nullptr;
    } while (!used.compare_exchange_weak(taken, taken + blockSize, std::memory_order_relaxed));
    auto* block = static_cast<std::uint64_t*>(std::malloc(blockSize));
    if (block == nullptr) {
        release(blockSize);
        return nullptr;
    }
    block[0] = reinterpret_cast<std::uintptr_t>(this);
    block[1] = blockSize;
    return block + 2;
}

std::uint64_t* MessageAllocator::MessageAllocatorImpl::alloc(MessageAllocatorImpl* impl, std::size_t size) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(impl != nullptr, "impl != NULL");
    if (size == 0) {
        return nullptr;
    }
    if (size > SIZE_MAX - HEADER_SIZE) {
        return nullptr;
    }
    const std::uint64_t blockSize = static_cast<std::uint64_t>(size) + HEADER_SIZE;
    ThreadBudget* budget = impl->threadBudget();
    if (budget == nullptr) return impl->allocShared(blockSize);
    if (blockSize >= SMALLEST_CACHED_BLOCK && blockSize <= LARGEST_CACHED_BLOCK) {
        for (std::uint64_t*& cached : budget->blocks) {
            if (cached != nullptr && cached[1] == blockSize) {
                // Its bytes are counted already: they pass from the cache to the block.
                std::uint64_t* block = cached;
                cached = nullptr;
                budget->cachedBytes.store(budget->cachedBytes.load(std::memory_order_relaxed) - blockSize,
                                          std::memory_order_relaxed);
                block[0] = reinterpret_cast<std::uintptr_t>(impl);
                return block + 2;
            }
        }
    }
    if (budget->credit.load(std::memory_order_relaxed) < blockSize && !impl->reserve(*budget, blockSize)) {
        // The kept blocks' bytes become this thread's credit before the block is
        // refused (straight, not through the shared counter another thread could
        // take them from in between).
        const std::uint64_t cached = budget->freeBlocks();
        if (cached == 0) return nullptr;
        budget->credit.store(budget->credit.load(std::memory_order_relaxed) + cached, std::memory_order_relaxed);
        if (budget->credit.load(std::memory_order_relaxed) < blockSize && !impl->reserve(*budget, blockSize)) {
            // Refused after all: what the thread holds goes back to the others.
            impl->release(budget->credit.exchange(0, std::memory_order_relaxed));
            return nullptr;
        }
    }
    auto* block = static_cast<std::uint64_t*>(std::malloc(blockSize));
    if (block == nullptr) {
        return nullptr;  // the reserved budget stays with the thread
    }
    block[0] = reinterpret_cast<std::uintptr_t>(impl);
    block[1] = blockSize;
    budget->credit.store(budget->credit.load(std::memory_order_relaxed) - blockSize, std::memory_order_relaxed);
    return block + 2;
}

void MessageAllocator::MessageAllocatorImpl::free(MessageAllocatorImpl* impl, std::uint64_t* pointer) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(impl != nullptr, "impl != NULL");
    KESTROVA_REQUIRE_ARGUMENT_TEXT(pointer != NULL, "pointer != NULL");
    KESTROVA_ASSERT_TEXT(impl->isFrom(pointer), "impl->isFrom(pointer)");
    std::uint64_t* block = pointer - 2;
    const std::uint64_t blockSize = block[1];
    ThreadBudget* budget = impl->threadBudget();
    if (budget == nullptr) {
        std::free(block);
        impl->release(blockSize);
        return;
    }
    const bool low = impl->nearlyExhausted();
    if (blockSize >= SMALLEST_CACHED_BLOCK && blockSize <= LARGEST_CACHED_BLOCK && !low) {
        for (std::uint64_t*& cached : budget->blocks) {
            if (cached == nullptr) {
                cached = block;
                budget->cachedBytes.store(budget->cachedBytes.load(std::memory_order_relaxed) + blockSize,
                                          std::memory_order_relaxed);
                return;
            }
        }
    }
    std::free(block);
    const std::uint64_t credit = budget->credit.load(std::memory_order_relaxed) + blockSize;
    if (credit <= 2 * impl->reserveStep_ && !low) {
        budget->credit.store(credit, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t keep = low ? 0 : impl->reserveStep_;
    budget->credit.store(keep, std::memory_order_relaxed);
    impl->release(credit - keep);
}

std::uint64_t MessageAllocator::MessageAllocatorImpl::usedBytes() const {
    std::uint64_t held = 0;
    {
        util::LockGuard guard(lock);
        for (const ThreadBudget* budget : budgets_) {
            held += budget->credit.load(std::memory_order_relaxed);
            held += budget->cachedBytes.load(std::memory_order_relaxed);
        }
    }
    const std::uint64_t taken = used.load(std::memory_order_relaxed);
    return taken > held ? taken - held : 0;  // the two reads are not one snapshot
}

bool MessageAllocator::MessageAllocatorImpl::isFrom(const std::uint64_t* pointer) const {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(pointer != NULL, "pointer != NULL");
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
        if (entries.entries.empty()) std::vector<MessageAllocatorImpl*>().swap(entries.entries);
        impl_.reset();  // under the lock: a thread leaving now finds its budget detached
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
    KESTROVA_REQUIRE_ARGUMENT_TEXT(pointer != NULL, "pointer != NULL");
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

std::uint64_t MessageAllocator::getUsedBytes() const { return impl_->usedBytes(); }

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
