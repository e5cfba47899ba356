// The webserver configuration across processes: a parent writes it into a
// shared-memory block, an exec'd child rebuilds it from there and writes it
// back; and the byte form of a default configuration, pinned by a dump.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "agent/communication/ByteBuffer.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

using agent::communication::ByteBuffer;
using namespace technology::ws::config;
using Bytes = std::vector<unsigned char>;

// A memory file mapped shared; its descriptor is inherited across exec, so a
// child maps the same pages.
class SharedBlock {
public:
    // A size of zero is allowed and leaves a block with a descriptor but no mapping. The
    // truncation test relies on this for its empty block.
    explicit SharedBlock(std::size_t size) : size_(size) {
        // Passing no flags leaves out close-on-exec, so the descriptor stays open under the same
        // number in the exec'd child.
        fd_ = memfd_create("kestrova-configuration-block", 0);
        // A new memory file has length zero. Without ftruncate the mapping would have no pages
        // behind it, and the first access would raise SIGBUS. The added bytes read as zero.
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) throw std::runtime_error("memfd");
        // mmap rejects a length of zero, so an empty block returns here; data_ stays null and the
        // destructor skips munmap.
        if (size == 0) return;
        // MAP_SHARED is what lets the parent see the child's writes in the answer block; a private
        // mapping would keep them in the child.
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("mmap");
        data_ = static_cast<unsigned char*>(mapped);
    }
    ~SharedBlock() {
        if (data_ != nullptr) munmap(data_, size_);
        if (fd_ >= 0) close(fd_);
    }
    // The object owns the descriptor and the mapping, so a copy would unmap and close both a
    // second time. Declaring these also suppresses the implicit moves.
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    unsigned char* data() { return data_; }
    // The descriptor number in decimal, ready to be passed as a command-line argument to the
    // child.
    std::string fd() const { return std::to_string(fd_); }
    // Spans the whole block, not just the part in use. Keep the returned object while writing,
    // because its getPosition() tells how many bytes were encoded.
    ByteBuffer buffer() { return ByteBuffer(data_, static_cast<std::uint32_t>(size_)); }

private:
    // -1 and the null pointer below mean "not acquired"; the destructor tests for exactly these
    // values.
    int fd_ = -1;
    unsigned char* data_ = nullptr;
    std::size_t size_;
};

util::UrlPattern pattern(const std::string& text, int kind = util::UrlPattern::CONTAINS) {
    return util::UrlPattern(text, kind, true, util::UrlPattern::TARGET_URL);
}

// Builds an application with many settings filled in and hands ownership to the caller. The name
// also goes into the agent file name and the cookie id, so two applications differ in several
// encoded fields.
std::unique_ptr<UemApplicationConfiguration> application(const std::string& name) {
    auto app = std::make_unique<UemApplicationConfiguration>();
    app->name.set(name);
    app->jsAgentVersion.set(10261);
    const unsigned char first[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 0};
    const unsigned char last[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 255, 255, 255};
    // The same two arrays serve as the ends of a range and as address and mask of a subnet, so
    // both kinds of entry get encoded.
    app->ipRestrictions.set({util::IpRange::range(first, last), util::IpRange::subnet(first, last)});
    app->ipWhitelist.set(false);
    app->browserBlockMode.set(false);
    app->browserMatchers.set({BrowserMatcher(3, "firefox/", 52, {pattern("firefox")})});
    app->jsAgentFilename.set("ruxit_" + name + ".js");
    app->cookieAppId.set(name + "-cookie");
    app->featureHash.set("ICA2SVfgqrux");
    app->injectionStrategy.set(2);
    uem::InjectionRules rules;
    rules.add(pattern("/checkout"), uem::InjectionBehavior(uem::InjectionBehavior::BEFORE, "<script"));
    app->setInjectionMode("none", rules, true);
    app->tagAttributes.set({{"crossorigin", "anonymous"}, {"async", ""}});
    // The unit is a thousandth of a percent, so 25000 means 25 %.
    app->injectionPercentage.set(uem::Percentage(25000));
    app->visitThrottle.set(uem::MultiThrottle(50000));
    app->uemBeaconMaxSize.set(65536);
    return app;
}

// Every collection away from its defaults, lists and maps with elements.
void fillEverything(WebserverConfiguration& config) {
    config.debugFlags.set({"debugRUMNative=true", "debugUnknownThingNative=false"});
    config.clientIPDetectionHeaders.set({"X-Forwarded-For"});
    config.hostDetectionHeaders.set({"X-Forwarded-Host", "Host"});
    config.reserved06.set({"six"});
    config.reserved08.set(false);
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so an encoding that narrows
    // it to a signed number would not reproduce it. The child reports the 4711 as its agentId.
    config.setAgentIdentity(4711, 12, 99, {1, 2, 3000000000u});
    config.enabled.set(false);
    config.subPathSamplingExponent.set(3);
    config.adaptiveSamplingRootPathThreshold.set(1000);
    // The largest signed 32-bit value, as a boundary case for the encoding.
    config.adaptiveSamplingNormalizationLevel.set(2147483647);
    config.reserved27.set(util::Log::LOG_SEVERE);
    config.setVemorMode(false);
    config.defaultSensorConfig.captureCpuTimes.set(true);

    WSSensorConfig& web = config.wsSensorConfig;
    web.capture.set(true);
    web.headers.set({util::Header{"*", util::Header::REQUEST_HEADER}, util::Header{"Location", 1}});
    web.captureAllRequestHeaders.set(true);
    web.includeAllButExcluded.set(false);
    web.uriRules.set({util::UriRule{pattern("/api"), pattern("debug=", util::UrlPattern::STARTS_WITH)}});
    // The explicit length of 19 keeps the embedded NUL: 17 characters of path, the NUL and the x.
    // Built from the bare literal, the string would end after 17 characters and not test that
    // strings travel by length.
    web.subPathStorageLocation.set(std::string("/var/lib/kestrova\0x", 19));
    web.tesslinePercentage.set(uem::Percentage(99000));
    web.reserved15.set(-15);
    web.requestParameterCcsid.set(1209);

    UemSensorConfig& uem = config.uemSensorConfig;
    // The default applications are held by value, so the built object is assigned into place,
    // whereas the lists below take ownership of pointers.
    uem.defaultUemApplication = *application("Default Application");
    uem.defaultMobileApplication.name.set("Default Application");
    uem.defaultMobileApplication.trafficControlPercentage.set(40);
    uem.uemSensorEnabled.set(true);
    agent::configuration::UEMDebugSettings debugSettings;
    // The text form of the debug settings, with each key=value pair led by a '|'.
    debugSettings.parse("|clientIpFilter=10.0.0.1|isDebugJavaScriptAgentConsole=true");
    uem.uemDebugSettings.set(debugSettings);
    uem.createPerHostname.set(true);
    uem.uemApplications.get().push_back(application("APPLICATION-1"));
    uem.uemApplications.get().push_back(application("APPLICATION-2"));
    auto mobile = std::make_unique<MobileApplicationConfiguration>();
    mobile->name.set("b8e1-mobile");
    mobile->lifecycleCapturingMode.set(MobileApplicationConfiguration::CAPTURE_ON_IF_WIFI);
    // 2 to the power of 40, which does not fit in 32 bits. The LL suffix is needed because
    // shifting a plain int that far is undefined.
    mobile->mobileBeaconMaxSize.set(1LL << 40);
    mobile->visitThrottle.set(uem::MultiThrottle(12345));
    uem.mobileApplications.get().push_back(std::move(mobile));
    // The rule names its target application by the name given to the second list entry above.
    uem.applicationDetectionRules.set({StringPatternEx{pattern("shop."), "APPLICATION-2"}});
    uem.monitorSignalName.set("beacon");
    uem.monitorSignalNames.set({"beacon", "corvaLineMonitor"});
    uem.jsAgentUrl.set("agentjs");
    // One suffix per line. The child's cookieDomain shows whether they arrived: example.co.uk with
    // these rules, co.uk in the truncation test, where they do not apply.
    uem.toplevelDomainRules.set("uk\nco.uk\n");
    uem.toplevelDomainPunycode.set({{"xn--p1ai", "xn--p1ai"}});
    // Has to follow the setter for the suffix rules, so that it works on the new text.
    uem.rebuildToplevelDomains();
    uem.injectionPreventingRequestURISuffixes.set({".css", ".png"});
    uem.uemConfigurationRevision.set(-77);
    uem.captureBeaconCookies.set({"session"});
    uem.mobileAppNamingRules.set({agent::configuration::MobileNamingRule{pattern("com.shop"), "b8e1-mobile"}});
    uem.sessionStateVersion.set(agent::configuration::SessionStateFormat::VERSION_3);
    uem.configurationDirectory.set("/opt/kestrova/config");
    uem.detectApplicationsDespiteInactiveSensor.set(true);
    // Filled although the child is expected to report zero features: with empty maps, that zero
    // would not show that they stay behind.
    uem.jsAgentFeatures[10261].mini[""] = JsAgentVariant::plainText("core();");
    uem.jsAgentFeatures[10261].debug["r"] = JsAgentVariant::plainText("rum();");

    config.userAgentRules.set({agent::configuration::UserAgentRule{pattern("HealthChecker"), true, false, true}});
    config.runtimeConfigurationRevision.set(123456789012LL);
    auto rule = std::make_unique<SmartDebugLoggingConfig>();
    rule->id.set("rule-1");
    rule->uri.set(pattern("/slow"));
    rule->debugFlags.set({"debugRUMNative"});
    rule->limit.set(5);
    rule->requestHeaders.set({{"x-debug", "1"}});
    rule->responseTimeUs.set({1000, -1});
    // The outer get() reaches a nested setting that has a setter of its own.
    rule->isInjected.get().set(true);
    config.smartDebugLoggingRules.get().push_back(std::move(rule));
}

// Encodes into a 65536-byte scratch area, then cuts it to the position the writer reached, so the
// result holds exactly the encoded bytes. A configuration used in these tests has to fit that
// area.
Bytes encode(const WebserverConfiguration& config) {
    Bytes area(1 << 16);
    ByteBuffer buffer(area.data(), static_cast<std::uint32_t>(area.size()));
    config.syncToBuffer(buffer);
    area.resize(buffer.getPosition());
    return area;
}

// The helper's path comes first, then the descriptor numbers. With one descriptor the child only
// reads; with a second it also writes its configuration back into that block.
testsupport::ChildResult runReader(const std::vector<std::string>& fds) {
    std::vector<std::string> arguments{testsupport::helperPath("ConfigurationBlockReaderHelper")};
    arguments.insert(arguments.end(), fds.begin(), fds.end());
    return testsupport::runChild(arguments, {});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConfigurationBlockTest, aChildRebuildsTheConfigurationFromTheBlockAndWritesItBackByteForByte) {
    WebserverConfiguration config;
    fillEverything(config);
    SharedBlock block(1 << 16);
    ByteBuffer buffer = block.buffer();
    config.syncToBuffer(buffer);
    // Copied out of the shared pages before the child starts, so nothing the child does to the
    // block can change the expectation.
    const Bytes expected(block.data(), block.data() + buffer.getPosition());
    // Encoding the same configuration twice, into shared memory and into the heap, has to give the
    // same bytes; otherwise the byte comparison with the child's answer would mean nothing.
    ASSERT_EQ(expected, encode(config));

    SharedBlock answer(1 << 16);
    const testsupport::ChildResult result = runReader({block.fd(), answer.fd()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The child must consume exactly as many bytes as were written. The trailing newline keeps a
    // number that merely starts with the same digits from matching.
    EXPECT_TRUE(contains(result.output, "read=" + std::to_string(expected.size()) + "\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "agentId=4711\n")) << result.output;
    // The flag list and the public-suffix rules took effect in the child.
    EXPECT_TRUE(contains(result.output, "debugRUMNative=1\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "cookieDomain=example.co.uk\n")) << result.output;
    // What is not registered does not travel.
    EXPECT_TRUE(contains(result.output, "jsAgentFeatures=0\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "toplevelDomainPunycode=0\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "uemApplications=2 mobileApplications=1\n")) << result.output;
    // Fatal on failure, because the comparison below looks only at this many bytes and would
    // overlook a longer answer.
    ASSERT_TRUE(contains(result.output, "written=" + std::to_string(expected.size()) + "\n")) << result.output;
    EXPECT_EQ(Bytes(answer.data(), answer.data() + expected.size()), expected);
}

// The browser-agent debug filter as the server sent it reaches the children
// exactly: empty elements, '=', '|', ',' and '%' included; and a filter whose
// elements the parent refused lets no request through there either.
TEST(ConfigurationBlockTest, aChildGetsTheServersDebugFilterExactly) {
    // The child prints each filter as its element count, a colon and the elements in hex,
    // separated by commas. Thus "abc=" becomes 1:6162633d, and "a|b", "," and "%41" become
    // 3:617c62,2c,253431. The count tells a list with one empty element (1:) from an empty list
    // (0:), and hex keeps separators inside an element from being mistaken for the list's own.
    const struct {
        const char* state;
        const char* clientIps;
        const char* sessionIds;
    } rows[] = {
        {R"({"clientIpFilter":[""]})", "clientIpFilter=1:\n", "sessionIdFilter=0:\n"},
        {R"({"sessionIdFilter":["abc="]})", "clientIpFilter=0:\n", "sessionIdFilter=1:6162633d\n"},
        {R"({"clientIpFilter":["a|b", ",", "%41"], "sessionIdFilter":["", "x=y|z"]})",
         "clientIpFilter=3:617c62,2c,253431\n", "sessionIdFilter=2:,783d797c7a\n"},
        {R"({"clientIpFilter":[1, null], "sessionIdFilter":[false]})", "clientIpFilter=0:\n", "sessionIdFilter=0:\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        const std::string json = std::string(R"({"uemDebuggingState":)") + row.state + "}";
        const std::unique_ptr<JSONValue> parsed(JSON::parse(json.c_str()));
        ASSERT_NE(parsed, nullptr);
        WebserverConfiguration config;
        agent::configuration::UEMDebugSettings debugSettings;
        debugSettings.readJson(parsed.get());
        // Neither value appears in any row, so the parent must already refuse this request. The
        // child's debugFilterMatchesUnlisted=0 below then shows that the refusal survives the
        // transfer, even in the last row, where both lists end up empty.
        EXPECT_FALSE(debugSettings.matchesRequest("192.0.2.99", "unlisted"));
        config.uemSensorConfig.uemDebugSettings.set(debugSettings);
        const Bytes bytes = encode(config);
        // Both blocks are exactly as long as the encoding, so neither reading nor writing back has
        // spare room.
        SharedBlock block(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.data());
        SharedBlock answer(bytes.size());

        const testsupport::ChildResult result = runReader({block.fd(), answer.fd()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(contains(result.output, row.clientIps)) << result.output;
        EXPECT_TRUE(contains(result.output, row.sessionIds)) << result.output;
        EXPECT_TRUE(contains(result.output, "debugFilterMatchesUnlisted=0\n")) << result.output;
        EXPECT_EQ(Bytes(answer.data(), answer.data() + bytes.size()), bytes);
    }
}

TEST(ConfigurationBlockTest, aTruncatedBlockFailsTheReadAndTheChildKeepsItsConfiguration) {
    WebserverConfiguration config;
    fillEverything(config);
    const Bytes bytes = encode(config);
    // Nothing at all, a few bytes, a cut in the middle, and only the last byte missing. The last
    // length shows that even an almost complete block is rejected.
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(length);
        SharedBlock block(length);
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), block.data());
        // No answer block is passed, since the read is expected to fail before there is anything
        // to write back.
        const testsupport::ChildResult result = runReader({block.fd()});
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_TRUE(contains(result.output, "read failed: BufferUnderflowException \"buffer underflow"))
            << result.output;
        EXPECT_TRUE(contains(result.output, "limit=" + std::to_string(length) + "\n")) << result.output;
        // The configuration it had stays in force; none of the half-read one applies.
        EXPECT_TRUE(contains(result.output, "agentId=7\n")) << result.output;
        // The full block sets this flag, so a zero shows that flags decoded before the underflow
        // were not put into force.
        EXPECT_TRUE(contains(result.output, "debugRUMNative=0\n")) << result.output;
        EXPECT_TRUE(contains(result.output, "cookieDomain=co.uk\n")) << result.output;
    }
}

// xxd -g1 layout: offset, 16 bytes in hex, the printable characters.
std::string dump(const Bytes& bytes) {
    std::string text;
    char line[32];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::snprintf(line, sizeof line, "%08zx:", at);
        text += line;
        std::string printable;
        // Runs to 16 even on a short last row, padding each missing byte with three blanks so the
        // character column stays aligned. For 18 bytes the second row starts with 00000010:, shows
        // two bytes and adds 42 blanks.
        for (std::size_t i = at; i < at + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(line, sizeof line, " %02x", bytes[i]);
                text += line;
                // Printable means 0x20 to 0x7e; other bytes show as a dot.
                printable += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
            } else {
                text += "   ";
            }
        }
        text += "  " + printable + "\n";
    }
    return text;
}

TEST(ConfigurationBlockTest, aDefaultConfigurationEncodesAsTheCheckedInDump) {
    const WebserverConfiguration config;
    const std::string expected =
        testsupport::readFile(testsupport::testDataPath("default-webserver-configuration.hex"));
    ASSERT_FALSE(expected.empty());
    // Comparing text rather than raw bytes makes a failure readable. A changed default, field
    // order or field width shows up here, and the checked-in dump then has to change with it.
    EXPECT_EQ(dump(encode(config)), expected);
}

}  // namespace
