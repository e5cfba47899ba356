#include "util/BlockStock.h"

#include <new>

#include "util/AddressSanitizer.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace util {
namespace BlockStock {

#ifndef KESTROVA_ADDRESS_SANITIZER
namespace {

// The sizes of a few kinds (attachments, field tables, the response-body
// filters and fragments, real-user monitoring contexts) are all a process
// needs; others go to the heap.
constexpr std::size_t SIZES = 16;
// Enough for the requests in flight between the application and the sender.
constexpr std::size_t BLOCKS_PER_SIZE = 64;

struct Shelf {
    std::size_t size = 0;
    std::size_t count = 0;
    void* blocks[BLOCKS_PER_SIZE] = {};
};

class Stock {
public:
    // Both only try the lock and go to the heap when it is busy: the stock
    // never makes a thread wait, and a child forked while another thread
    // held the lock simply does without it.
    void* take(std::size_t size) {
        void* block = nullptr;
        if (lock_.tryLock()) {
            Shelf* shelf = find(size, false);
            if (shelf != nullptr && shelf->count > 0) block = shelf->blocks[--shelf->count];
            lock_.unlock();
        }
        return block != nullptr ? block : ::operator new(size);
    }

    void give(void* block, std::size_t size) noexcept {
        bool kept = false;
        if (lock_.tryLock()) {
            Shelf* shelf = find(size, true);
            if (shelf != nullptr && shelf->count < BLOCKS_PER_SIZE) {
                shelf->blocks[shelf->count++] = block;
                kept = true;
            }
            lock_.unlock();
        }
        if (!kept) ::operator delete(block);
    }

private:
    // The shelf of the size; a free one is claimed when asked to.
    Shelf* find(std::size_t size, bool claim) KESTROVA_REQUIRES(lock_) {
        for (Shelf& shelf : shelves_) {
            if (shelf.size == size) return &shelf;
            if (shelf.size == 0) {
                if (!claim) return nullptr;
                shelf.size = size;
                return &shelf;
            }
        }
        return nullptr;
    }

    util::StdMutex lock_;
    Shelf shelves_[SIZES] KESTROVA_GUARDED_BY(lock_);
};

Stock& stock() {
    // Never destroyed: attachments may be freed while the process exits.
    static Stock* const instance = new Stock();
    return *instance;
}

// A thread's own few blocks of each size, in front of the shared stock: the
// parts of a request are made and freed on the application's thread, and
// there need no lock. Trivially destructible, so valid to the thread's end;
// the releaser below hands its blocks to the shared stock when the thread
// ends, after which the thread uses the shared stock alone.
constexpr std::size_t LOCAL_SIZES = 16;
constexpr std::size_t LOCAL_BLOCKS_PER_SIZE = 8;

struct LocalShelf {
    std::size_t size;
    std::size_t count;
    void* blocks[LOCAL_BLOCKS_PER_SIZE];
};

struct LocalStock {
    LocalShelf shelves[LOCAL_SIZES];
    bool released;
    bool gone;
};

thread_local LocalStock local = {};

struct LocalReleaser {
    ~LocalReleaser() {
        local.gone = true;
        for (LocalShelf& shelf : local.shelves) {
            while (shelf.count > 0) stock().give(shelf.blocks[--shelf.count], shelf.size);
        }
    }
};

// The calling thread's stock, or null once the thread's end released it. Out
// of line, so that the search below finds the thread variable once: in a
// loaded module each use of its address is a call.
__attribute__((noinline)) LocalStock* localStock() { return local.gone ? nullptr : &local; }

// The thread's shelf of the size, or null; a free one is claimed when asked
// to. A size's search starts at a shelf its value picks (sizes are multiples
// of 8), so that most find theirs at once.
LocalShelf* localShelf(std::size_t size, bool claim) {
    LocalStock* const found = localStock();
    if (found == nullptr) return nullptr;
    LocalStock& own = *found;
    for (std::size_t probe = 0; probe < LOCAL_SIZES; ++probe) {
        LocalShelf& shelf = own.shelves[((size >> 3) + probe) % LOCAL_SIZES];
        if (shelf.size == size) return &shelf;
        if (shelf.size == 0) {
            if (!claim) return nullptr;
            if (!own.released) {
                // Made once per thread, before the thread keeps its first block.
                static thread_local LocalReleaser releaser;
                static_cast<void>(releaser);
                own.released = true;
            }
            shelf.size = size;
            return &shelf;
        }
    }
    return nullptr;
}

}  // namespace
#endif

void* take(std::size_t size) {
#ifdef KESTROVA_ADDRESS_SANITIZER
    return ::operator new(size);
#else
    LocalShelf* shelf = localShelf(size, false);
    if (shelf != nullptr && shelf->count > 0) return shelf->blocks[--shelf->count];
    return stock().take(size);
#endif
}

void give(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
#ifdef KESTROVA_ADDRESS_SANITIZER
    static_cast<void>(size);
    ::operator delete(block);
#else
    LocalShelf* shelf = localShelf(size, true);
    if (shelf != nullptr && shelf->count < LOCAL_BLOCKS_PER_SIZE) {
        shelf->blocks[shelf->count++] = block;
        return;
    }
    stock().give(block, size);
#endif
}

}  // namespace BlockStock
}  // namespace util
