// The response-body filter chain of one request: owns its filters, linked
// first to last through their `next` links, and deletes them last-first. The
// driver passes each body piece to the first filter. One thread at a time.
#pragma once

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
    DataStreamFilter* getFirst() const { return filters_.empty() ? nullptr : filters_.front().get(); }
    DataStreamFilter* getHttpWrapper() const { return httpWrapper_; }

    // The filters' names joined by "-", first to last.
    std::string describe() const;

private:
    std::vector<std::unique_ptr<DataStreamFilter>> filters_;
    DataStreamFilter* httpWrapper_ = nullptr;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
