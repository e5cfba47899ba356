/*
 * Wraps each piece, runs the next filter on the wrapped view and unwraps again on both the normal
 * and the throwing path.
 */
#include "technology/ws/filter/WrappingFilter.h"

namespace technology {
namespace ws {
namespace filter {

WrappingFilter::WrappingFilter(std::unique_ptr<WrappingFragment> fragment) : fragment_(std::move(fragment)) {}

int WrappingFilter::process(DataFragment& fragment) {
    fragment_->wrap(fragment);
    int status = PASS_THROUGH;
    try {
        if (next_ != nullptr) {
            status = next_->process(*fragment_);
            // Asked before unwrap, while the fragment still has its piece attached.
            if (fragment_->needsMoreData()) status = CONTINUE;
        }
    } catch (...) {
        try {
            fragment_->unwrap();
        } catch (...) {
            // The first exception is the one worth reporting.
        }
        throw;
    }
    // Outside the try, so that a failure while settling reaches the caller and does not trigger a
    // second unwrap.
    fragment_->unwrap();
    return status;
}

std::string WrappingFilter::getName() const { return fragment_->getName(); }

}  // namespace filter
}  // namespace ws
}  // namespace technology
