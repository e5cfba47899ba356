/*
 * Runs the aggregation pass over whole traces and checks what became of each call. A trace is
 * built by opening levels and adding calls, then runPass collects its nodes and hands them to
 * AggregationTask. The outcome is read from marks on the nodes: a call is either merged into an
 * earlier one or is the root of an aggregation, open or closed. Tests that change flags call
 * reloadConfiguration before they add calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTrace.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/AggregationTask.h"
#include "correlation/detail/NodeProcessingState.h"

namespace {

using namespace correlationtest;
using correlation::AggregationTask;
using correlation::NodeProcessingState;

const Call SELECT = {0, 6, "select * from orders", false};
// Same statement as SELECT, differing only in that the call fails, so the two can share an
// aggregation when failures do not close it.
const Call FAILING_SELECT = {0, 6, "select * from orders", true};

// Runs the aggregating pass over the trace's nodes as the sender collects them.
void runPass(DbTrace& trace) {
    // The state must be initialised before collectNodes, which receives it, and the same state
    // then goes to the task. State and task are new on each call, so what carries over to a second
    // pass lies in the trace and its engine.
    NodeProcessingState state;
    NodeProcessingState::init(state, trace.e, *trace.path, false);
    std::vector<Node*> nodes;
    trace.path->collectNodes(trace.e, nodes, state);
    AggregationTask task;
    EXPECT_TRUE(task.run(trace.e, *trace.path, nodes, state));
}

bool isMerged(const Node* node) { return (node->getStateMarks() & Node::STATE_DONE) != 0; }
// Open and closed both require the root mark. A merged node is neither, so a false answer from one
// does not imply the other.
bool isOpenAggregation(const Node* node) {
    return (node->getStateMarks() & Node::STATE_AGGREGATION_ROOT) != 0 &&
           (node->getCallMarks() & Node::CALL_FINAL) == 0;
}
bool isClosedAggregation(const Node* node) {
    return (node->getStateMarks() & Node::STATE_AGGREGATION_ROOT) != 0 &&
           (node->getCallMarks() & Node::CALL_FINAL) != 0;
}

// The first call becomes the root and holds the totals of all three; the other two are only marked
// as done.
TEST(AggregationTask, equalCallsAtOneDepthMergeAndTheEndClosesThem) {
    DbTrace trace;
    const correlation::SerialNo outer = trace.open();
    const correlation::SerialNo inner = trace.open();
    Node* first = trace.call(SELECT);
    Node* second = trace.call(SELECT);
    Node* third = trace.call(SELECT);
    trace.close(inner);
    trace.close(outer);
    trace.end();
    // Guards the setup: the calls must lie below both opened levels for the test to mean anything.
    ASSERT_EQ(3, first->getDepth());
    runPass(trace);
    EXPECT_TRUE(isClosedAggregation(first));
    EXPECT_TRUE(isMerged(second));
    EXPECT_TRUE(isMerged(third));
    ASSERT_NE(nullptr, first->getAggregationStatistics());
    EXPECT_EQ(3, first->getAggregationStatistics()->execution.execCount);
}

TEST(AggregationTask, leavingADepthLinkNodesAndFailedStatementsCloseTheAggregations) {
    // Depths 3, 2, 3: coming back to depth 2 empties depth 3.
    {
        DbTrace trace;
        const correlation::SerialNo outer = trace.open();
        const correlation::SerialNo inner = trace.open();
        Node* first = trace.call(SELECT);
        trace.close(inner);
        Node* shallow = trace.call(SELECT);
        const correlation::SerialNo again = trace.open();
        Node* third = trace.call(SELECT);
        trace.close(again);
        trace.close(outer);
        trace.end();
        ASSERT_EQ(2, shallow->getDepth());
        ASSERT_EQ(3, third->getDepth());
        runPass(trace);
        EXPECT_TRUE(isClosedAggregation(first));
        EXPECT_TRUE(isClosedAggregation(shallow));
        EXPECT_TRUE(isClosedAggregation(third)) << "a new aggregation, not the first one's";
        // The count of 1 shows that the third call was not added to the first, although text and
        // depth are equal.
        EXPECT_EQ(1, first->getAggregationStatistics()->execution.execCount);
    }
    // A link node between two equal calls.
    {
        DbTrace trace;
        Node* first = trace.call(SELECT);
        trace.link();
        Node* second = trace.call(SELECT);
        trace.end();
        runPass(trace);
        EXPECT_TRUE(isClosedAggregation(first));
        EXPECT_TRUE(isClosedAggregation(second));
    }
    // A failed statement closes its depth only with the setting.
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        DbTrace trace;
        // The flag is set before the reload, which brings the change into effect for the calls
        // that follow.
        trace.flags.setBoolFlag("debugEnableStopDbAggregationByExceptionOccurrenceNative", stop, false, 0);
        trace.e.reloadConfiguration();
        Node* first = trace.call(SELECT);
        Node* failed = trace.call(FAILING_SELECT);
        Node* after = trace.call(SELECT);
        trace.end();
        runPass(trace);
        EXPECT_TRUE(isClosedAggregation(first));
        // Without the setting the failed call is merged and is therefore no root. With it, the
        // failed call does not join the first aggregation but forms one of its own.
        EXPECT_EQ(stop, isClosedAggregation(failed));
        EXPECT_EQ(stop, isClosedAggregation(after)) << "after the failure a new aggregation starts";
        // With the setting each of the three calls stands alone; without it the first one counts
        // all three, including the failure.
        EXPECT_EQ(stop ? 1 : 3, first->getAggregationStatistics()->execution.execCount);
    }
}

// The trace is not ended before the pass, so closing the aggregation depends on the serialisation
// setting alone.
TEST(AggregationTask, aRunningSubPathKeepsItsAggregationsOpenUnlessSerialisationStopsThem) {
    for (bool stopBySerialization : {false, true}) {
        SCOPED_TRACE(stopBySerialization);
        DbTrace trace;
        trace.flags.setBoolFlag("debugEnableStopAggregationBySerializationNative", stopBySerialization, false, 0);
        trace.flags.setBoolFlag("debugLogAttachmentCreationNative", true, false, 0);
        trace.e.reloadConfiguration();
        Node* first = trace.call(SELECT);
        Node* second = trace.call(SELECT);
        // The last argument leaves this call without a return, which keeps it out of the
        // aggregation of its two equals.
        Node* running = trace.call(SELECT, 0, false);
        runPass(trace);
        EXPECT_TRUE(isMerged(second));
        EXPECT_FALSE(isMerged(running)) << "a call that has not returned is not aggregated";
        // Action 0 is the undecided state: the pass has not even rejected the node, so it can
        // still be decided later.
        EXPECT_EQ(0, running->getAggregationResult().action);
        EXPECT_EQ(stopBySerialization, isClosedAggregation(first));
        EXPECT_EQ(!stopBySerialization, isOpenAggregation(first));
        EXPECT_EQ(stopBySerialization ? 1u : 0u, trace.log.count("Aggregation finished but path not ended: "))
            << trace.log.joined();
        // Closes the call that was left running once the checks are done.
        trace.close(trace.next - 1);
    }
}

// Counts the overflow aggregations it closes.
class CountingRule : public correlation::AdkDbAggregationRule {
public:
    CountingRule() : AdkDbAggregationRule("ADK-DB", agent::AGENT_TYPE_UNKNOWN, 8, false, 0) {}
    // Counts, then runs the real conversion, so the node is changed just as without the counter.
    void aggregateAsOther(Correlation& engine, Node* node) override {
        ++asOther;
        AdkDbAggregationRule::aggregateAsOther(engine, node);
    }
    int asOther = 0;
};

TEST(AggregationTask, theOverflowAggregationIsMadeOtherOnceWhenItCloses) {
    DbTrace trace(EngineOptions(), false);
    CountingRule rule;
    ASSERT_TRUE(trace.e.registerAggregationRule(&rule));
    // With a limit of 1 the first statement takes the only regular aggregation, the second starts
    // the overflow and the third joins it. The second call is therefore the node to look at.
    trace.flags.setIntFlag("maximumAggregationsPerNodeSequence", 1, false);
    trace.e.reloadConfiguration();
    trace.call({0, 6, "select a from t", false});
    Node* overflow = trace.call({0, 6, "select b from t", false});
    trace.call({0, 6, "select c from t", false});
    runPass(trace);
    // The second pass meets the same nodes again. The overflow aggregation is already closed, so
    // it must not be converted a second time: the counter stays at 1.
    runPass(trace);
    EXPECT_TRUE(overflow->getAggregationResult().asOther);
    EXPECT_TRUE(isClosedAggregation(overflow));
    EXPECT_EQ(1, rule.asOther);
}

TEST(AggregationTask, inClassicModeOnlyAggregationAttachmentsMakeAClosedNodeAnAggregate) {
    // Attachments 80 and 5 turn the closed node into an aggregate; with 82 it is closed as well
    // but stays a method node.
    const struct {
        correlation::ATTACHMENT_ID id;
        Node::Type type;
    } cases[] = {{82, Node::Method}, {80, Node::Aggregated}, {5, Node::Aggregated}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EngineOptions options;
        options.classicMode = true;
        DbTrace trace(options, false);
        Node* node = trace.node([&](correlation::SerialNo serial) { trace.attach(serial, c.id); });
        trace.end();
        // The root mark is set by hand, so finishLevels can be tested without running a whole pass
        // first.
        node->setStateMarks(Node::STATE_AGGREGATION_ROOT);
        NodeProcessingState state;
        NodeProcessingState::init(state, trace.e, *trace.path, false);
        std::vector<Node*> nodes{node};
        ASSERT_NE(nullptr, trace.path->getAggregator(trace.e));
        AggregationTask().finishLevels(trace.e, *trace.path, 0, nodes, state);
        EXPECT_TRUE(isClosedAggregation(node));
        EXPECT_EQ(c.type, node->getType());
    }
}

}  // namespace
