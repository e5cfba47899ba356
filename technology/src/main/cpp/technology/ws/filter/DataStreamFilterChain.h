// The response-body filter chain of one request: owns its filters, linked
// first to last through their `next` links, and deletes them last-first. The
// driver passes each body piece to the first filter. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "technology/ws/filter/DataStreamFilter.h"

namespace technology {
namespace ws {
namespace filter {

class DataStreamFilterChain {
public:
    DataStreamFilterChain() = default;
    ~DataStreamFilterChain();
    DataStreamFilterChain(const DataStreamFilterChain&) = delete;
    DataStreamFilterChain& operator=(const DataStreamFilterChain&) = delete;

    // The filter becomes the last one of the chain.
    void append(std::unique_ptr<DataStreamFilter> filter);
    // Appends the HTTP filter wrapper and remembers it.
    void appendHttpWrapper(std::unique_ptr<DataStreamFilter> filter);

    // Null for an empty chain.
    DataStreamFilter* getFirst() const { return count_ == 0 ? nullptr : first_[0].get(); }
    DataStreamFilter* getHttpWrapper() const { return httpWrapper_; }

    // The filters' names joined by "-", first to last.
    std::string describe() const;

private:
    // A response's chain has up to eight filters: they are kept in place,
    // any further ones behind.
    static constexpr std::size_t inPlace = 8;

    std::unique_ptr<DataStreamFilter>& at(std::size_t index) {
        return index < inPlace ? first_[index] : further_[index - inPlace];
    }
    const std::unique_ptr<DataStreamFilter>& at(std::size_t index) const {
        return index < inPlace ? first_[index] : further_[index - inPlace];
    }

    std::unique_ptr<DataStreamFilter> first_[inPlace];
    std::vector<std::unique_ptr<DataStreamFilter>> further_;
    std::size_t count_ = 0;
    DataStreamFilter* httpWrapper_ = nullptr;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
