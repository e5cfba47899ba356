// A fragment laid around another one (the inner fragment) for the duration of
// one `process` call of its WrappingFilter, which owns it: `wrap` starts a
// piece, `unwrap` settles what is kept back into the inner fragment and
// detaches it. The inner fragment is never owned.
#pragma once

#include <string>

#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

class WrappingFragment : public DataFragment {
public:
    virtual void wrap(DataFragment& inner) = 0;
    // Always detaches the inner fragment, also when settling throws.
    virtual void unwrap() = 0;
    // True when the filter must answer CONTINUE whatever the next filter said.
    virtual bool needsMoreData() const = 0;
    virtual std::string getName() const = 0;

protected:
    // Reads through this fragment's own `read` until nothing is left.
    void consumeRemaining(int64_t blockSize);
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
