// One filter of a response-body chain: works on a fragment of each body piece
// and answers whether the chain goes on (CONTINUE), has inserted its text
// (INJECTED) or will leave this and every later piece alone (PASS_THROUGH).
// The chain owns its filters; `next` links are not owning. One thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "util/BlockStock.h"

namespace technology {
namespace ws {
namespace filter {

class DataFragment;

class DataStreamFilter {
public:
    enum Status { CONTINUE = 0, INJECTED = 2, PASS_THROUGH = 3 };

    DataStreamFilter() = default;
    virtual ~DataStreamFilter() = default;
    DataStreamFilter(const DataStreamFilter&) = delete;
    DataStreamFilter& operator=(const DataStreamFilter&) = delete;

    // Every injected response makes its chain: the blocks come from the
    // stock of freed ones.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    // CONTINUE: send the fragment's content in place of the piece.
    // INJECTED: the text went in; later pieces still pass through the chain.
    // PASS_THROUGH: the piece (and every later one) may be sent as it was.
    virtual int process(DataFragment& fragment) = 0;
    virtual std::string getName() const = 0;
    // Whether the chain's injector inserted its tag; asks the next filter.
    virtual bool isInjected() const;

    DataStreamFilter* getNext() const { return next_; }
    void setNext(DataStreamFilter* next) { next_ = next; }

protected:
    DataStreamFilter* next_ = nullptr;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
