// A filter that lays its wrapping fragment (sliding, look-ahead, re-chunking)
// around each piece and hands the wrapped piece to the next filter. Owns the
// fragment; one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/WrappingFragment.h"

namespace technology {
namespace ws {
namespace filter {

class WrappingFilter : public DataStreamFilter {
public:
    explicit WrappingFilter(std::unique_ptr<WrappingFragment> fragment);

    // PASS_THROUGH without a next filter; otherwise the next filter's answer
    // (CONTINUE while the fragment needs more data). The fragment is unwrapped
    // before the call returns, also when the next filter throws.
    int process(DataFragment& fragment) override;
    std::string getName() const override;

private:
    std::unique_ptr<WrappingFragment> fragment_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
