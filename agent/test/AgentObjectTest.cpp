/*
 * Exercises the agent object without a server: what agents share across the process, how the
 * module list behaves, and what an agent reports before and after set-up. Most tests only
 * construct an agent, because much of its state exists from then on; those that need a log, a
 * state handler or a process type go on to setUp or initialize. Internal parts are reached through
 * getImplForTest. Some tests change state of the whole process, such as the Ordwin flag or
 * environment variables, and must set it back, since later agents in the same program read it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordingAgent.h"
#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/AgentStateHandler.h"
#include "agent/CurlGlobal.h"
#include "agent/IAgentState.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/ProcessType.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ClusterInfo.h"
#include "agent/impl/ServerSession.h"
#include "agent/module/FileUpload.h"
#include "protocols/messages/configuration.pb-c.h"
#include "technology/shared/Environment.h"
#include "util/AgentVersion.h"
#include "util/Environment.h"
#include "util/IllegalArgumentException.h"
#include "util/Properties.h"
#include "util/platform.h"

namespace {

using agenttest::RecordingAgent;

// Keeps the order of the agent's list, so that callers can compare the order of registration as
// well as the names.
std::vector<std::string> moduleNames(agent::Agent& agent) {
    std::vector<std::string> names;
    for (agent::module::Module* module : agent.getModules()) names.push_back(module->getName());
    return names;
}

TEST(AgentObjectTest, agentsShareLibcurlAndTheAgentListAndLeaveInAnyOrder) {
    agent::AgentSettings settings;
    settings.installForkHandlers = true;
    // Each round starts and ends with no agent. The second round therefore also shows that libcurl
    // and the list can be set up again after the last agent has taken them down.
    for (bool firstLeavesFirst : {true, false}) {
        EXPECT_EQ(agent::getLiveAgentCount(), 0u);
        EXPECT_FALSE(agent::isCurlGlobalInitialized());
        auto first = std::make_unique<RecordingAgent>("http://127.0.0.1:9", settings);
        EXPECT_TRUE(agent::isCurlGlobalInitialized());
        EXPECT_TRUE(agent::areForkHandlersInstalled());
        auto second = std::make_unique<RecordingAgent>("http://127.0.0.1:9", settings);
        EXPECT_EQ(agent::getLiveAgentCount(), 2u);
        (firstLeavesFirst ? first : second).reset();
        EXPECT_EQ(agent::getLiveAgentCount(), 1u);
        EXPECT_TRUE(agent::isCurlGlobalInitialized());
        // The fork handlers reach only the live agent.
        agent::atforkPrepare();
        RecordingAgent& left = firstLeavesFirst ? *second : *first;
        // The list must hold exactly one entry: a survivor that was registered twice, or called
        // for the departed agent too, would show the hook twice.
        EXPECT_EQ(left.hooks(), std::vector<std::string>{"onForkPrepare"});
        (firstLeavesFirst ? second : first).reset();
        EXPECT_EQ(agent::getLiveAgentCount(), 0u);
        EXPECT_FALSE(agent::isCurlGlobalInitialized());
        agent::atforkPrepare();  // no list: nothing to do
    }
}

TEST(AgentObjectTest, theBuiltInModulesAreRegisteredInOrder) {
    {
        RecordingAgent agent;
        EXPECT_EQ(moduleNames(agent),
                  (std::vector<std::string>{"agent::module::AgentSuspensionDetection", "agent::module::SelfMonitoring",
                                            "agent::module::FileUpload", "agent::module::SupportArchiveUpload",
                                            "agent::module::metrics::(anonymous namespace)::SelfMonitoringModule",
                                            "agent::module::SubAgentRegistry", "RecordingModule"}));
        EXPECT_EQ(agent.getFileUpload()->getName(), "agent::module::FileUpload");
    }
    // Must be set before the agent is constructed, because the module list is already filled when
    // the constructor returns.
    agent::setOrdwinModeFlag(true);
    {
        RecordingAgent agent;
        EXPECT_EQ(moduleNames(agent)[2], "agent::module::FileProvider");
        EXPECT_EQ(agent.getModules().size(), 7u);
    }
    // The flag outlives this test's agents; left on, it would change the modules of agents in
    // later tests.
    agent::setOrdwinModeFlag(false);
}

namespace {
// A named module whose lifecycle does nothing.
class IdleModule : public agent::module::Module {
public:
    explicit IdleModule(const std::string& name) : name_(name) {}
    std::string getName() const override { return name_; }
    void initialize(agent::Agent&) override {}

private:
    std::string name_;
};
}  // namespace

TEST(AgentObjectTest, addModuleRefusesNullAndLosesNothingUnderConcurrency) {
    RecordingAgent agent;
    EXPECT_THROW(agent.addModule(nullptr), util::IllegalArgumentException);
    const std::size_t before = agent.getModules().size();
    std::vector<std::unique_ptr<IdleModule>> modules;
    // All modules exist before the second thread starts, so both threads only read this vector
    // while they add to the agent.
    for (int i = 0; i < 2000; ++i) {
        modules.push_back(std::make_unique<IdleModule>("m" + std::to_string(i)));
    }
    std::thread other([&] {
        // This thread adds modules 0 to 999 while the main thread adds 1000 to 1999. An addition
        // lost to the race would leave the final count below before + 2000.
        for (int i = 0; i < 1000; ++i) agent.addModule(modules[i].get());
    });
    for (int i = 1000; i < 2000; ++i) agent.addModule(modules[i].get());
    other.join();
    EXPECT_EQ(agent.getModules().size(), before + 2000);
}

namespace {
// Counts its shutdowns; the first one waits at the gate until it opens.
class GatedModule : public agent::module::Module {
public:
    void initialize(agent::Agent&) override {}
    void shutdown(agent::Agent&, bool) override {
        // Tells the test that the shutdown has arrived here. A promise takes a value only once, so
        // the module is meant for a single shutdown.
        entered.set_value();
        opened.wait();
        ++shutdowns;
    }
    std::promise<void> entered;
    std::promise<void> gate;
    // Must stay below gate: members are initialised in the order of their declaration, and this
    // one takes its future from gate.
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> shutdowns{0};
};

class CountingModule : public agent::module::Module {
public:
    void initialize(agent::Agent&) override {}
    void shutdown(agent::Agent&, bool) override { ++shutdowns; }
    // Atomic because the thread that shuts the agent down writes it while another thread reads it.
    std::atomic<int> shutdowns{0};
};
}  // namespace

TEST(AgentObjectTest, aRemovedModuleLeavesTheOthersInOrderAndIsNotCalledOnceRemovalReturns) {
    RecordingAgent agent;
    const std::vector<agent::module::Module*> before = agent.getModules();
    IdleModule first("first"), twice("twice"), last("last");
    // The list accepts the same module twice, and the single removal below must take out both
    // entries without disturbing the order of the others.
    for (agent::module::Module* module : {&first, &twice, &twice, &last}) agent.addModule(module);
    agent.removeModule(&twice);
    std::vector<agent::module::Module*> expected = before;
    expected.push_back(&first);
    expected.push_back(&last);
    EXPECT_EQ(expected, agent.getModules());
    agent.removeModule(&twice);  // no longer listed: nothing changes
    EXPECT_EQ(expected, agent.getModules());

    // A removal during a shutdown waits until the shutdown is done with the list.
    GatedModule gated;
    CountingModule removed;
    agent.addModule(&gated);
    agent.addModule(&removed);
    std::thread stopping([&agent] { agent.shutdown(false); });
    // Waits until the shutdown is held inside the gated module, so that the removal starts while
    // the shutdown is still under way. The limit turns a shutdown that never gets there into a
    // failure instead of an endless wait.
    ASSERT_EQ(std::future_status::ready, gated.entered.get_future().wait_for(std::chrono::seconds(30)));
    std::atomic<int> seenAtRemoval{-1};
    std::thread removing([&] {
        agent.removeModule(&removed);
        // Read straight after removeModule returns, so a 1 here means that the module's shutdown
        // had already run by then.
        seenAtRemoval = removed.shutdowns.load();
    });
    // Nothing fixes whether the other thread has reached removeModule by now; the expected result
    // is the same either way. Without opening the gate neither thread could be joined.
    gated.gate.set_value();
    removing.join();
    stopping.join();
    EXPECT_EQ(1, seenAtRemoval.load()) << "the shutdown under way reached the module before it left";
    EXPECT_EQ(1, gated.shutdowns.load());
}

TEST(AgentObjectTest, overloadSwitchesAtQueueAndAllocatorFillLevels) {
    struct Case {
        double queuePercent;
        std::uint64_t used;
        bool overloaded;
    };
    // Both limits are inclusive, and one is enough: 80 percent of the queue, or half of the
    // allocator, here 500 of 1000. The first row, 79.9 and 499, stays just below both; the second
    // and third each reach only one.
    const Case cases[] = {
        {79.9, 499, false}, {80.0, 0, true}, {0.0, 500, true}, {79.9, 500, true}, {100.0, 1000, true}};
    for (const Case& entry : cases) {
        EXPECT_EQ(agent::Agent::isOverloaded(entry.queuePercent, entry.used, 1000), entry.overloaded)
            << entry.queuePercent << " " << entry.used;
    }
    RecordingAgent agent;
    EXPECT_FALSE(agent.isCommunicationOverloaded());  // no dispatcher yet
}

TEST(AgentObjectTest, identityAndDefaultsBeforeSetUp) {
    RecordingAgent agent;
    EXPECT_EQ(agent.getAgentId(), 0);
    // Minus one marks a process id that has not been determined yet; it is expected here because
    // setUp has not run.
    EXPECT_EQ(agent.getProcessId(), -1);
    EXPECT_EQ(agent.getTimeProvider(), nullptr);
    EXPECT_EQ(agent.getDispatcher(), nullptr);
    EXPECT_EQ(agent.getCodePage(), 0);
    EXPECT_EQ(agent.getStringCacheSize(), 5120u);
    EXPECT_EQ(agent.getClusterID(), 666);
    EXPECT_EQ(agent.getAnyServerID(), 0);
    EXPECT_FALSE(agent.hasClusterTime());
    EXPECT_TRUE(agent.isActive());
    EXPECT_EQ(agent.getAgentType(), agent::AGENT_TYPE_NODEJS);
    EXPECT_EQ(agent.getInjectionMode(), 2u);  // no injection library in a test program
    EXPECT_EQ(agent.getOsiId(), 0u);          // the process-group id was not asked for
    EXPECT_EQ(agent.getAgentSettings().configurationPartFlags, 0u);
    const util::Version version = agent.getAgentVersion();
    EXPECT_EQ(version.getMajor(), util::version::getMajor());
    EXPECT_EQ(version.getBuild(), 0);  // reported only in the classic-product mode
    agent.options["stringcachesize"] = "77";
    // Has the configuration read the option just set; the size then goes from the default of 5120
    // to 77.
    agent.getConfiguration();
    EXPECT_EQ(agent.getStringCacheSize(), 77u);

    agent::AgentSettings settings;
    settings.computeProcessGroupId = true;
    // Differs from the first agent in its type and in asking for the process-group id, hence
    // injection mode 0 instead of 2 and an id other than 0.
    RecordingAgent computed("http://127.0.0.1:9", settings, agent::AGENT_TYPE_PLUGIN);
    EXPECT_EQ(computed.getInjectionMode(), 0u);
    EXPECT_NE(computed.getOsiId(), 0u);
}

TEST(AgentObjectTest, theEnvironmentIsCreatedOnceAndDescribesTheProcess) {
    RecordingAgent agent;
    technology::shared::Environment* seen[2] = {nullptr, nullptr};
    // Both threads may be the first to ask, so creation itself is contested. Each writes its own
    // array element, and the join comes before the comparison, so the test adds no race of its
    // own.
    std::thread other([&] { seen[0] = &agent.getEnvironment(); });
    seen[1] = &agent.getEnvironment();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], &agent.getEnvironment());
    util::Properties* properties = agent.getEnvironment().getProperties();
    ASSERT_NE(properties, nullptr);
    char directory[4096];
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    EXPECT_STREQ(properties->getString("agent.environment.workingDirectory", ""), directory);
}

TEST(AgentObjectTest, hostIdPrecedence) {
    struct Case {
        const char* overrideHostName;
        const char* hostIdVariable;
        const char* vcapApplication;
        const char* instanceIndex;
        std::string expected;
    };
    const std::string hostName = util::platform::getHostName();
    // The rows go down the order of precedence: the option, QV_HOST_ID, the application name, then
    // the machine's host name. An instance index is appended to the application name, so "shop"
    // and "2" give "shop_2". An empty name or unreadable JSON falls through to the host name, and
    // the index is then ignored.
    const Case cases[] = {
        {"override", "from-variable", "{\"application_name\":\"shop\"}", "2", "override"},
        {nullptr, "from-variable", "{\"application_name\":\"shop\"}", "2", "from-variable"},
        {nullptr, nullptr, "{\"application_name\":\"shop\"}", "2", "shop_2"},
        {nullptr, nullptr, "{\"application_name\":\"shop\"}", nullptr, "shop"},
        {nullptr, nullptr, "{\"application_name\":\"\"}", "2", hostName},
        {nullptr, nullptr, "not json", "2", hostName},
        {nullptr, nullptr, nullptr, nullptr, hostName},
    };
    // Null removes the variable, so each row fully determines the three variables and nothing
    // carries over from the row before.
    auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            util::environment::setenv(name, value, 1);
        } else {
            util::environment::unsetenv(name);
        }
    };
    for (const Case& entry : cases) {
        set("QV_HOST_ID", entry.hostIdVariable);
        set("VCAP_APPLICATION", entry.vcapApplication);
        set("CF_INSTANCE_INDEX", entry.instanceIndex);
        RecordingAgent agent;
        if (entry.overrideHostName != nullptr) agent.options["overridehostname"] = entry.overrideHostName;
        EXPECT_EQ(agent.getHostId(), entry.expected);
    }
    set("QV_HOST_ID", nullptr);
    set("VCAP_APPLICATION", nullptr);
    set("CF_INSTANCE_INDEX", nullptr);
}

TEST(AgentObjectTest, theAgentStateEventCarriesActiveOnlyInStateZero) {
    RecordingAgent agent;
    agent.setUp();
    agent::communication::MessageAllocator allocator(1 << 16);
    agent::AgentStateHandler* handler = agent.getImplForTest().getAgentStateHandler();
    ASSERT_NE(handler, nullptr);
    // Builds a new event for the current state and frees it before returning, which is why the
    // allocator must be empty at the end of the test.
    auto eventActive = [&] {
        Protocols__Messages__Configuration__AgentState* event =
            agent.getImplForTest().getServerSession().createAgentStateEvent(allocator);
        // The field is optional in the message: an event that leaves it out counts as not active,
        // whatever the plain value holds.
        const bool active = event->has_active && event->active;
        agent::communication::MessageAllocator::freeUnpacked(&event->base);
        return active;
    };
    EXPECT_TRUE(eventActive());
    handler->setActive(false);
    EXPECT_FALSE(eventActive());
    // Made active again first, so that the false result below can come only from the deactivation.
    handler->setActive(true);
    handler->setDeactivated(true);
    EXPECT_EQ(agent.getAgentState(), agent::IAgentState::DEACTIVATED);
    EXPECT_FALSE(eventActive());
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(AgentObjectTest, allocateMessageBuildsTheShutdownMessageInTheAllocator) {
    RecordingAgent agent;
    agent::communication::MessageAllocator allocator(1 << 16);
    ProtobufCMessage* message = agent.allocateMessage(allocator);
    EXPECT_STREQ(message->descriptor->name, "protocols.messages.ShutdownMessage");
    EXPECT_GT(allocator.getUsedBytes(), 0u);
    agent::communication::MessageAllocator::freeUnpacked(message);
    // Takes everything but 16 bytes, too little for the shutdown message, to force the failure
    // below.
    void* filler = allocator.alloc(allocator.getCapacity() - allocator.getUsedBytes() - 16);
    ASSERT_NE(filler, nullptr);
    try {
        agent.allocateMessage(allocator);
        // Reached only if the call above did not throw; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no room, yet allocated";
    } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "out of message buffers");
    }
    allocator.free(filler);
    // With the filler returned, zero shows that the failed attempt left no partial message behind.
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(AgentObjectTest, listenerRegistriesKeepTheFirstEntryOfAKey) {
    RecordingAgent agent;
    auto& listeners = agent.getImplForTest().getClusterInfo().getClusterRuntimeInfoListeners();
    EXPECT_EQ(listeners.size(), 1u);  // the agent's own
    int calls = 0;
    // The agent's own listener already holds this key, so the insertion is refused and the new
    // function is not kept.
    EXPECT_FALSE(listeners.insert(&agent, [&](const std::vector<std::int32_t>&, std::int32_t) { ++calls; }));
    int key = 0;
    EXPECT_TRUE(listeners.insert(&key, [&](const std::vector<std::int32_t>& ids, std::int32_t cluster) {
        calls += static_cast<int>(ids.size()) + cluster;
    }));
    listeners.notify(std::vector<std::int32_t>{1, 2}, 10);
    // Two ids plus cluster 10 make 12. Had the refused function been stored, its increment would
    // give 13.
    EXPECT_EQ(calls, 12);
    EXPECT_TRUE(listeners.remove(&key));
    EXPECT_EQ(listeners.size(), 1u);
}

TEST(AgentObjectTest, aWorkerInitialisesWithoutCommunication) {
    RecordingAgent agent;
    // Has to come before initialize, which decides by the process type whether to set up
    // communication.
    agent.setProcessType(agent::WORKER);
    EXPECT_TRUE(agent.initialize());
    EXPECT_EQ(agent.getDispatcher(), nullptr);
    EXPECT_TRUE(agent.getImplForTest().isInitialized());
    // The complete list is compared, so an additional hook or a changed order during a worker's
    // start fails here.
    EXPECT_EQ(agent.hooks(),
              (std::vector<std::string>{"initialize", "setUp", "onConfigurationUpdated", "logAgentInfo"}));
    EXPECT_STREQ(agent::getProcessTypeName(agent::WORKER), "WORKER");
    // A number outside the known types yields a fixed text, not a null pointer.
    EXPECT_STREQ(agent::getProcessTypeName(7), "INVALID");
    // A worker's private state leaves its log and clocks to the process on
    // purpose; the test gives them back.
    agent.setProcessType(agent::DEFAULT);
}

}  // namespace
