/*
 * Checks that attributes survive being written and read back, being copied, and being read while
 * other threads use them. A seeded generator supplies values, fill spreads them over one object
 * holding many kinds of attribute, and written and readInto carry that object to bytes and back.
 * Results are compared as bytes, so the test needs no equality on the value types, but a value
 * that the encoding leaves out goes unnoticed. The last test lets threads draw from a throttle
 * while its rate is read again and again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllAttributes.h"
#include "agent/communication/ByteBuffer.h"
#include "agent/configuration/SessionStateFormat.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "technology/ws/config/SmartDebugLoggingListAttribute.h"

namespace {

using agent::communication::ByteBuffer;
using namespace technology::ws::config;
using Bytes = std::vector<unsigned char>;

// Random values of every attribute's value type, with zero bytes in texts.
class Values {
public:
    // The engine's sequence is fixed by the seed, so a failing seed can be run again. The
    // distributions are left to the standard library, and another library may turn the same seed
    // into other values.
    explicit Values(std::uint32_t seed) : random_(seed) {}

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::int32_t int32() { return static_cast<std::int32_t>(random_()); }
    // The draw for the lower half is unsigned, so no sign spreads into the upper half.
    std::int64_t int64() { return (static_cast<std::int64_t>(random_()) << 32) | random_(); }
    bool flag() { return number(0, 1) == 1; }
    // Texts of lists, maps and patterns end at a zero byte, so only raw
    // strings get them: a cut text could make two map keys one.
    std::string text(int longest = 12) {
        std::string out(static_cast<std::size_t>(number(0, longest)), '\0');
        for (char& c : out) c = static_cast<char>(number(1, 255));
        return out;
    }
    std::string rawText() {
        std::string out = text();
        for (char& c : out) c = number(0, 9) == 0 ? '\0' : c;
        return out;
    }
    // Texts without the separators of the debug settings' text form.
    std::string word() {
        std::string out(static_cast<std::size_t>(number(1, 8)), 'a');
        for (char& c : out) c = static_cast<char>(number('a', 'z'));
        return out;
    }
    template <class F>
    auto listOf(F make) -> std::vector<decltype(make())> {
        std::vector<decltype(make())> out;
        for (int i = number(0, 3); i > 0; --i) out.push_back(make());
        return out;
    }
    util::UrlPattern pattern() { return util::UrlPattern(text(), number(0, 5), flag(), number(1, 2)); }
    util::ImmutableOptionalBool optional() {
        util::ImmutableOptionalBool value;
        const int state = number(0, 2);
        if (state != 0) value.set(state == 1);
        return value;
    }
    util::IpRange ipRange() {
        unsigned char first[16];
        unsigned char second[16];
        for (int i = 0; i < 16; ++i) {
            first[i] = static_cast<unsigned char>(random_());
            second[i] = static_cast<unsigned char>(random_());
        }
        // The addresses are random and unordered: a range may run backwards and a subnet's second
        // address need not look like a mask.
        return flag() ? util::IpRange::range(first, second) : util::IpRange::subnet(first, second);
    }
    BrowserMatcher browserMatcher() {
        // The order in which constructor arguments are evaluated is not fixed, so another compiler
        // may draw these values in another order from the same seed.
        return BrowserMatcher(number(0, 7), text(), int32(), listOf([this] { return pattern(); }));
    }
    uem::InjectionRules injectionRules() {
        uem::InjectionRules rules;
        for (int i = number(0, 3); i > 0; --i) rules.add(pattern(), uem::InjectionBehavior(number(0, 4), text()));
        return rules;
    }
    agent::configuration::UEMDebugSettings debugSettings() {
        // Each part brings its own leading bar, so parts can be left out freely, as in
        // "|sessionIdFilter=ab|isDebugWebServerAgent=true". An empty form is possible too.
        std::string form;
        if (flag()) form += "|clientIpFilter=" + word() + "," + word();
        if (flag()) form += "|sessionIdFilter=" + word();
        for (const char* name :
             {"isDebugJavaScriptAgent", "isDebugJavaScriptAgentConsole", "isDebugJavaScriptAgentPostback",
              "isDebugPageEnabledOnBeaconURI", "isDebugWebServerAgent", "isDebugSendEmptyJavaScriptAgent"}) {
            if (flag()) form += std::string("|") + name + "=true";
        }
        agent::configuration::UEMDebugSettings settings;
        settings.parse(form);
        return settings;
    }
    JsAgentVariant variant() {
        JsAgentVariant variant;
        // The content that belongs to the kind is filled and the other stays empty; the remaining
        // kinds carry no content.
        variant.kind = number(0, 3);
        if (variant.kind == JsAgentVariant::GZIPPED) {
            const std::string bytes = text();
            variant.gzipped.assign(bytes.begin(), bytes.end());
        }
        if (variant.kind == JsAgentVariant::PLAIN) variant.plain = text(40);
        return variant;
    }
    std::map<std::string, std::string> textMap() {
        std::map<std::string, std::string> out;
        for (int i = number(0, 3); i > 0; --i) out[text()] = text();
        return out;
    }

private:
    std::mt19937 random_;
};

using testsupport::Everything;
using testsupport::Inner;

// The calls share one generator, so their order decides which value each attribute gets, and a new
// call in the middle changes everything drawn after it. The object may already hold values, as in
// the copy test.
void fill(Everything& e, Values& v) {
    e.int32.set(v.int32());
    e.int64.set(v.int64());
    e.flag.set(v.flag());
    e.codePage.set(static_cast<unsigned short>(v.number(0, 65535)));
    e.injectionKind.set(static_cast<uem::InjectionBehavior::Kind>(v.int32()));
    e.logLevel.set(static_cast<util::Log::eLogLevel>(v.number(0, 8)));
    e.sessionStateFormat.set(static_cast<agent::configuration::SessionStateFormat::Enum>(v.number(0, 2)));
    e.pair.set({v.int32(), v.int32()});
    e.optional.set(v.optional());
    e.text.set(v.rawText());
    e.texts.set(v.listOf([&] { return v.text(); }));
    e.numbers.set(v.listOf([&] { return v.int32(); }));
    e.textMap.set(v.textMap());
    e.pattern.set(v.pattern());
    e.applicationPatterns.set(v.listOf([&] { return StringPatternEx{v.pattern(), v.text()}; }));
    e.uriRules.set(v.listOf([&] { return util::UriRule{v.pattern(), v.pattern()}; }));
    e.ipRanges.set(v.listOf([&] { return v.ipRange(); }));
    e.headers.set(v.listOf([&] { return util::Header{v.text(), v.number(0, 2)}; }));
    e.browserMatchers.set(v.listOf([&] { return v.browserMatcher(); }));
    e.userAgentRules.set(v.listOf([&] {
        return agent::configuration::UserAgentRule{v.pattern(), v.flag(), v.flag(), v.flag()};
    }));
    e.mobileNamingRules.set(v.listOf([&] { return agent::configuration::MobileNamingRule{v.pattern(), v.text()}; }));
    e.injectionRules.set(v.injectionRules());
    // The bounds lie just outside 0 and 100000, so numbers beyond both ends are drawn as well.
    e.percentage.set(uem::Percentage(v.number(-10, 110000)));
    e.throttle.set(uem::MultiThrottle(v.number(-10, 110000)));
    e.debugSettings.set(v.debugSettings());
    // Rules are added in place as unique_ptr objects, which cannot be copied. Without the clear, a
    // second fill would append to the rules of the first.
    e.smartDebugLoggingRules.get().clear();
    for (int i = v.number(0, 2); i > 0; --i) {
        auto rule = std::make_unique<SmartDebugLoggingConfig>();
        rule->id.set(v.rawText());
        rule->uri.set(v.pattern());
        rule->debugFlags.set(v.listOf([&] { return v.text(); }));
        rule->limit.set(v.int32());
        rule->requestMethod.set(v.rawText());
        rule->requestSize.set({v.int32(), v.int32()});
        rule->requestHeaders.set(v.textMap());
        rule->responseCode.set(v.int32());
        rule->responseHeaders.set(v.textMap());
        rule->proxyTarget.set(v.pattern());
        rule->isInjected.set(v.optional());
        rule->isRootPath.set(v.optional());
        e.smartDebugLoggingRules.get().push_back(std::move(rule));
    }
    MultiJsAgentFeatureMap agents;
    for (int i = v.number(0, 2); i > 0; --i) {
        // The index creates the entry at once, so a version with no files at all also occurs.
        JsAgentFeatureMap& features = agents[v.int64()];
        for (int j = v.number(0, 2); j > 0; --j) features.mini[v.text()] = v.variant();
        for (int j = v.number(0, 2); j > 0; --j) features.debug[v.text()] = v.variant();
    }
    e.jsAgents.set(agents);
    e.inner.name.set(v.rawText());
    e.inner.count.set(v.int32());
    e.inners.get().clear();
    for (int i = v.number(0, 2); i > 0; --i) {
        e.inners.get().push_back(std::make_unique<Inner>());
        e.inners.get().back()->name.set(v.text());
    }
}

// The area of 65536 bytes must hold the largest object that fill can make; the result is cut to
// what was written.
Bytes written(const AttributeBase& attribute) {
    Bytes area(1 << 16);
    ByteBuffer buffer(area.data(), static_cast<std::uint32_t>(area.size()));
    attribute.syncToBuffer(buffer);
    area.resize(buffer.getPosition());
    return area;
}

// Where two encodings part, for the failure message.
std::string difference(const Bytes& left, const Bytes& right) {
    std::size_t at = 0;
    while (at < left.size() && at < right.size() && left[at] == right[at]) ++at;
    std::string text = "sizes " + std::to_string(left.size()) + "/" + std::to_string(right.size()) +
                       ", first difference at " + std::to_string(at) + ":";
    // Prints sixteen pairs in decimal, with "-" past the end of a side. For 1 2 3 against 1 2 the
    // difference is at 2 and the first pair is 3/-.
    for (std::size_t i = at; i < at + 16; ++i) {
        text += " " + (i < left.size() ? std::to_string(left[i]) : std::string("-")) + "/" +
                (i < right.size() ? std::to_string(right[i]) : std::string("-"));
    }
    return text;
}

// The bytes come by value because the buffer wants a pointer to non-const data, and the caller's
// copy must stay intact for later comparison. Bytes left unread count as a failure.
void readInto(AttributeBase& attribute, Bytes bytes) {
    ByteBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    attribute.syncFromBuffer(buffer);
    EXPECT_EQ(buffer.getPosition(), bytes.size());
}

TEST(AttributeRoundTripTest, RandomValuesOfEveryClassReadBackToTheSameBytes) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Values values(seed);
        Everything source;
        fill(source, values);
        const Bytes first = written(source);
        // Read over a configuration that held other values: nothing of them survives.
        Everything target;
        // Source seeds end at 300, so the offset keeps the target from starting with the same
        // values as a source.
        Values other(seed + 100000);
        fill(target, other);
        // Reading a set value into a set optional flag is refused by design.
        target.optional.get().reset();
        readInto(target, first);
        const Bytes second = written(target);
        // Comparing with == keeps a failure from printing the vectors themselves; difference
        // points at the place instead. The ASSERT stops at the first bad seed.
        ASSERT_TRUE(second == first) << difference(second, first);
    }
}

TEST(AttributeRoundTripTest, ACopyAddressesItsOwnMembers) {
    Values values(7);
    auto source = std::make_unique<Everything>();
    fill(*source, values);
    const Bytes original = written(*source);

    Everything copy(*source);
    Everything assigned;
    assigned = *source;
    // The generator has moved on, so the source gets new values, and the next check proves that it
    // changed. Destroying it afterwards matters: a copy that still held the addresses of the
    // source's members would now read freed memory.
    fill(*source, values);
    EXPECT_NE(written(*source), original);
    source.reset();
    EXPECT_EQ(written(copy), original);
    EXPECT_EQ(written(assigned), original);

    // Reading into the copy changes the copy alone.
    Everything another;
    fill(another, values);
    const Bytes anotherBytes = written(another);
    Everything independent(another);
    independent.optional.get().reset();
    readInto(independent, original);
    EXPECT_EQ(written(independent), original);
    EXPECT_EQ(written(another), anotherBytes);
}

TEST(AttributeRoundTripTest, ThrottleReadWhileRequestsDraw) {
    MultiThrottleAttribute throttle;
    throttle.set(uem::MultiThrottle(50000));
    std::atomic<bool> stop{false};
    std::vector<std::thread> requests;
    // The threads use the throttle and the stop flag by reference, so they must be joined before
    // either goes out of scope.
    for (int t = 0; t < 4; ++t) {
        requests.emplace_back([&] {
            while (!stop.load()) static_cast<void>(throttle.get().sampleVisit());
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Even rounds write 75 30, which is 30000, and odd rounds 27 10, which is 10000. The last
        // round is 1999, so 10000 must remain at the end.
        Bytes rate = {0, 0, static_cast<unsigned char>(i % 2 == 0 ? 0x75 : 0x27),
                      static_cast<unsigned char>(i % 2 == 0 ? 0x30 : 0x10)};
        readInto(throttle, rate);
    }
    stop = true;
    for (std::thread& request : requests) request.join();
    EXPECT_EQ(throttle.get().getValue(), 10000);

    // Reading starts the samplers anew: the draws follow those of a new throttle.
    for (int i = 0; i < 3; ++i) static_cast<void>(throttle.get().sampleVisit());
    readInto(throttle, {0, 0, 0x75, 0x30});
    uem::MultiThrottle fresh(30000);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(throttle.get().sampleVisit(), fresh.sampleVisit()) << i;
}

}  // namespace
