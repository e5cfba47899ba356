// The chain record, the wrapping filter and the severe line of unsupported
// fragment operations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/NoopInjector.h"
#include "technology/ws/filter/UnexpectedCall.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "testsupport/RecordingLog.h"

namespace technology {
namespace ws {
namespace filter {
namespace {

using technologytest::StringFragment;
using testsupport::RecordingLog;

// A filter that records its destruction and answers or throws as told.
class ProbeFilter : public DataStreamFilter {
public:
    // The list is borrowed and has to outlive the filter. Null is accepted and means that the
    // destruction is not recorded.
    ProbeFilter(std::string name, std::vector<std::string>* deleted, int answer = CONTINUE, bool throws = false)
        : name_(std::move(name)), deleted_(deleted), answer_(answer), throws_(throws) {}
    ~ProbeFilter() override {
        if (deleted_ != nullptr) deleted_->push_back(name_);
    }
    int process(DataFragment& fragment) override {
        // Reads at most four bytes and puts a sliding marker behind them, like a filter that has
        // looked at part of the data.
        char buffer[4];
        int64_t length = sizeof buffer;
        if (fragment.read(buffer, length)) fragment.setSlidingMarker(length);
        // Thrown only after the marker is set, so that the wrapping filter has something to settle
        // when it cleans up.
        if (throws_) throw std::runtime_error("next filter failed");
        return answer_;
    }
    std::string getName() const override { return name_; }

private:
    std::string name_;
    std::vector<std::string>* deleted_;
    int answer_;
    bool throws_;
};

// A wrapping fragment that records wrap and unwrap and passes everything on.
class ProbeFragment : public SlidingFragment {
public:
    ProbeFragment(std::vector<std::string>* events, bool needsMore) : events_(events), needsMore_(needsMore) {}
    // Writes to the list without a null check, even during destruction. Tests therefore declare
    // the list before the filter that owns the fragment.
    ~ProbeFragment() override { events_->push_back("fragment deleted"); }
    void wrap(DataFragment& inner) override {
        // Noted before the base class does the work, so the order of events is the order of the
        // calls.
        events_->push_back("wrap");
        SlidingFragment::wrap(inner);
    }
    void unwrap() override {
        events_->push_back("unwrap");
        SlidingFragment::unwrap();
    }
    // A fixed answer, chosen by the test, where a real fragment would decide by the data it has
    // seen.
    bool needsMoreData() const override { return needsMore_; }
    std::string getName() const override { return "Probe"; }

private:
    std::vector<std::string>* events_;
    bool needsMore_;
};

TEST(FilterChainTest, DescribeJoinsTheNamesWithHyphens) {
    DataStreamFilterChain empty;
    EXPECT_EQ(empty.describe(), "");
    EXPECT_EQ(empty.getFirst(), nullptr);

    DataStreamFilterChain single;
    single.append(std::make_unique<NoopInjector>());
    EXPECT_EQ(single.describe(), "Injector(noop)");

    // A wrapping filter goes by the name of its fragment, which is where Sliding and Lookahead
    // come from; the injector is the last link.
    auto chain = technologytest::makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, "<t>", false, 100000));
    EXPECT_EQ(chain->describe(), "Sliding-Lookahead-Injector(auto)");
    auto httpChain = std::make_unique<DataStreamFilterChain>();
    auto wrapper = std::make_unique<NoopInjector>();
    // Taken before the move, after which the local pointer is null.
    DataStreamFilter* wrapperAddress = wrapper.get();
    httpChain->append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    httpChain->appendHttpWrapper(std::move(wrapper));
    EXPECT_EQ(httpChain->getHttpWrapper(), wrapperAddress);
    // The wrapper is not only remembered by the chain but also linked behind the last filter, here
    // the first one, so data reaches it through getNext().
    EXPECT_EQ(httpChain->getFirst()->getNext(), wrapperAddress);
}

TEST(FilterChainTest, FiltersAreDeletedLastFirstWithTheirFragments) {
    std::vector<std::string> deleted;
    {
        // The inner scope ends the chain's life before the check, while the list it writes to
        // lives on.
        DataStreamFilterChain chain;
        chain.append(std::make_unique<ProbeFilter>("first", &deleted));
        chain.append(std::make_unique<WrappingFilter>(std::make_unique<ProbeFragment>(&deleted, false)));
        chain.append(std::make_unique<ProbeFilter>("last", &deleted));
    }
    // The fragment's entry stands between the two filters, which shows that it is deleted together
    // with the wrapping filter that owns it.
    EXPECT_EQ(deleted, (std::vector<std::string>{"last", "fragment deleted", "first"}));
}

TEST(FilterChainTest, LoneWrappingFilterPassesThrough) {
    std::vector<std::string> events;
    // Without a next filter the fragment is still wrapped and unwrapped, and the piece is reported
    // as passed through.
    WrappingFilter filter(std::make_unique<ProbeFragment>(&events, false));
    StringFragment piece("abc", true);
    EXPECT_EQ(filter.process(piece), DataStreamFilter::PASS_THROUGH);
    EXPECT_EQ(events, (std::vector<std::string>{"wrap", "unwrap"}));
    EXPECT_FALSE(filter.isInjected());
    EXPECT_EQ(filter.getName(), "Probe");
}

TEST(FilterChainTest, WrappingFilterAnswersContinueWhileItsFragmentNeedsMoreData) {
    std::vector<std::string> events;
    WrappingFilter filter(std::make_unique<ProbeFragment>(&events, true));
    // The next filter claims INJECTED, which the wrapping filter has to hold back while its
    // fragment needs more data. The second half repeats the call with a fragment that needs none,
    // and there the answer comes through unchanged.
    ProbeFilter next("next", nullptr, DataStreamFilter::INJECTED);
    filter.setNext(&next);
    StringFragment piece("abc", false);
    EXPECT_EQ(filter.process(piece), DataStreamFilter::CONTINUE);

    std::vector<std::string> plainEvents;
    WrappingFilter plain(std::make_unique<ProbeFragment>(&plainEvents, false));
    plain.setNext(&next);
    StringFragment other("abc", false);
    EXPECT_EQ(plain.process(other), DataStreamFilter::INJECTED);
}

TEST(FilterChainTest, UnwrapRunsWhenTheNextFilterThrows) {
    std::vector<std::string> events;
    WrappingFilter filter(std::make_unique<ProbeFragment>(&events, false));
    // The last argument makes the next filter throw from process().
    ProbeFilter next("next", nullptr, DataStreamFilter::CONTINUE, true);
    filter.setNext(&next);
    // The next filter set a sliding marker on "abcd": unwrap settles it.
    StringFragment piece("abcdefgh", false);
    // The exception has to reach the caller, yet unwrap must have run by then; otherwise the
    // fragment would keep pointing to a piece that is gone.
    EXPECT_THROW(filter.process(piece), std::runtime_error);
    EXPECT_EQ(events, (std::vector<std::string>{"wrap", "unwrap"}));
    EXPECT_EQ(piece.content(), "");
}

TEST(FilterChainTest, IsInjectedAsksAlongTheChain) {
    // Both chains get the same markup, so only the injector makes the difference between
    // PASS_THROUGH and INJECTED.
    auto noop = technologytest::makeInjectionChain(std::make_unique<NoopInjector>());
    StringFragment piece("<html><body>", true);
    EXPECT_EQ(noop->getFirst()->process(piece), DataStreamFilter::PASS_THROUGH);
    EXPECT_FALSE(noop->getFirst()->isInjected());

    // The question goes from filter to filter, and the end of a chain without an injector has to
    // answer it with false.
    DataStreamFilterChain withoutInjector;
    withoutInjector.append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    EXPECT_FALSE(withoutInjector.getFirst()->isInjected());

    auto automatic =
        technologytest::makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, "<t>", false, 100000));
    StringFragment page("<html><body>", true);
    EXPECT_EQ(automatic->getFirst()->process(page), DataStreamFilter::INJECTED);
    // Asked at the first filter although the injector is the last, so the answer has to travel
    // through the two wrapping filters.
    EXPECT_TRUE(automatic->getFirst()->isInjected());
}

TEST(FilterChainTest, DiscardContentDefaultsToAnEmptyReplacement) {
    StringFragment piece("abc", false);
    // StringFragment holds three unread bytes here; discarding leaves nothing of them for the
    // output.
    piece.discardContent();
    EXPECT_EQ(piece.content(), "");
}

TEST(FilterChainTest, UnsupportedOperationsLogOneSevereLine) {
    struct Case {
        const char* className;
        const char* operation;
    };
    const Case cases[] = {
        {"HttpFilterWrapper", "truncate"},
        {"RechunkDataFragment", "injectAtAllMarkers"},
        {"RechunkDataFragment", "setMarker"},
        {"GzipDataFragment", "setMarker"},
        {"GzipDataFragment", "setSlidingMarker"},
        {"GzipDataFragment", "injectAtAllMarkers"},
        {"Utf16FilterWrapper", "injectRelativeFragment"},
        {"Utf16FilterWrapper", "truncate"},
    };
    for (const Case& c : cases) {
        // A new log for each row, so that exactly one line can be expected. The recorded line
        // starts with its level, which is the 6 in front of the colon.
        RecordingLog log(util::Log::LOG_SEVERE);
        logUnexpectedCall(&log, c.className, c.operation);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("6:Unexpected call to ") + c.className + "::" +
                                                        c.operation + " => HTML injection may not work as expected"});
    }
    // A threshold one past LOG_DEBUG silences even the severe line.
    RecordingLog quiet(util::Log::LOG_DEBUG + 1);
    logUnexpectedCall(&quiet, "HttpFilterWrapper", "truncate");
    // A null log is allowed: the call has to return without writing anywhere.
    logUnexpectedCall(nullptr, "HttpFilterWrapper", "truncate");
    EXPECT_TRUE(quiet.empty());
}

}  // namespace
}  // namespace filter
}  // namespace ws
}  // namespace technology
