/*
 * Checks how a state handler turns a state file and direct calls into a state number, callbacks
 * and log lines. The fixture owns the log, the state and the file path that a handler works on, so
 * a test changes the file or calls the handler and then reads the outcome from those shared
 * members. Callbacks add up over a whole test and are compared as a sequence. The last test leaves
 * the handler out and sets the flags on two state classes directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/AgentStateHandler.h"
#include "agent/DefaultAgentState.h"
#include "agent/multiprocess/SharedAgentState.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using agent::AgentStateHandler;
using agent::IAgentState;

class AgentStateTest : public ::testing::Test {
protected:
    // path_ is computed from directory_, which works because directory_ is declared, and so
    // constructed, before it.
    AgentStateTest() : directory_("kestrova-agent-state"), path_(directory_.at("agent.state")) {}

    // The callback captures this and the handler gets pointers to members, so a handler must not
    // outlive the fixture; the tests keep theirs in local variables.
    std::unique_ptr<AgentStateHandler> handler(bool checkStateFile = true) {
        return std::make_unique<AgentStateHandler>(
            &log_, &state_, [this](bool active) { callbacks_.push_back(active); }, path_, checkStateFile);
    }

    testsupport::RecordingLog log_;
    testsupport::ScratchDirectory directory_;
    std::string path_;
    agent::DefaultAgentState state_;
    std::vector<bool> callbacks_;
};

TEST_F(AgentStateTest, theStateFileDecidesBetweenRunningDisabledAndUninstalled) {
    struct Case {
        const char* content;  // null: no file
        std::int32_t state;
        bool unreadable;
    };
    // Content that begins with RUNNING counts as running, whatever follows. Wrong case, a shorter
    // word or an empty file gives 1, and the missing file alone makes readStateFile return true,
    // with state 3.
    const Case cases[] = {{"RUNNING", 0, false},   {"RUNNING\n", 0, false}, {"RUNNINGwhatever", 0, false},
                          {"running", 1, false},   {"RUN", 1, false},       {"", 1, false},
                          {"STOPPED\n", 1, false}, {nullptr, 3, true}};
    for (const Case& entry : cases) {
        agent::DefaultAgentState state;
        // The file of the previous row has to go, or the null row would read "STOPPED" instead of
        // finding nothing.
        std::remove(path_.c_str());
        if (entry.content != nullptr) testsupport::writeFile(path_, entry.content);
        AgentStateHandler handler(&log_, &state, AgentStateHandler::StateChangedCallback(), path_, true);
        EXPECT_EQ(handler.readStateFile(), entry.unreadable) << (entry.content ? entry.content : "(missing)");
        EXPECT_EQ(state.getState(), entry.state) << (entry.content ? entry.content : "(missing)");
    }
    // A large file is read only as far as it matters.
    testsupport::writeFile(path_, "DISABLED" + std::string(4 << 20, 'x'));
    auto stateHandler = handler();
    EXPECT_FALSE(stateHandler->readStateFile());
    EXPECT_EQ(state_.getState(), IAgentState::INACTIVE);
    // The file holds over 4 MiB, so a log below 8192 characters shows that its content was not
    // quoted in full.
    EXPECT_LT(log_.joined().size(), 8192u);
}

TEST_F(AgentStateTest, unInstallationIsLoggedOnceAndReInstallationRestoresTheState) {
    auto stateHandler = handler();
    EXPECT_TRUE(stateHandler->readStateFile());
    EXPECT_TRUE(stateHandler->readStateFile());
    EXPECT_EQ(state_.getState(), IAgentState::UNINSTALLED);
    EXPECT_EQ(log_.count("Agent considered as un-installed because state file could not be read"), 1u);
    // The callback runs on both failed reads, although the log line comes once.
    EXPECT_EQ(callbacks_, (std::vector<bool>{false, false}));

    testsupport::writeFile(path_, "RUNNING\n");
    EXPECT_FALSE(stateHandler->readStateFile());
    EXPECT_EQ(state_.getState(), IAgentState::ACTIVE);
    EXPECT_TRUE(log_.contains("Agent considered as re-installed. Successfully read state file: " + path_));

    testsupport::writeFile(path_, "DISABLED");
    EXPECT_FALSE(stateHandler->readStateFile());
    EXPECT_TRUE(log_.contains("Agent state DISABLED has changed to true. Current agent.state: DISABLED"));
    EXPECT_EQ(callbacks_.back(), false);
}

TEST_F(AgentStateTest, activationIsRefusedOnlyWhileDeactivated) {
    auto stateHandler = handler();
    stateHandler->setActive(false);
    EXPECT_EQ(state_.getState(), IAgentState::INACTIVE);
    EXPECT_TRUE(log_.contains("4:============================== Agent inactivated"));
    stateHandler->setDeactivated(true);
    EXPECT_EQ(state_.getState(), IAgentState::DEACTIVATED);
    log_.clear();
    stateHandler->setDeactivated(true);
    EXPECT_TRUE(log_.empty());
    stateHandler->setActive(true);
    EXPECT_TRUE(log_.contains("5:Trying to set active state of a currently deactivated agent. Ignored."));
    EXPECT_FALSE(state_.isActive());

    stateHandler->setDeactivated(false);
    EXPECT_TRUE(log_.contains("Agent deactivation was reset"));
    EXPECT_EQ(state_.getState(), IAgentState::INACTIVE);
    // Un-installed does not block activation.
    state_.setUninstalled(true);
    stateHandler->setActive(true);
    // The active flag and the state number part here: isActive is true while getState still gives
    // UNINSTALLED, which takes precedence.
    EXPECT_TRUE(state_.isActive());
    EXPECT_EQ(state_.getState(), IAgentState::UNINSTALLED);
    // Six calls on the handler leave four entries. Had the refused activation been reported as
    // true, a true would stand before the last place.
    EXPECT_EQ(callbacks_, (std::vector<bool>{false, false, false, true}));
}

TEST_F(AgentStateTest, withoutTheCheckTheStateFileIsNeverRead) {
    auto stateHandler = handler(false);
    EXPECT_FALSE(stateHandler->readStateFile());
    EXPECT_EQ(state_.getState(), IAgentState::ACTIVE);
    EXPECT_TRUE(log_.empty());
}

TEST_F(AgentStateTest, theStateNumberTakesTheFirstMatchingFlag) {
    struct Case {
        bool active, deactivated, uninstalled, disabled;
        std::int32_t state;
    };
    // Uninstalled wins over deactivated, and deactivated over disabled or inactive: row four has
    // deactivated and disabled set and gives 2, while the last row has uninstalled set as well and
    // gives 3.
    const Case cases[] = {{true, false, false, false, 0},
                          {false, false, false, false, 1},
                          {true, false, false, true, 1},
                          {true, true, false, true, 2},
                          {false, true, true, true, 3}};
    agent::multiprocess::SharedAgentState shared;
    // Both implementations go through the same rows. A row sets the four flags, so nothing carries
    // over from the row before.
    for (IAgentState* state : {static_cast<IAgentState*>(&state_), static_cast<IAgentState*>(&shared)}) {
        EXPECT_EQ(state->getState(), 0);
        for (const Case& entry : cases) {
            state->setActive(entry.active);
            state->setDeactivated(entry.deactivated);
            state->setUninstalled(entry.uninstalled);
            state->setDisabled(entry.disabled);
            EXPECT_EQ(state->getState(), entry.state);
        }
    }
}

}  // namespace
