#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DbTrace.h"
#include "SubPathMessageFixture.h"
#include "agent/HostnameResolverAsync.h"
#include "agent/communication/MessageAllocator.h"
#include "correlation/SendState.h"
#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/attachments/ClientWebRequestAttachment.h"
#include "correlation/attachments/CtgRequestAttachment.h"
#include "correlation/attachments/WebRequestAttachment.h"
#include "correlation/detail/AttachmentProcessingTask.h"
#include "correlation/detail/HostnameProcessor.h"
#include "correlation/detail/NodeProcessingState.h"
#include "correlation/detail/NodeProcessor.h"
#include "util/AsciiCase.h"
#include "util/HashBytes.h"

namespace {

using namespace correlationtest;
using correlation::AttachmentProcessingTask;
using correlation::HostnameProcessor;
using correlation::WebRequestAttachment;

TEST(HostnameProcessor, splitUriGivesTheHostAsWrittenAndThePort) {
    const struct {
        const char* text;
        const char* host;
        int32_t port;
    } cases[] = {
        {"https://user:secret@Backend.Example.COM:2006/orders?id=1", "Backend.Example.COM", 2006},
        {"http://[::1]:8080/x", "[::1]", 8080},
        {"http://[::1]", "[::1]", -1},
        {"backend.example.com", "backend.example.com", -1},
        {"backend.example.com:8080", "backend.example.com:8080", -1},
        {"//", "", -1},
        {"//host:80abc", "host", 80},
        {"x", "x", -1},
        {"", "", -1},
        // No port number: no port, the host is kept.
        {"http://host:", "host", -1},
        {"http://host:http", "host", -1},
        {"http://host:99999999999", "host", -1},
        {"http://host:70000", "host", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(c.port, HostnameProcessor::splitUri(text));
        EXPECT_EQ(c.host, text);
    }
}

// How often the message carries the IPv4 loopback address (the host's IP container).
size_t loopbackAddressesIn(const protocols::messages::SubPathMessage& message) {
    const std::string text = message.ShortDebugString();
    size_t count = 0;
    for (size_t at = text.find("\\177\\000\\000\\001"); at != std::string::npos;
         at = text.find("\\177\\000\\000\\001", at + 1)) {
        ++count;
    }
    return count;
}

// A name /etc/hosts gives 127.0.0.1 that is neither a loopback name nor this
// host's own name (those the resolver answers without asking); empty when none.
std::string queuedHostFromEtcHosts() {
    std::ifstream hosts("/etc/hosts");
    char own[256] = {};
    gethostname(own, sizeof(own) - 1);
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream fields(line);
        std::string address;
        std::string name;
        if (!(fields >> address) || address != "127.0.0.1") continue;
        while (fields >> name) {
            const std::string lower = util::asciiToLower(name);
            if (lower.find("localhost") == std::string::npos && lower != util::asciiToLower(std::string(own)))
                return name;
        }
    }
    return std::string();
}

TEST(HostnameProcessor, clientRequestsAreResolvedThroughTheRealResolverAndSendTheirAddressesOnce) {
    const std::string other = queuedHostFromEtcHosts();
    const struct {
        std::string host;
        // Loopback names are answered at once; other names are queued and
        // stored when the sender processes the sub-path.
        bool queued;
    } cases[] = {{"LocalHost", false}, {other, true}};
    for (const auto& c : cases) {
        if (c.host.empty()) {
            std::cout << "/etc/hosts names no further host for 127.0.0.1: the queued case is skipped\n";
            continue;
        }
        SCOPED_TRACE(c.host);
        DbTrace trace(EngineOptions(), false);
        trace.flags.setBoolFlag("debugLogHostResolutionNative", true, false, 0);
        agent::HostnameResolverAsync::Environment environment;
        // A DNS question goes to a loopback port nobody serves: only the hosts file answers.
        environment.dnsServers = "127.0.0.1:9";
        agent::HostnameResolverAsync resolver(
            &trace.log, 600, trace.flags.getBoolFlag("debugLogHostResolutionNative", true), environment);
        trace.e.setHostnameResolver(&resolver);
        trace.node([&](correlation::SerialNo serial) {
            trace.set(serial, 24, 4, stringValue(c.host));
            trace.set(serial, 24, 5, integerValue(8080));
        });
        const std::string lower = util::asciiToLower(c.host);
        EXPECT_EQ(c.queued, trace.log.contains("HostnameProcessor::preprocessAttachment: Queued resolution "
                                               "Attachment(ClientWebRequestAttachment) Host(" +
                                               lower + ")"))
            << trace.log.joined();
        if (c.queued) {
            const uint64_t key = util::hashBytes16(lower.data(), lower.size(), 1209);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!resolver.isResolved(key) && std::chrono::steady_clock::now() < deadline) {
                static_cast<void>(resolver.getIpContainer(key, util::EncodedTextView(1209, lower)));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(resolver.isResolved(key));
        }
        trace.end();
        agent::communication::MessageAllocator allocator(1 << 20);
        RecordingVisitor visitor(allocator);
        trace.e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
        ASSERT_EQ(1u, visitor.messages.size()) << trace.log.joined();
        EXPECT_EQ(c.queued, trace.log.contains("HostnameProcessor::processAttachment: IpNumbers for "
                                               "Attachment(ClientWebRequestAttachment) Host(" +
                                               lower + ")"));
        EXPECT_EQ(1u, loopbackAddressesIn(visitor.messages[0].message))
            << visitor.messages[0].message.ShortDebugString();
        trace.e.setHostnameResolver(nullptr);
    }
}

TEST(HostnameProcessor, theGatewayPortIsSplitOffTheCtgUrlAndABadPortIsNoPort) {
    const struct {
        const char* url;
        int32_t port;
    } cases[] = {{"tcp://localhost:2006", 2006}, {"tcp://localhost:99999999999", -1}, {"tcp://localhost:x", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DbTrace trace(EngineOptions(), false);
        agent::HostnameResolverAsync::Environment environment;
        environment.dnsServers = "127.0.0.1:9";
        agent::HostnameResolverAsync resolver(
            &trace.log, 600, trace.flags.getBoolFlag("debugLogHostResolutionNative", true), environment);
        trace.e.setHostnameResolver(&resolver);
        correlation::Node* node =
            trace.node([&](correlation::SerialNo serial) { trace.set(serial, 88, 3, stringValue(c.url)); });
        const auto* request = static_cast<const correlation::CtgRequestAttachment*>(node->getAttachment(88));
        ASSERT_NE(nullptr, request);
        EXPECT_EQ(c.port, request->getPortNo());
        EXPECT_TRUE(request->isResolved()) << "the host without its port is resolved";
        trace.end();
        trace.e.setHostnameResolver(nullptr);
    }
}

TEST(HostnameProcessor, anAttachmentNoLongerPendingIsOnlyMarkedChanged) {
    DbTrace trace(EngineOptions(), false);
    correlation::ClientWebRequestAttachment attachment;
    HostnameProcessor processor;
    EXPECT_FALSE(processor.processAttachment(trace.e, &attachment)) << "disabled";
    processor.setEnabled(true);
    attachment.setChanged(false);
    EXPECT_FALSE(processor.processAttachment(trace.e, &attachment)) << "no resolver";
    EXPECT_TRUE(attachment.isChanged());
}

// Engines with the start-up values of the requested-host-name rule.
EngineOptions hostOptions(const std::string& virtualHostname, bool ignoreDynamicPort) {
    EngineOptions options;
    options.startup.virtualHostname = virtualHostname;
    options.startup.ignoreDynamicPort = ignoreDynamicPort;
    return options;
}

std::string requestedHost(Engine& engine, const WebRequestAttachment& attachment, uint16_t* ccsid = nullptr) {
    util::HashableString value;
    if (!attachment.getRequestedHostname(value)) return "<unset>";
    uint16_t valueCcsid = 0;
    std::string text;
    EXPECT_TRUE(engine.engine->getValueText(value, valueCcsid, text));
    if (ccsid != nullptr) *ccsid = valueCcsid;
    return text;
}

TEST(AttachmentProcessingTask, theRequestedHostBecomesTheNameTheApplicationIsKnownBy) {
    const struct {
        const char* virtualHostname;
        bool ignoreDynamicPort;
        const char* requested;
        const char* expected;
    } cases[] = {
        {"", true, "shop.example.com:8080", "shop.example.com:*"},
        {"", false, "shop.example.com:8080", "shop.example.com:8080"},
        {"", true, "shop.example.com", "shop.example.com"},
        {"www.shop.com", false, "default-host", "www.shop.com"},
        {"www.shop.com", false, "Default-Host:8080", "www.shop.com:8080"},
        {"www.shop.com", true, "DEFAULT-HOST:8080", "www.shop.com:*"},
        {"www.shop.com", false, "other.example.com:8080", "other.example.com:8080"},
        {"www.shop.com", true, "other.example.com:8080", "other.example.com:*"},
        {"", true, "fe80::1:8080", "fe80::1:8080"},
        {"", true, "[fe80::1]:8080", "[fe80::1]:*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.virtualHostname) + " " + c.requested);
        Engine engine(hostOptions(c.virtualHostname, c.ignoreDynamicPort));
        WebRequestAttachment attachment;
        attachment.setField(5, stringValue(c.requested));
        AttachmentProcessingTask task;
        task.init(*engine.engine);
        uint16_t ccsid = 0;
        task.processHostname(*engine.engine, attachment);
        EXPECT_EQ(c.expected, requestedHost(engine, attachment, &ccsid));
        EXPECT_EQ(1209, ccsid);
    }
}

TEST(AttachmentProcessingTask, withAVirtualHostTheResolverDecidesWhatIsLocal) {
    Engine engine(hostOptions("www.shop.com", false));
    agent::HostnameResolverAsync::Environment environment;
    environment.dnsServers = "127.0.0.1:9";
    agent::HostnameResolverAsync resolver(nullptr, 600, engine.flags.getBoolFlag("debugLogHostResolutionNative", false),
                                          environment);
    engine.engine->setHostnameResolver(&resolver);
    WebRequestAttachment attachment;
    attachment.setField(5, AttachmentValue::string(util::HashableString("LocalHost:8080", 367)));
    AttachmentProcessingTask task;
    uint16_t ccsid = 0;
    task.processHostname(*engine.engine, attachment);
    EXPECT_EQ("www.shop.com:8080", requestedHost(engine, attachment, &ccsid));
    EXPECT_EQ(367, ccsid) << "with a port, the value keeps the ccsid of the text";
    engine.engine->setHostnameResolver(nullptr);
}

std::string addressText(const util::IpContainer& container) {
    std::string text;
    for (const auto& address : container.getAddresses()) {
        const unsigned char* b = address.getBytes();
        text += std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                std::to_string(b[3]) + " ";
    }
    return text;
}

// The proxy chain, each hop's IPv4 addresses followed by "|"; "<none>" while not set.
std::string chainText(const WebRequestAttachment& attachment) {
    const std::vector<util::IpContainer>* chain = attachment.getForwardedFor();
    if (chain == nullptr) return "<none>";
    std::string text;
    for (const util::IpContainer& hop : *chain) text += addressText(hop) + "|";
    return text;
}

TEST(AttachmentProcessingTask, forwardedForValuesBecomeTheProxyChainEndingAtTheRemoteAddress) {
    const struct {
        std::vector<std::string> values;
        const char* expected;
    } cases[] = {
        {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, "10.0.0.2 |10.0.0.3 |192.168.1.9 |"},
        {{"10.0.0.1, 10.0.0.2, 10.0.0.3"}, "10.0.0.2 |10.0.0.3 |192.168.1.9 |"},
        {{"10.0.0.1"}, "192.168.1.9 |"},
        {{"10.0.0.1", "10.0.0.1", "10.0.0.2"}, "10.0.0.2 |192.168.1.9 |"},
        {{"for=10.0.0.1", "for=10.0.0.2"}, "10.0.0.2 |192.168.1.9 |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Engine engine;
        WebRequestAttachment attachment;
        for (const std::string& value : c.values) attachment.setField(9, stringValue(value));
        attachment.setField(10, stringValue("192.168.1.9:41000"));
        AttachmentProcessingTask task;
        task.processXForwardForHeaders(*engine.engine, attachment);
        ASSERT_NE(nullptr, attachment.getRemoteAddressContainer());
        EXPECT_EQ("192.168.1.9 ", addressText(*attachment.getRemoteAddressContainer()));
        EXPECT_EQ(c.expected, chainText(attachment));
    }
}

TEST(AttachmentProcessingTask, aFailingForwardedHeaderIsReportedOncePerTenMinutes) {
    Engine engine;
    AttachmentProcessingTask task;
    for (int i = 0; i < 3; ++i) {
        WebRequestAttachment attachment;
        attachment.setField(9, stringValue("for=10.0.0.1;secret=1"));
        attachment.setField(10, stringValue("192.168.1.9"));
        task.processXForwardForHeaders(*engine.engine, attachment);
        EXPECT_EQ(nullptr, attachment.getForwardedFor());
        ASSERT_NE(nullptr, attachment.getRemoteAddressContainer()) << "the remote address is kept";
    }
    EXPECT_EQ(1u, engine.log.count("parseHTTPHeaderForwarded failed for \"for=10.0.0.1;secret=1\"."))
        << engine.log.joined();
}

// The nodes of the trace's sub-path as the sender collects them.
std::vector<Node*> collect(DbTrace& trace, correlation::NodeProcessingState& state) {
    std::vector<Node*> nodes;
    correlation::NodeProcessingState::init(state, trace.e, *trace.path, false);
    trace.path->collectNodes(trace.e, nodes, state);
    return nodes;
}

TEST(AttachmentProcessingTask, serviceTypesNeedTheConnectionPool) {
    DbTrace trace(EngineOptions(), false);
    Node* withPool = trace.call({0, 6, "select 1", false});
    Node* statementOnly = trace.node([&](correlation::SerialNo serial) {
        trace.set(serial, 27, SQLAttachment::STATEMENT, stringValue("select 1"));
        trace.set(serial, 27, SQLAttachment::METHOD_TYPE, integerValue(6));
    });
    auto* alone = dynamic_cast<SQLAttachment*>(statementOnly->getAttachment(27));
    auto* pooled = dynamic_cast<SQLAttachment*>(withPool->getAttachment(27));
    ASSERT_NE(nullptr, alone);
    ASSERT_NE(nullptr, pooled);
    const int32_t before = alone->getServiceType();
    trace.end();
    correlation::NodeProcessingState state;
    std::vector<Node*> nodes = collect(trace, state);
    AttachmentProcessingTask task;
    EXPECT_TRUE(task.process(trace.e, nodes, state));
    EXPECT_EQ(before, alone->getServiceType());
    EXPECT_EQ(104, pooled->getServiceType());
}

TEST(AttachmentProcessingTask, theDefaultApplicationIdIsSetOnlyWhenMissing) {
    for (const char* own : {"", "own-app"}) {
        SCOPED_TRACE(own);
        EngineOptions options;
        options.startup.defaultApplicationId = "shop-app";
        DbTrace trace(options, false);
        Node* entry = trace.node([&](correlation::SerialNo serial) {
            trace.set(serial, 22, 2, stringValue("/cart"));
            if (*own != '\0') trace.set(serial, 22, 18, stringValue(own));
        });
        trace.end();
        correlation::NodeProcessingState state;
        std::vector<Node*> nodes = collect(trace, state);
        auto* request = dynamic_cast<WebRequestAttachment*>(entry->getWebRequestAttachment());
        ASSERT_NE(nullptr, request);
        EXPECT_TRUE(trace.e.getNodeProcessor().process(trace.e, *trace.path, nodes, state));
        EXPECT_TRUE(request->hasApplicationId());
        util::HashableString id;
        uint16_t ccsid = 0;
        std::string idText;
        ASSERT_TRUE(request->getApplicationId(id));
        ASSERT_TRUE(trace.e.getValueText(id, ccsid, idText));
        EXPECT_EQ(*own != '\0' ? own : "shop-app", idText);
    }
}

TEST(NodeProcessor, theSlotsFollowAggregationAndSqlNormalisation) {
    const struct {
        bool aggregation;
        bool normalisation;
        const char* description;
    } cases[] = {
        {false, false, "AttachmentContent "},
        {true, false, "Aggregating LowContributors LinkAggregation AttachmentContent "},
        {true, true, "SQLNormalizing Aggregating LowContributors LinkAggregation AttachmentContent "},
    };
    for (const auto& c : cases) {
        EngineOptions options;
        options.startup.nodeAggregation = c.aggregation;
        options.boolFlags.emplace_back("debugEnableSqlNormalizationNative", c.normalisation);
        Engine engine(options);
        EXPECT_EQ(c.description, engine.engine->getNodeProcessor().description());
    }
}

// A database rule that fails on every node it is asked about.
class FailingRule : public correlation::AggregationRule {
public:
    FailingRule() : AggregationRule(0) {}
    correlation::AggregationRule* process(Correlation&, correlation::Aggregator&, Node*, bool&) override {
        throw std::runtime_error("rule failed");
    }
    int32_t getType() const override { return DATABASE_SDK; }
    const char* getName() const override { return "FAILING"; }
    bool isApplicable(agent::AgentType) const override { return true; }
    bool processContent(Correlation&, correlation::SubPath&, Node*, Node*) override { return true; }
    void aggregateAsOther(Correlation&, Node*) override {}
};

TEST(NodeProcessor, aFailingTaskStopsOnlyItsSubPath) {
    DbTrace trace(EngineOptions(), false);
    FailingRule rule;
    ASSERT_TRUE(trace.e.registerAggregationRule(&rule));
    trace.call({0, 6, "select 1", false});
    trace.end();
    // A second sub-path without database calls.
    const correlation::HTessline other = trace.start();
    ASSERT_TRUE(trace.e.methodEnter(other, Correlation::MethodNodeParameter{1, 10, 0, trace.now, -1, -1}, false));
    ASSERT_TRUE(trace.e.methodExit(other, Correlation::MethodNodeParameter{1, 10, 0, trace.now + MS, -1, -1}));
    ASSERT_TRUE(trace.e.endPath(other, -1, false));

    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    trace.e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    EXPECT_EQ(1, visitor.messages[0].message.nodes_size());
    EXPECT_EQ(1u, trace.log.count("NodeProcessor failed in")) << trace.log.joined();
    EXPECT_TRUE(trace.log.contains("with rule failed"));
}

}  // namespace
