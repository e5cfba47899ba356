#include "technology/ws/filter/DataStreamFilterChain.h"

namespace technology {
namespace ws {
namespace filter {

DataStreamFilterChain::~DataStreamFilterChain() {
    while (!filters_.empty()) filters_.pop_back();
}

void DataStreamFilterChain::append(std::unique_ptr<DataStreamFilter> filter) {
    // A response's chain has up to eight filters: one allocation, no regrowth.
    if (filters_.empty()) filters_.reserve(8);
    if (!filters_.empty()) filters_.back()->setNext(filter.get());
    filters_.push_back(std::move(filter));
}

void DataStreamFilterChain::appendHttpWrapper(std::unique_ptr<DataStreamFilter> filter) {
    DataStreamFilter* wrapper = filter.get();
    append(std::move(filter));
    httpWrapper_ = wrapper;
}

std::string DataStreamFilterChain::describe() const {
    std::string text;
    for (const std::unique_ptr<DataStreamFilter>& filter : filters_) {
        if (!text.empty()) text += '-';
        text += filter->getName();
    }
    return text;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
