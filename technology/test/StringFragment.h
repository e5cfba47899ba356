// A body piece held in a std::string, as the driver of a filter chain gives it
// to the first filter: reads, insertions, one list of markers, truncation and
// replacement over the string. Stands in for the memory fragment of the
// Node.js response-body bridge until that lands; shared by the tests, the
// benchmark and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/Marker.h"

namespace technologytest {

using technology::ws::filter::DataFragmentWithLength;
using technology::ws::filter::DataStreamFilter;
using technology::ws::filter::Marker;

class StringFragment : public DataFragmentWithLength {
public:
    StringFragment(std::string content, bool lastFragment) : content_(std::move(content)), last_(lastFragment) {}

    void injectFragment(int64_t pos, const std::string& text) override { injectRelativeFragment(prevPos_ + pos, text); }
    void injectRelativeFragment(int64_t pos, const std::string& text) override {
        if (pos < 0 || pos > getLength()) throw std::out_of_range("StringFragment: position beyond the content");
        content_.insert(static_cast<size_t>(pos), text);
        pos_ += static_cast<int64_t>(text.size());
    }
    void setMarker(int64_t pos, const std::string& text) override { markers_.push_back(Marker{prevPos_ + pos, text}); }
    void setSlidingMarker(int64_t) override {}
    void discardSlidingMarker() override {}
    void discardAllMarkers() override { markers_.clear(); }
    bool hasMarkers() const override { return !markers_.empty(); }
    void injectAtAllMarkers() override {
        for (const Marker& marker : markers_) injectRelativeFragment(marker.position, marker.text);
        markers_.clear();
    }
    void truncate(int64_t pos) override {
        if (pos < getLength()) content_.resize(static_cast<size_t>(std::max<int64_t>(0, pos)));
    }
    bool read(char* buffer, int64_t& length) override {
        prevPos_ = pos_;
        const int64_t available = std::min<int64_t>(length, getLength() - pos_);
        if (available <= 0) {
            length = 0;
            return false;
        }
        std::memcpy(buffer, content_.data() + pos_, static_cast<size_t>(available));
        pos_ += available;
        length = available;
        return true;
    }
    void replace(const std::string& text) override { content_ = text; }
    bool isLastFragment() const override { return last_; }
    int64_t getLength() const override { return static_cast<int64_t>(content_.size()); }

    const std::string& content() const { return content_; }

private:
    std::string content_;
    int64_t pos_ = 0;
    int64_t prevPos_ = 0;
    std::vector<Marker> markers_;
    bool last_;
};

// Passes one piece through a chain's first filter and answers the bytes to
// send: the fragment's content, or the piece itself when the chain passes it
// through.
inline std::string processPiece(DataStreamFilter& first, const std::string& piece, bool last, int* status = nullptr) {
    StringFragment fragment(piece, last);
    const int answer = first.process(fragment);
    if (status != nullptr) *status = answer;
    return answer == DataStreamFilter::PASS_THROUGH ? piece : fragment.content();
}

// Passes the pieces in order and answers the whole output.
inline std::string processPieces(DataStreamFilter& first, const std::vector<std::string>& pieces) {
    std::string output;
    for (size_t i = 0; i < pieces.size(); ++i) output += processPiece(first, pieces[i], i + 1 == pieces.size());
    return output;
}

}  // namespace technologytest

#include <memory>

#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/SlidingFragment.h"
#include "technology/ws/filter/WrappingFilter.h"

namespace technologytest {

// The front every chain starts with (sliding, then look-ahead), then the injector.
inline std::unique_ptr<technology::ws::filter::DataStreamFilterChain> makeInjectionChain(
    std::unique_ptr<DataStreamFilter> injector) {
    using namespace technology::ws::filter;
    auto chain = std::make_unique<DataStreamFilterChain>();
    chain->append(std::make_unique<WrappingFilter>(std::make_unique<SlidingFragment>()));
    chain->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    chain->append(std::move(injector));
    return chain;
}

}  // namespace technologytest
