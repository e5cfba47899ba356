// W3C Trace Context links: the own "qv=" entry and the other vendors'
// entries of tracestate, the traceparent with a new parent id, and the strict
// checks on both values before they go on into outgoing requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/TraceContextLink.h"
#include "correlation/linking/VemorLink.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"
#include "util/UnsupportedOperationException.h"

namespace {

using correlation::Link;
using correlation::TraceContextLink;

// Tenant and cluster appear in the own link text: in FW2;4;2;3;1;6;5 the 4 is the cluster and the
// closing 5 the tenant.
constexpr int32_t kTraceTenant = 5;
constexpr int32_t kTraceCluster = 4;
// 55 characters: version 2, trace id 32, parent id 16 and flags 2, joined by three dashes.
const char* const kTraceParent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

// A null argument stands for a header that did not come with the request. The caller owns the
// link.
std::unique_ptr<TraceContextLink> incoming(const char* traceParent, const char* traceState) {
    correlation::LinkTextInput input;
    input.traceParent = traceParent;
    input.traceState = traceState;
    input.isTraceContext = true;
    return std::unique_ptr<TraceContextLink>(Link::fromTraceContext(kTraceTenant, kTraceCluster, input));
}

std::string traceStateOf(const Link& link) {
    util::HashableString out;
    link.toTraceState(out);
    return out.text();
}

std::string traceParentOf(const Link& link) {
    // Starts with a marker text, so a link that writes nothing can be told from one that writes an
    // empty value.
    util::HashableString out("unchanged", 367);
    link.toTraceParent(out);
    return out.text();
}

TEST(TraceContextLinkTest, TraceStateSplitsIntoOwnEntryAndOthers) {
    struct Case {
        const char* text;
        const char* others;
        const char* own;
    };
    // 33 foreign entries and the own one exceed the 32 list members that the W3C standard allows.
    // The string is a named constant because the table below keeps a pointer into it.
    const std::string tooMany = [] {
        std::string text;
        for (int i = 0; i < 33; ++i) text += "k" + std::to_string(i) + "=v,";
        return text + "qv=X";
    }();
    // The foreign entry alone has 522 characters. As with too many entries, the others are dropped
    // and the own value is still taken.
    const std::string tooLong = "a=" + std::string(520, 'x') + ",qv=X";
    const Case cases[] = {
        {"a=1,qv=FW2;4;2;3;1;6;5,b=2", "a=1,b=2", "FW2;4;2;3;1;6;5"},
        {"a=1,qv=X", "a=1", "X"},
        {"qv=X", "", "X"},
        {"a=1, qv=Y", "a=1", "Y"},
        {"a=1,xqv=5", "a=1,xqv=5", ""},  // another vendor's key that ends in qv
        {"a=1,b=2", "a=1,b=2", ""},
        {"a=1,\x01,qv=X", "", "X"},  // not printable: the others are dropped
        {"a=1,qv=X\x7f", "", ""},    // nor is an own value that is not printable taken
        {tooMany.c_str(), "", "X"},
        {tooLong.c_str(), "", "X"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with old text to show that splitTraceState overwrites them even when
        // it finds nothing.
        std::string others = "stale";
        std::string own = "stale";
        TraceContextLink::splitTraceState(c.text, others, own);
        EXPECT_EQ(c.others, others);
        EXPECT_EQ(c.own, own);
    }
}

TEST(TraceContextLinkTest, IncomingLinkEmbedsTheOwnLinkAndWritesItBackInFront) {
    const auto link = incoming(kTraceParent, "a=1,qv=FW2;4;2;3;1;6;5,b=2");
    ASSERT_NE(nullptr, link->getEmbeddedLink());
    EXPECT_EQ(2, link->getEmbeddedLink()->getVersion());
    EXPECT_EQ("a=1,b=2", link->getTraceState());
    // The own entry stood second on arrival and goes out first; the foreign entries keep their
    // order.
    EXPECT_EQ("qv=FW2;4;2;3;1;6;5,a=1,b=2", traceStateOf(*link));
    EXPECT_EQ("TraceContextLink[FW2;4;2;3;1;6;5]", link->describe());
    EXPECT_TRUE(link->hasServerId());
    EXPECT_EQ(2, link->getServerId());
    // Hash and server id come from the embedded link, but the version does not: 12 here against 2
    // for the embedded one.
    EXPECT_EQ(link->getEmbeddedLink()->getHash(), link->getHash());
    EXPECT_EQ(12, link->getVersion());

    // Another vendor's own value is a foreign link; a malformed own link raises.
    const auto foreign = incoming(nullptr, "qv=uber");
    ASSERT_NE(nullptr, foreign->getEmbeddedLink());
    EXPECT_TRUE(foreign->getEmbeddedLink()->isForeign());
    EXPECT_FALSE(foreign->isIgnored());
    EXPECT_THROW(incoming(nullptr, "qv=FW2;4;2;3;x;6;5"), util::IllegalArgumentException);

    // Without a trace state there is no embedded link to answer. hasServerId has to be asked
    // first, because getServerId then throws instead of returning a default.
    const auto none = incoming(kTraceParent, nullptr);
    EXPECT_EQ(nullptr, none->getEmbeddedLink());
    EXPECT_EQ("TraceContextLink[]", none->describe());
    EXPECT_EQ(Link::NO_HASH, none->getHash());
    EXPECT_FALSE(none->hasServerId());
    EXPECT_THROW(none->getServerId(), util::UnsupportedOperationException);
    int32_t length = 0;
    EXPECT_THROW(none->toBlob(length), util::UnsupportedOperationException);
}

TEST(TraceContextLinkTest, OutgoingTraceParentTakesTheOwnParentIdOnlyFromAStrictLayout) {
    // With the 6 passed to createOutgoing these give FW2;4;2;3;1;6;5: cluster, the second and
    // third property, the first one, the 6, then the tenant. The second is what getServerId reads
    // back as 2.
    const correlation::LinkProperties properties{1, 2, 3, kTraceCluster, kTraceTenant};
    struct Case {
        // Owns its text, since some cases are built from temporaries.
        std::string traceParent;
        bool written;
    };
    const Case cases[] = {
        {kTraceParent, true},
        {std::string(kTraceParent).substr(0, 54), false},
        {std::string(kTraceParent) + "0", false},
        {"00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01", false},  // upper case
        {"00-0af7651916cd43dd8448eb211c80319g-b7ad6b7169203331-01", false},  // not hexadecimal
        {"00_0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceParent);
        // A malformed traceparent does not make the incoming link fail; it shows up only when the
        // outgoing link refuses to write one.
        const auto parent = incoming(c.traceParent.c_str(), "vendor=1");
        std::unique_ptr<TraceContextLink> outgoing(TraceContextLink::createOutgoing(
            "00f067aa0ba902b7", parent.get(), correlation::VemorLink::createOutgoing(properties, 6)));
        // Trace id and flags are taken over from the parent and just the 16 digits of the parent
        // id are replaced. On any deviation the output is left alone.
        EXPECT_EQ(c.written ? "00-0af7651916cd43dd8448eb211c80319c-00f067aa0ba902b7-01" : "unchanged",
                  traceParentOf(*outgoing));
        // The same in every case: a refused traceparent does not stop the trace state from being
        // passed on.
        EXPECT_EQ("qv=FW2;4;2;3;1;6;5,vendor=1", traceStateOf(*outgoing));
        // The clone must carry the embedded link and the foreign entries too, as both make up this
        // text.
        std::unique_ptr<Link> copy(outgoing->clone());
        EXPECT_EQ(traceStateOf(*outgoing), traceStateOf(*copy));
    }
    // Without a trace-context parent there is no traceparent to pass on.
    std::unique_ptr<TraceContextLink> fresh(TraceContextLink::createOutgoing(
        "00f067aa0ba902b7", nullptr, correlation::VemorLink::createOutgoing(properties, 6)));
    EXPECT_EQ("unchanged", traceParentOf(*fresh));
    EXPECT_EQ("qv=FW2;4;2;3;1;6;5", traceStateOf(*fresh));
}

}  // namespace
