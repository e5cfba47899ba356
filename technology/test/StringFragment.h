// The piece drivers of the tests, the benchmark and the fuzz targets: body
// pieces go through a chain's first filter in memory fragments, as the
// Node.js bridge hands them over.
#pragma once

#include <string>
#include <vector>

#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/MemoryFragment.h"

namespace technologytest {

using technology::ws::filter::DataStreamFilter;

// The tests read the edited bytes through content().
class StringFragment : public technology::ws::filter::MemoryFragment {
public:
    StringFragment(std::string content, bool lastFragment) : MemoryFragment(std::move(content), lastFragment) {}
    std::string content() const { return std::string(getContent()); }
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

// The same with one more filter (such as the UTF-16 wrapper) before the injector.
inline std::unique_ptr<technology::ws::filter::DataStreamFilterChain> makeInjectionChain(
    std::unique_ptr<DataStreamFilter> beforeInjector, std::unique_ptr<DataStreamFilter> injector) {
    using namespace technology::ws::filter;
    auto chain = std::make_unique<DataStreamFilterChain>();
    chain->append(std::make_unique<WrappingFilter>(std::make_unique<SlidingFragment>()));
    chain->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    chain->append(std::move(beforeInjector));
    chain->append(std::move(injector));
    return chain;
}

}  // namespace technologytest
