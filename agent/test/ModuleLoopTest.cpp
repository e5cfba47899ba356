// The agent's module loop: every registered module is initialised and shut
// down in registration order; one module's exception is logged with its
// demangled type name and the others go on; WORKER processes never initialise.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingAgent.h"
#include "agent/ProcessType.h"
#include "agent/module/AgentModule.h"
#include "agent/module/Module.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace agenttest {
// A module in a named namespace.
class NamedModule : public agent::module::Module {
public:
    // Left empty because the tests use this class for its qualified name alone.
    void initialize(agent::Agent&) override {}
};
}  // namespace agenttest

namespace {

using agenttest::RecordingAgent;

// Each module writes what happened to it into one shared list.
class EventModule : public agent::module::Module {
public:
    // The list is kept by reference, so it must outlive the module.
    EventModule(std::vector<std::string>& events, const std::string& label, bool throwOnStart, bool throwOnStop)
        : events_(events), label_(label), throwOnStart_(throwOnStart), throwOnStop_(throwOnStop) {}
    void initialize(agent::Agent&) override {
        // The event is recorded before the throw, so a failing call still shows in the list.
        events_.push_back("initialize " + label_);
        if (throwOnStart_) throw std::runtime_error("cannot start " + label_);
    }
    void shutdown(agent::Agent&, bool forkedChild) override {
        // The prefix makes the flag visible in the list: "forked shutdown first" against "shutdown
        // first".
        events_.push_back(std::string(forkedChild ? "forked " : "") + "shutdown " + label_);
        if (throwOnStop_) throw std::runtime_error("cannot stop " + label_);
    }

private:
    std::vector<std::string>& events_;
    std::string label_;
    bool throwOnStart_;
    bool throwOnStop_;
};

// A type of its own, not just another label, because the log names a module by its dynamic type.
// The same holds for StopFailure.
class StartFailure : public EventModule {
public:
    explicit StartFailure(std::vector<std::string>& events) : EventModule(events, "first", true, false) {}
};
class StopFailure : public EventModule {
public:
    explicit StopFailure(std::vector<std::string>& events) : EventModule(events, "third", false, true) {}
};

// A module typed on the test agent.
class TypedModule : public agent::module::AgentModule<RecordingAgent> {
public:
    // Leaves a mark among the agent's hooks, which shows that the typed agent arrived here.
    void init(RecordingAgent& agent) override { agent.record("typed init"); }
};

class ModuleLoopTest : public ::testing::Test {
protected:
    ModuleLoopTest() : directory_("kestrova-module-loop") {
        server_.start();
        agent_ = std::make_unique<RecordingAgent>(server_.url());
        agent_->options["loglevelcon"] = "none";
        util::AgentLog* log = agent_->getLog();
        EXPECT_EQ(0, log->initFile(directory_.at("agent.log"), 1 << 20, false));
        log->setFileLevel(util::Log::LOG_INFO);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
        // The log file in use before initialize. The forked-child test never initialises the agent
        // and reads this one.
        logPath_ = log->getCurrentFilePath();
        // first throws in initialize, second is registered twice, third throws in shutdown.
        agent_->addModule(&startFailure_);
        // The same pointer is added twice on purpose: the agent does not merge duplicates, so this
        // module gets each call twice.
        agent_->addModule(&second_);
        agent_->addModule(&second_);
        agent_->addModule(&stopFailure_);
    }
    ~ModuleLoopTest() override {
        // The agent holds pointers to the modules, which are declared after it and would be
        // destroyed before it. Resetting it here ends it while they and the server still exist.
        agent_.reset();
        server_.stop();
    }

    // The log lines that contain the text.
    std::vector<std::string> logLines(const std::string& text) {
        std::vector<std::string> found;
        const std::string content = testsupport::readFile(logPath_);
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            // A last line without a newline still counts. Then start becomes size + 1 and the loop
            // ends; an empty file gives no lines.
            if (end == std::string::npos) end = content.size();
            const std::string line = content.substr(start, end - start);
            if (line.find(text) != std::string::npos) found.push_back(line);
            start = end + 1;
        }
        return found;
    }

    testsupport::ScratchDirectory directory_;
    testserver::TestServer server_;
    std::unique_ptr<RecordingAgent> agent_;
    std::string logPath_;
    // Declared before the three modules, which keep references to it, so it is built first and
    // destroyed last.
    std::vector<std::string> events_;
    StartFailure startFailure_{events_};
    EventModule second_{events_, "second", false, false};
    StopFailure stopFailure_{events_};
};

TEST_F(ModuleLoopTest, exceptionsAreLoggedOnceWithTheModulesNameAndTheOthersGoOn) {
    // initialize reports success even though the first module throws.
    ASSERT_TRUE(agent_->initialize());
    logPath_ = agent_->getLog()->getCurrentFilePath();  // the agent may have moved to its own file
    agent_->shutdown(false);
    // Shutdown runs in the order of registration, not in reverse, and includes the module whose
    // start failed.
    EXPECT_EQ(events_, (std::vector<std::string>{"initialize first", "initialize second", "initialize second",
                                                 "initialize third", "shutdown first", "shutdown second",
                                                 "shutdown second", "shutdown third"}));
    const std::vector<std::string> started =
        logLines("Exception initializing module (anonymous namespace)::StartFailure: cannot start first");
    // Exactly one line: a failed start is logged once, as severe, while the failed stop below is a
    // warning.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find("severe"), std::string::npos) << started[0];
    const std::vector<std::string> stopped =
        logLines("Exception shutting down module (anonymous namespace)::StopFailure: cannot stop third");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("warning"), std::string::npos) << stopped[0];
}

TEST_F(ModuleLoopTest, aWorkerInitialisesNoModuleAndShutsDownEvery) {
    // The type has to be set before initialize, which still returns true for a worker but calls no
    // module. The later shutdown reaches modules that were never initialised, so a module's
    // shutdown must cope with that.
    agent_->setProcessType(agent::WORKER);
    ASSERT_TRUE(agent_->initialize());
    agent_->shutdown(false);
    EXPECT_EQ(events_,
              (std::vector<std::string>{"shutdown first", "shutdown second", "shutdown second", "shutdown third"}));
}

TEST_F(ModuleLoopTest, aForkedChildsShutdownLogsNoModuleException) {
    agent_->shutdown(true);
    EXPECT_EQ(events_, (std::vector<std::string>{"forked shutdown first", "forked shutdown second",
                                                 "forked shutdown second", "forked shutdown third"}));
    // The third module still throws here, as its event is in the list. The text searched for is
    // the part of the message before the module's name, so an exception from any module would be
    // found.
    EXPECT_TRUE(logLines("Exception shutting down module").empty());
}

TEST(ModuleTest, namesAreTheDemangledDynamicTypes) {
    std::vector<std::string> events;
    StartFailure anonymous(events);
    agenttest::NamedModule named;
    TypedModule typed;
    // The names are asked for through base pointers, so they must come from the object's real type
    // and not from the pointer's.
    const agent::module::Module* modules[] = {&anonymous, &named, &typed};
    EXPECT_EQ(modules[0]->getName(), "(anonymous namespace)::StartFailure");
    EXPECT_EQ(modules[1]->getName(), "agenttest::NamedModule");
    EXPECT_EQ(modules[2]->getName(), "(anonymous namespace)::TypedModule");
}

TEST(ModuleTest, aTypedModuleGetsItsAgentAndItsDefaultShutdownDoesNothing) {
    RecordingAgent agent;
    TypedModule typed;
    // Called through the base class, which takes a plain Agent; AgentModule turns that into the
    // init call with a RecordingAgent.
    agent::module::Module& module = typed;
    module.initialize(agent);
    module.shutdown(agent, false);
    const std::vector<std::string> hooks = agent.hooks();
    // Counts this one entry instead of comparing the whole list, so hooks recorded for other
    // reasons do not matter.
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "typed init"), 1);
}

}  // namespace
