// The OS information module in an agent against the test monitoring server,
// with the cloud, hypervisor and PaaS detections and the word width replaced
// by scripted ones: what the module reads once, when its periodic messages
// go, and what the OsiInformation it builds carries (read by the official
// protobuf library) as detections finish, fail or come back incomplete.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "OsiTestSupport.h"
#include "RecordingAgent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/customprops/CustomPropertiesMessages.h"
#include "agent/module/OsiInfoModule.h"
#include "testserver/TestServer.h"
#include "testsupport/BlockedThread.h"
#include "topology.pb-c.h"
#include "topology.pb.h"
#include "util/AgentLog.h"
#include "util/BaseException.h"
#include "util/platform.h"
#include "virtualization/ReportedPlatformString.h"

namespace {

using agent::module::OsiInfoModule;
using virtualization::cloud::CLOUD_DATA;
using virtualization::hypervisor::HYPERVISOR_DATA;
using virtualization::paas::PAAS_VENDOR_DATA;

// Scripted detections: each returns its result once released (at once by
// default), counts its runs and remembers the pod flag it was given.
struct Detections {
    // Guards open, and the cloud detection takes it again while it copies its result. The module
    // runs detections on threads of its own, since initialize() returns while they are still held.
    std::mutex mutex;
    std::condition_variable released;
    // Set to false before initialize() to hold the detections in wait(). Once release() has run it
    // stays true, so a detection started later passes straight through.
    bool open = true;
    CLOUD_DATA cloud;
    HYPERVISOR_DATA hypervisor;
    PAAS_VENDOR_DATA paas;
    // Looked at after wait(), so a failing detection can be held back like a successful one and
    // fails on release.
    bool paasThrows = false;
    // The counters and the pod flag are atomic because a detection thread writes them while the
    // test thread polls or reads them.
    std::atomic<int> cloudRuns{0};
    std::atomic<int> paasRuns{0};
    std::atomic<bool> inKubernetes{false};
    // The width handed to the module in bits. 0 stands for a width that cannot be found and makes
    // the source throw.
    std::uint8_t osBits = 64;

    // The predicate is tested before sleeping, so a detection that arrives after release() does
    // not miss the notification. The lock is given up on return, and callers needing it must take
    // it again.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [this] { return open; });
    }
    // Changes open under the mutex, so a waiter cannot test the old value and then go to sleep
    // after the notification. It wakes the waiters together because the cloud, hypervisor and PaaS
    // detections share the one condition.
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        released.notify_all();
    }

    // The lambdas keep a pointer to this object, so it must outlive the module they are given to.
    // The tests declare the Detections before the module, which makes the module go first on scope
    // exit.
    OsiInfoModule::Sources sources() {
        OsiInfoModule::Sources sources;
        sources.cloud = [this](const util::DebugLog*, util::Log*, const util::FlagRegistry::BoolHandle&) {
            // Counted before the wait, so a run still held back is already visible in the count.
            ++cloudRuns;
            wait();
            // wait() has dropped its lock by now. The result is copied out while this one is held,
            // because the return value is built before the guard is destroyed.
            std::lock_guard<std::mutex> lock(mutex);
            return cloud;
        };
        sources.hypervisor = [this](const util::DebugLog*) {
            wait();
            return hypervisor;
        };
        sources.paas = [this](const util::DebugLog*, util::Log*, bool pod) {
            ++paasRuns;
            inKubernetes = pod;
            wait();
            // The text must reach the log unchanged: the failure test looks for it behind the
            // module's own prefix.
            if (paasThrows) throw util::BaseException("metadata unreadable");
            return paas;
        };
        sources.osBits = [this]() -> std::uint8_t {
            if (osBits == 0) throw util::BaseException("cannot get OS bitness");
            return osBits;
        };
        return sources;
    }
};

// Builds the process group input by hand: a numeric type, the fixed names "orders" and "node-1",
// and the given key and value pairs in their order. Duplicate keys are kept as separate items,
// which the main class cases depend on.
processgroupid::ProcessGroupIdResult groupData(std::int32_t type,
                                               const std::vector<std::pair<std::uint32_t, const char*>>& items) {
    // Value initialisation sets groupIdItemCount to 0, from which the loop below counts up.
    processgroupid::ProcessGroupIdResult data{};
    data.processGroupType = type;
    std::snprintf(data.groupName, sizeof data.groupName, "%s", "orders");
    std::snprintf(data.nodeName, sizeof data.nodeName, "%s", "node-1");
    for (const auto& item : items) {
        data.groupIdItems[data.groupIdItemCount].key = item.first;
        // Just the pointer is stored, so the text has to live as long as the result is used; the
        // tests pass string literals. The cast is needed because the field is not const.
        data.groupIdItems[data.groupIdItemCount].value = const_cast<char*>(item.second);
        ++data.groupIdItemCount;
    }
    return data;
}

// An agent whose technology index the test can choose. It has to be set before the module's
// initialize(), after which the test reads the process type.
class TechnologyAgent : public agenttest::RecordingAgent {
public:
    using RecordingAgent::RecordingAgent;
    std::int64_t getOsiTechnologyIndex() override { return technologyIndex; }
    bool isStandalone() const override { return true; }
    std::int64_t technologyIndex = 0;
};

// Runs one test server per test. It starts before the test body and stops after the body's own
// agents and modules are gone, so an agent has a server to talk to for its whole life.
class OsiInfoModuleTest : public ::testing::Test {
protected:
    OsiInfoModuleTest() { server_.start(); }
    ~OsiInfoModuleTest() override { server_.stop(); }

    // An initialised agent with cluster time; periodic tasks every tickMs.
    std::unique_ptr<TechnologyAgent> makeAgent(const std::string& tickMs = "3600000",
                                               const agent::OptionProperties& extra = {}) {
        auto agent = std::make_unique<TechnologyAgent>(server_.url());
        agent->options["loglevel"] = "info";
        agent->options["loglevelcon"] = "none";
        // The default of 3600000 ms is one hour, so periodic messages stay out of the way and the
        // tests see the builds they ask for. The timing test passes 100 instead.
        agent->options["periodictaskintervalms"] = tickMs;
        // Applied last, so an extra option replaces a default of the same name, and before
        // initialize(), so the agent starts with it.
        for (const auto& option : extra) agent->options[option.first] = option.second;
        EXPECT_TRUE(agent->initialize());
        // A precondition for building: without cluster time sendOsiInformation() returns null, and
        // buildMessage() would hand back an empty message.
        EXPECT_TRUE(agent->hasClusterTime());
        return agent;
    }

    // One build, packed and read by the official library; an empty message
    // when the build gave none.
    topology::OsiInformation buildMessage(OsiInfoModule& module, agent::Agent& agent) {
        agent::communication::MessageAllocator& allocator = agent.getDispatcher()->getMessageAllocator();
        // Calls the module directly instead of waiting for a periodic task, so a test decides when
        // a build happens and what state the detections are in at that moment.
        Topology__OsiInformation* built = module.sendOsiInformation(allocator);
        topology::OsiInformation decoded;
        if (built == nullptr) return decoded;
        // The C library writes into a buffer the caller provides, so the string is first sized to
        // exactly the packed length.
        std::string bytes(protobuf_c_message_get_packed_size(&built->base), '\0');
        protobuf_c_message_pack(&built->base, reinterpret_cast<std::uint8_t*>(&bytes[0]));
        // The built message belongs to the caller and is freed here. The decoded copy is
        // unaffected, because it is parsed from the packed bytes.
        agent::communication::MessageAllocator::freeUnpacked(&built->base);
        EXPECT_TRUE(decoded.ParseFromString(bytes));
        return decoded;
    }

    // Polls every 5 ms for up to 10 seconds. The function returns void because ASSERT_TRUE needs
    // that; a failed assertion leaves this helper but not the calling test, which runs on with the
    // failure recorded.
    static void awaitDetections(OsiInfoModule& module) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!module.areDetectionsDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(module.areDetectionsDone());
    }

    testserver::TestServer server_;
};

TEST_F(OsiInfoModuleTest, processTypeComesFromTheGroupTypeOrTheAgentsTechnologyAndIsLoggedByName) {
    // The first two rows keep the technology index at 0 and differ in group type alone: 27 gives
    // process type 0 and 23 gives 44, which is logged as a type name with its number. With group
    // type 0 and technology index 10 the result is 28, logged as NODE_JS.
    const struct {
        std::int32_t groupType;
        std::int64_t technologyIndex;
        std::int32_t processType;
        const char* logged;
    } cases[] = {
        {27, 0, 0, "UNKNOWN"},
        {23, 0, 44, "Protocols__Global__ProcessType(44)"},
        {0, 10, 28, "NODE_JS"},
        {17, 3, 10, "JAVA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Detections detections;
        OsiInfoModule module(groupData(c.groupType, {}), {}, detections.sources());
        auto agent = makeAgent();
        agent->technologyIndex = c.technologyIndex;
        // Opened before initialize(), because that call writes the line under test.
        agenttest::ConsoleCapture console(*agent->getLog());
        module.initialize(*agent);
        EXPECT_EQ(module.getProcessGroup().processType, c.processType);
        const std::string text = console.text();
        // Cuts from the first "ProcessType" to the end of its line, so the expected name has to
        // stand on that line and a match elsewhere in the log does not count. If no newline
        // follows, substr takes the rest of the text.
        const std::size_t line = text.find("ProcessType");
        ASSERT_NE(line, std::string::npos) << text;
        EXPECT_EQ(text.substr(line, text.find('\n', line) - line).find(c.logged) != std::string::npos, true) << text;
        agent->shutdown(false);
    }
}

TEST(OsiInfoModuleGroupTest, itemsOfTheGroupSetTheTextsAndThePodFlag) {
    // Key 8 carries the Java main class and key 44 the pod name. Items are taken in order and the
    // last one of a key decides: "org.Main" followed by an empty value leaves no main class, while
    // an empty value followed by "org.Other" gives "org.Other".
    const struct {
        const char* name;
        std::vector<std::pair<std::uint32_t, const char*>> items;
        const char* javaMainClass;  // null: none
        bool inKubernetes;
    } cases[] = {
        {"one main class", {{8, "org.Main"}}, "org.Main", false},
        {"the second main class empty", {{8, "org.Main"}, {8, ""}}, nullptr, false},
        {"the second main class wins", {{8, ""}, {8, "org.Other"}}, "org.Other", false},
        {"a pod name", {{44, "orders-7d9f"}}, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detections detections;
        OsiInfoModule module(groupData(10, c.items), {}, detections.sources());
        // Read before initialize(), so these checks show that the constructor alone turns the
        // items into texts.
        EXPECT_EQ(module.getProcessGroup().javaMainClass.has_value(), c.javaMainClass != nullptr);
        if (c.javaMainClass != nullptr) {
            EXPECT_EQ(*module.getProcessGroup().javaMainClass, c.javaMainClass);
        }
        EXPECT_EQ(module.getProcessGroup().groupName, "orders");
        agenttest::RecordingAgent agent;
        // Only the detections need the agent here; they start before the
        // periodic tasks, whose registration fails without a center.
        EXPECT_THROW(module.initialize(agent), std::exception);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (detections.paasRuns.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(detections.inKubernetes.load(), c.inKubernetes);
    }
}

TEST(OsiInfoModuleGroupTest, anUnknownWordWidthEndsInitializeBeforeAnyDetectionStarts) {
    Detections detections;
    // Makes the scripted source throw, which is the exception expected from initialize() below.
    detections.osBits = 0;
    // Held by pointer so that the module can be destroyed before the run counters are read, which
    // makes the counts final.
    auto module =
        std::make_unique<OsiInfoModule>(groupData(10, {}), agent::CustomPropertiesGenerator(), detections.sources());
    agenttest::RecordingAgent agent;
    EXPECT_THROW(module->initialize(agent), util::BaseException);
    // The OS version has been read by the time the exception leaves initialize(), so the failure
    // of the word width does not cost it.
    EXPECT_NE(module->getOsVersion(), "Unknown");
    // Detections that were never started count as not done, just like running ones.
    EXPECT_FALSE(module->areDetectionsDone());
    // Destroying the module waits for every detection it started: none ran.
    module.reset();
    EXPECT_EQ(detections.cloudRuns.load(), 0);
    EXPECT_EQ(detections.paasRuns.load(), 0);
}

TEST_F(OsiInfoModuleTest, theFirstOsInformationComesAfterFiveToSixTicksTheCustomPropertiesWithinTheFirst) {
    using CustomProperties = agent::customprops::PropertiesMessage;
    Detections detections;
    OsiInfoModule module(
        groupData(10, {}),
        [](agent::communication::MessageAllocator& allocator) { return CustomProperties::create(allocator).get(); },
        detections.sources());
    // A tick of 100 ms puts the fifth one at about 500 ms, which keeps the test short and still
    // leaves a gap that can be measured.
    auto agent = makeAgent("100");
    // Drops what the server recorded while the agent was starting, so the records awaited below
    // come from the time after this point.
    server_.clearRecords();
    // Taken before initialize() schedules anything. The measured times can therefore come out too
    // long but not too short, which the lower bound relies on.
    const auto start = std::chrono::steady_clock::now();
    module.initialize(*agent);
    auto arrival = [&](const std::string& contentType) {
        // An empty record means that none of this type came within 5 seconds. The time returned is
        // that of the end of the wait, so it includes the delay of noticing the record.
        const std::string record =
            agenttest::awaitRecord(server_, agenttest::ofType(contentType), std::chrono::seconds(5));
        EXPECT_FALSE(record.empty()) << contentType;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    const auto customProperties = arrival("CUSTOM_PROPERTIES");
    const auto osi = arrival("OSI_INFO");
    agent->shutdown(false);
    // A tick is never early, only late on a busy machine: so the custom
    // properties go first and the OSI information not before its fifth tick;
    // no upper bound, which would time the machine rather than the module.
    EXPECT_LT(customProperties, osi);
    // Five ticks of 100 ms are 500 ms; the bound sits 50 ms lower to leave room for small timing
    // differences.
    EXPECT_GE(osi, 450);
}

TEST_F(OsiInfoModuleTest, theMessageCarriesTheHostFactsAndInterfacesAndDetectionsOnlyOnceFinished) {
    Detections detections;
    // Holds the detections back so that the first build meets them unfinished. It also shows that
    // building does not wait for them, since release() comes later on this same thread.
    detections.open = false;
    detections.hypervisor.hypervisorType = virtualization::hypervisor::HYPERVISOR_TYPE_KVM;
    // Type 0 is chosen on purpose: the field must be absent while the detection is pending and
    // present with value 0 afterwards, so the test needs has_cloudtype() and not just the value.
    detections.cloud.cloudType = 0;
    detections.paas.vendor = virtualization::paas::PAAS_VENDOR_HEROKU;
    OsiInfoModule module(groupData(10, {{8, "org.Main"}}), {}, detections.sources());
    auto agent = makeAgent();
    module.initialize(*agent);

    const topology::OsiInformation pending = buildMessage(module, *agent);
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(pending.osversion().value(), util::platform::getOsDistribution() + " (kernel " + names.release + ")");
    EXPECT_EQ(pending.ostype(), 2);
    EXPECT_EQ(pending.osarchitecture(), 1);
    // Follows from the scripted width of 64 and not from the machine the test runs on.
    EXPECT_EQ(pending.osbitness(), 2);
    EXPECT_EQ(pending.osid(), agent->getOsiId());
    EXPECT_FALSE(pending.has_cloudtype());
    EXPECT_FALSE(pending.has_hypervisortype());
    EXPECT_FALSE(pending.has_paastype());
    EXPECT_FALSE(pending.has_paasinfo());
    // Volatility is left out as well, because it depends on the PaaS result; once the detections
    // are done the field is present even when it is false.
    EXPECT_FALSE(pending.has_isvolatile());
    ASSERT_EQ(pending.processgroupinstances_size(), 1);
    const topology::ProcessGroupInstance& pgi = pending.processgroupinstances(0);
    EXPECT_EQ(pgi.processgroupinstanceid(), agent->getProcessGroupInstanceId());
    // Group type 10 with the agent's technology index left at 0 gives process type 28.
    EXPECT_EQ(pgi.processgrouptype(), 28);
    EXPECT_EQ(pgi.processgroupname().value(), "orders");
    EXPECT_EQ(pgi.processgroupnodename().value(), "node-1");
    EXPECT_EQ(pgi.javamainclass().value(), "org.Main");
    EXPECT_EQ(pgi.javamainclass().ccsid(), 1209u);

    // The interfaces as `ip -j addr` lists them (those the OS facade reports).
    std::string reported;
    // The names become the script's arguments, each with a leading space, so the listing below
    // covers exactly the interfaces in the message. An empty list would make the comparison pass
    // without testing anything, hence the assertion after the loop.
    for (const topology::OsiNetworkIfc& ifc : pending.networkinterface()) reported += " " + ifc.name().value();
    ASSERT_FALSE(reported.empty());
    // Prints name, MAC and address count per interface, sorted by name, so the message must be in
    // that order too. A MAC of zeros is turned into an empty text: 00:00:00:00:00:00 loses its
    // colons and then its zeros. A loopback interface with two addresses prints as "lo", two
    // spaces and "2".
    const std::string listing = testsupport::runShell(
                                    "ip -j addr | python3 -c 'import json,sys\n"
                                    "for i in sorted(json.load(sys.stdin), key=lambda i: i[\"ifname\"]):\n"
                                    "  if i[\"ifname\"] not in sys.argv[1:]: continue\n"
                                    "  mac = i.get(\"address\", \"\")\n"
                                    "  mac = \"\" if mac.replace(\":\", \"\").strip(\"0\") == \"\" else mac\n"
                                    "  print(i[\"ifname\"], mac, len(i.get(\"addr_info\", [])))'" +
                                    reported)
                                    .output;
    std::string described;
    for (const topology::OsiNetworkIfc& ifc : pending.networkinterface()) {
        std::string mac;
        // The unsigned type matters: a byte such as 0xfe held in a signed char would be widened to
        // a negative int and print more than two digits.
        for (unsigned char byte : ifc.macaddress().value()) {
            // Room for a colon, two hex digits and the terminating null.
            char part[4];
            std::snprintf(part, sizeof part, mac.empty() ? "%02x" : ":%02x", byte);
            mac += part;
        }
        described += ifc.name().value() + " " + mac + " " + std::to_string(ifc.ipaddresses_size()) + "\n";
        // The id combines the host id with a hash of the name, so equal names on different hosts
        // get different ids.
        EXPECT_EQ(ifc.networkifcid(), agent->getOsiId() ^ agenttest::md5Fold(ifc.name().value()));
        EXPECT_FALSE(ifc.has_speed());
    }
    EXPECT_EQ(described, listing);

    detections.release();
    awaitDetections(module);
    // The same module and agent build again, so the difference from the first message comes from
    // the detections having finished.
    const topology::OsiInformation done = buildMessage(module, *agent);
    EXPECT_TRUE(done.has_cloudtype());
    EXPECT_EQ(done.cloudtype(), 0);
    EXPECT_EQ(done.hypervisortype(), 5);
    EXPECT_EQ(done.paastype(), 4);
    EXPECT_EQ(done.paasinfo().type(), 4);
    // The platform details go into the process group instance as well as into the host part of the
    // message.
    EXPECT_TRUE(done.processgroupinstances(0).has_paasinfo());
    agent->shutdown(false);
}

TEST_F(OsiInfoModuleTest, volatilityAndPlatformFieldsFollowTheSettingAndThePaasResult) {
    virtualization::paas::azure::AppServiceData site;
    site.hostName = "orders.azurewebsites.net";
    site.siteName = "orders";
    site.sku = virtualization::paas::azure::SKU_UNKNOWN;
    // Copied before the region is set, so the two sites differ in the region alone, and that alone
    // decides whether the website info appears.
    virtualization::paas::azure::AppServiceData regional = site;
    regional.regionName = "West Europe";
    // The volatileprocessgroup setting beats the detected flags for host and process: "false"
    // turns two true flags into 0 and 0, and "true" turns two false ones into 1 and 1. Without it
    // the flags pass through separately, so Kubernetes with host false and process true gives 0
    // and 1. A memory limit of 512 is enough for a paasInfo even with no vendor.
    const struct {
        const char* name;
        const char* volatileOption;  // null: not set
        virtualization::paas::PaasVendor vendor;
        std::uint64_t memoryLimit;
        bool volatileHost;
        bool volatileProcess;
        std::optional<virtualization::paas::azure::AppServiceData> appService;
        // Expected.
        int osiVolatile;  // -1 unset
        int pgiVolatile;
        bool paasInfo;
        bool azureWebsiteInfo;
    } cases[] = {
        {"set to false overrides an Azure site", "false", virtualization::paas::PAAS_VENDOR_AZURE_WEBSITES, 0, true,
         true, regional, 0, 0, true, true},
        {"Azure site without region", nullptr, virtualization::paas::PAAS_VENDOR_AZURE_WEBSITES, 0, true, true, site, 1,
         1, true, false},
        {"no vendor but a memory limit",
         nullptr,
         virtualization::paas::PAAS_VENDOR_UNKNOWN,
         512,
         false,
         false,
         {},
         0,
         0,
         true,
         false},
        {"Kubernetes", nullptr, virtualization::paas::PAAS_VENDOR_KUBERNETES, 0, false, true, {}, 0, 1, true, false},
        {"nothing", nullptr, virtualization::paas::PAAS_VENDOR_UNKNOWN, 0, false, false, {}, 0, 0, false, false},
        {"set to true without a platform",
         "true",
         virtualization::paas::PAAS_VENDOR_UNKNOWN,
         0,
         false,
         false,
         {},
         1,
         1,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detections detections;
        detections.paas.vendor = c.vendor;
        detections.paas.memoryLimitMB = c.memoryLimit;
        detections.paas.isVolatileHost = c.volatileHost;
        detections.paas.isVolatileProcessGroupInstance = c.volatileProcess;
        detections.paas.appService = c.appService;
        OsiInfoModule module(groupData(10, {}), {}, detections.sources());
        agent::OptionProperties options;
        // Left out entirely when null, because an unset option lets the detected flags through
        // whereas "false" overrides them.
        if (c.volatileOption != nullptr) options["volatileprocessgroup"] = c.volatileOption;
        auto agent = makeAgent("3600000", options);
        module.initialize(*agent);
        awaitDetections(module);
        const topology::OsiInformation message = buildMessage(module, *agent);
        const topology::ProcessGroupInstance& pgi = message.processgroupinstances(0);
        EXPECT_TRUE(message.has_isvolatile());
        EXPECT_EQ(message.isvolatile(), c.osiVolatile == 1);
        EXPECT_EQ(pgi.isvolatile(), c.pgiVolatile == 1);
        EXPECT_EQ(message.has_paasinfo(), c.paasInfo);
        // Reading an absent submessage yields protobuf's default instance, so this holds without a
        // check for paasinfo first; the memory limit below reads as 0 in the same way.
        EXPECT_EQ(message.paasinfo().has_azurewebsiteinfo(), c.azureWebsiteInfo);
        EXPECT_EQ(message.has_paastype(), c.vendor != 0);
        // Depends on the vendor and not on the memory limit: the row with 512 and no vendor has
        // platform info for the host but none for the process group instance.
        EXPECT_EQ(pgi.has_paasinfo(), c.vendor != 0);
        EXPECT_EQ(message.has_paasmemorylimit(), c.memoryLimit != 0);
        EXPECT_EQ(message.paasinfo().memorylimit(), c.memoryLimit);
        // Host and site name are expected for both Azure rows, including the one without a region.
        if (c.vendor == virtualization::paas::PAAS_VENDOR_AZURE_WEBSITES) {
            EXPECT_EQ(pgi.paasinfo().azureinfo().hostname().value(), "orders.azurewebsites.net");
            EXPECT_EQ(pgi.paasinfo().azureinfo().sitename().value(), "orders");
        }
        if (c.azureWebsiteInfo) {
            EXPECT_EQ(message.paasinfo().azurewebsiteinfo().regionnamestring().value(), "West Europe");
        }
        agent->shutdown(false);
    }
}

TEST_F(OsiInfoModuleTest, anIncompleteEc2ResultIsDetectedAgainAfterEveryBuildACompleteOneNever) {
    for (bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "complete" : "incomplete");
        Detections detections;
        // The type is reported even while the EC2 details are incomplete; what waits for a
        // complete result is the AWS info.
        detections.cloud.cloudType = virtualization::cloud::CLOUD_TYPE_EC2;
        detections.cloud.ec2.emplace();
        detections.cloud.ec2->complete = complete;
        detections.cloud.ec2->instanceId = "i-0abc";
        OsiInfoModule module(groupData(10, {}), {}, detections.sources());
        auto agent = makeAgent();
        module.initialize(*agent);
        for (int build = 1; build <= 3; ++build) {
            // A build during a running detection would leave the cloud type out, so the previous
            // run has to end first.
            awaitDetections(module);
            const topology::OsiInformation message = buildMessage(module, *agent);
            EXPECT_EQ(message.cloudtype(), 1);
            EXPECT_EQ(message.has_awsinfo(), complete);
            awaitDetections(module);
            // One run comes from initialize(). An incomplete result adds one per build, so the
            // count is 2, 3 and 4 after the three builds, while a complete one stays at 1. The
            // wait just before lets the repeated run finish before it is counted.
            EXPECT_EQ(detections.cloudRuns.load(), complete ? 1 : 1 + build);
        }
        agent->shutdown(false);
    }
}

TEST_F(OsiInfoModuleTest, failedDetectionsAndBadAddressesAreLoggedOnceAndLeftOut) {
    Detections detections;
    detections.paasThrows = true;
    detections.cloud.cloudType = virtualization::cloud::CLOUD_TYPE_GOOGLE_COMPUTE_ENGINE;
    detections.cloud.gce.emplace();
    detections.cloud.gce->id = "4711";
    // Two usable addresses and two bad ones, mixed, so the test sees that a bad entry is skipped
    // without losing those after it.
    detections.cloud.gce->ipAddresses = {"10.0.0.2", "not-an-address", "fe80::1", "also-bad"};
    OsiInfoModule module(groupData(10, {}), {}, detections.sources());
    auto agent = makeAgent();
    agenttest::ConsoleCapture console(*agent->getLog());
    module.initialize(*agent);
    // A detection that throws still counts as done, otherwise this wait would run into its
    // deadline.
    awaitDetections(module);
    // Builds twice from the same results, so that a message logged per build would show up twice
    // in the counts below.
    for (int build = 0; build < 2; ++build) {
        const topology::OsiInformation message = buildMessage(module, *agent);
        EXPECT_FALSE(message.has_paastype());
        EXPECT_EQ(message.cloudtype(), 5);
        ASSERT_EQ(message.gceinfo().ipaddresses_size(), 2);
        EXPECT_EQ(message.gceinfo().ipaddresses(0).value(), std::string("\x0a\x00\x00\x02", 4));
        EXPECT_EQ(message.gceinfo().ipaddresses(1).value().size(), 16u);
        EXPECT_EQ(message.gceinfo().instanceidstring().value(), "4711");
    }
    const std::string text = console.text();
    auto count = [&text](const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("PaaS vendor detection failed: metadata unreadable"), 1u) << text;
    // Two bad addresses over two builds would make four messages; a single one is allowed.
    EXPECT_EQ(count("neither IPv4 nor IPv6"), 1u) << text;
    agent->shutdown(false);
}

TEST_F(OsiInfoModuleTest, aReportedLambdaArnReplacesTheAwsInfoAnInvalidOneIsAWarning) {
    Detections detections;
    OsiInfoModule module(groupData(10, {}), {}, detections.sources());
    auto agent = makeAgent();
    agenttest::ConsoleCapture console(*agent->getLog());
    module.initialize(*agent);
    // Set through a free function and not on the module, and looked at when building: two builds
    // of the same module give different results as the string changes.
    virtualization::setReportedPlatformString("arn:aws:lambda:eu-west-1:123456789012:function:orders:live");
    const topology::OsiInformation lambda = buildMessage(module, *agent);
    virtualization::setReportedPlatformString("arn:aws:s3:::bucket");
    const topology::OsiInformation other = buildMessage(module, *agent);
    virtualization::setReportedPlatformString("");
    // The id is put together from parts of the ARN: function name "orders", region "eu-west-1", an
    // underscore and the account number. Nothing separates name and region, and the trailing
    // "live" is not part of it.
    EXPECT_EQ(lambda.awsinfo().instanceidstring().value(), "orderseu-west-1_123456789012");
    EXPECT_EQ(lambda.awsinfo().instanceid(), agenttest::md5Fold("orderseu-west-1_123456789012"));
    // The invalid ARN leaves the AWS info out; the value from the build before is not carried
    // over.
    EXPECT_FALSE(other.has_awsinfo());
    EXPECT_NE(console.text().find("Non valid AWS Lambda ARN: \"arn:aws:s3:::bucket\""), std::string::npos);
    agent->shutdown(false);
}

TEST_F(OsiInfoModuleTest, withoutClusterTimeNothingIsBuiltAndDestroyingTheModuleWaitsForItsDetections) {
    auto detections = std::make_shared<Detections>();
    // Keeps the detections running until the releaser thread lets them go, so the destructor has
    // something to wait for.
    detections->open = false;
    auto agent = std::make_unique<TechnologyAgent>("http://127.0.0.1:9");
    agent->options["loglevelcon"] = "none";
    // The result is ignored because there is no server to answer; the agent still has the log and
    // dispatcher used below, and the next line checks the state that matters.
    static_cast<void>(agent->initialize());
    ASSERT_FALSE(agent->hasClusterTime());
    agenttest::ConsoleCapture console(*agent->getLog());
    std::atomic<bool> destroyed{false};
    {
        auto module = std::make_unique<OsiInfoModule>(groupData(10, {}), agent::CustomPropertiesGenerator(),
                                                      detections->sources());
        module->initialize(*agent);
        // Null tells the caller that there is no message to send or to free.
        EXPECT_EQ(module->sendOsiInformation(agent->getDispatcher()->getMessageAllocator()), nullptr);
        EXPECT_NE(console.text().find(
                      "sendOsiInformation: Cluster time not yet available. Discarding OsiInformation message..."),
                  std::string::npos);
        agent->shutdown(false);
        std::atomic<pid_t> destroyingThread{0};
        // Has to be a second thread, because the test thread is stuck in the module's destructor
        // until the detections are released. It first waits until that thread sleeps, then checks
        // that destruction has not finished. Both are EXPECT checks, so release() follows even if
        // they fail and the test does not hang on them.
        std::thread releaser([&] {
            // The destroying thread blocks on the held detections.
            EXPECT_TRUE(testsupport::awaitAsleep(destroyingThread));
            EXPECT_FALSE(destroyed.load());
            detections->release();
        });
        // Published right before the destructor is entered, so the sleep the releaser sees is the
        // one inside it.
        destroyingThread = testsupport::currentThreadId();
        module.reset();
        destroyed = true;
        // The thread uses local variables by reference, so it must end before they go out of
        // scope.
        releaser.join();
    }
    EXPECT_TRUE(detections->open);
}

}  // namespace
