/*
 * Checks when the nodes of a traced path are freed and how many of them the engine keeps for
 * reuse. A finished path loses its whole content at once, though not while another thread has
 * access; a running path loses just its settled, unpinned nodes. Two tests run the deletion task
 * directly, and the last lets a tracing thread and sendPaths work on one path together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DbTrace.h"
#include "SubPathMessageFixture.h"
#include "agent/communication/MessageAllocator.h"
#include "correlation/SendState.h"
#include "correlation/detail/DeletionTask.h"
#include "correlation/detail/NodeProcessingState.h"

namespace {

using namespace correlationtest;
using correlation::DeletionTask;
using correlation::NodeProcessingState;
using correlation::SubPath;

const Call DELETION_SELECT = {0, 6, "select * from orders", false};

// Access added by hand stands for another thread inside the path. The first run returns true yet
// frees nothing; the second, with the access gone, frees the root and the call.
TEST(DeletionTask, aFinishedPathInUseKeepsItsContentUntilTheOtherThreadLeaves) {
    DbTrace trace(EngineOptions(), false);
    trace.call(DELETION_SELECT);
    trace.end();
    NodeProcessingState state;
    NodeProcessingState::init(state, trace.e, *trace.path, false);
    ASSERT_TRUE(state.finished);
    std::vector<Node*> nodes;
    const uint32_t nodesBefore = trace.e.getNodeCount();
    ASSERT_EQ(2u, trace.path->getNodeCount());

    trace.path->addAccess(SubPath::EXCLUSIVE_ACCESS);
    trace.path->setLastOperation("methodEnter");
    EXPECT_TRUE(DeletionTask().run(trace.e, trace.path, nodes, state));
    EXPECT_EQ(1u, trace.log.count("DeletionTask: finished path "));
    EXPECT_TRUE(trace.log.contains("but used by other thread 'methodEnter'. Delay releasing content"));
    EXPECT_EQ(2u, trace.path->getNodeCount());
    EXPECT_EQ(nodesBefore, trace.e.getNodeCount());
    trace.path->removeAccess(SubPath::EXCLUSIVE_ACCESS);

    EXPECT_TRUE(DeletionTask().run(trace.e, trace.path, nodes, state));
    EXPECT_EQ(1u, trace.log.count("DeletionTask: finished path ")) << "once per run";
    EXPECT_EQ(0u, trace.path->getNodeCount());
    EXPECT_EQ(nodesBefore - 2, trace.e.getNodeCount());
    EXPECT_EQ(0u, trace.path->getAccessWord());
}

// Of 11 nodes, the root and ten calls, four are freed, which leaves 7. A freed node's slot in the
// vector becomes null, so code using the vector afterwards must expect gaps.
TEST(DeletionTask, ofARunningPathOnlyTheSettledUnpinnedNodesAreFreed) {
    DbTrace trace(EngineOptions(), false);
    std::vector<Node*> nodes;
    for (int i = 0; i < 10; ++i) nodes.push_back(trace.call(DELETION_SELECT));
    // Nodes 0, 3, 5 and 8 are settled; 9 is settled but pinned.
    for (int i : {0, 3, 5, 8, 9}) nodes[i]->setStateMarks(Node::STATE_DONE);
    nodes[9]->addUse();
    NodeProcessingState state;
    NodeProcessingState::init(state, trace.e, *trace.path, false);
    ASSERT_FALSE(state.finished);
    const uint32_t before = trace.e.getNodeCount();
    EXPECT_TRUE(DeletionTask().run(trace.e, trace.path, nodes, state));
    EXPECT_EQ(before - 4, trace.e.getNodeCount());
    EXPECT_EQ(7u, trace.path->getNodeCount()) << "the root and six calls";
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i == 0 || i == 3 || i == 5 || i == 8, nodes[i] == nullptr) << i;
    // The pin is given back before the destructor of trace ends and releases the path.
    nodes[9]->removeUse();
}

TEST(DeletionTask, theNodePoolKeepsAtMost16384ReleasedNodes) {
    Engine engine;
    std::vector<Node*> taken;
    // The inclusive bound takes one node more than the pool keeps, and releasing starts after the
    // last is taken, so the limit is really exceeded.
    for (uint32_t i = 0; i <= correlation::Correlation::MAXIMUM_KEPT_NODES; ++i)
        taken.push_back(engine.engine->takeNode());
    for (Node* node : taken) engine.engine->releaseNode(node);
    EXPECT_EQ(16384u, engine.engine->getKeptNodeCount());
    EXPECT_EQ(0u, engine.engine->getNodeCount());
}

// The tracing thread keeps entering database calls while the sender
// processes, writes and releases the running path.
TEST(DeletionTask, tracingWhileTheSenderProcessesThePathIsSafe) {
    DbTrace trace;
    agent::communication::MessageAllocator allocator(1 << 22);
    RecordingVisitor visitor(allocator);
    std::atomic<bool> stop{false};
    std::thread tracer([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            // Every third call uses another text, so the rule has two groups to fill during
            // sending.
            trace.call(i % 3 == 0 ? Call{0, 6, "select 1", false} : DELETION_SELECT);
            trace.now += 100 * MS;
        }
    });
    for (int i = 0; i < 200; ++i) {
        trace.e.sendPaths(allocator, visitor, correlation::SendState::UPDATING);
        std::this_thread::yield();
    }
    stop.store(true);
    // The tracer changes plain fields such as trace.now, which end reads too, so the thread must
    // be joined before end is called.
    tracer.join();
    trace.end();
    trace.e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    trace.e.sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    EXPECT_EQ(0u, trace.e.getNodeCount());
    EXPECT_FALSE(visitor.messages.empty());
}

}  // namespace
