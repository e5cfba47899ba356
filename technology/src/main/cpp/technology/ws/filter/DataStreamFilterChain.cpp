/*
 * Builds and tears down a request's filter chain, in which append() links the former last filter
 * to the new one before storing it.
 */
#include "technology/ws/filter/DataStreamFilterChain.h"

namespace technology {
namespace ws {
namespace filter {

DataStreamFilterChain::~DataStreamFilterChain() {
    // The last filter first, as each may point at the next.
    while (count_ > 0) at(--count_).reset();
}

void DataStreamFilterChain::append(std::unique_ptr<DataStreamFilter> filter) {
    // Must come before the move below, which leaves `filter` empty; afterwards get() would answer
    // null.
    if (count_ > 0) at(count_ - 1)->setNext(filter.get());
    if (count_ < inPlace) {
        first_[count_] = std::move(filter);
    } else {
        further_.push_back(std::move(filter));
    }
    ++count_;
}

void DataStreamFilterChain::appendHttpWrapper(std::unique_ptr<DataStreamFilter> filter) {
    DataStreamFilter* wrapper = filter.get();
    append(std::move(filter));
    // Set only once append() has returned, so a throwing append() leaves the earlier wrapper
    // remembered.
    httpWrapper_ = wrapper;
}

std::string DataStreamFilterChain::describe() const {
    std::string text;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!text.empty()) text += '-';
        text += at(i)->getName();
    }
    return text;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
