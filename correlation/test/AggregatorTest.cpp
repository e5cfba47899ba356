/*
 * Tests the aggregation decisions node by node, without a trace. Nodes are built by hand with a
 * type, a method id, a depth and the relevance mark, then passed to an Aggregator whose engine
 * holds the registered rules. TestRule adds the method id to the key of the node's level, so equal
 * ids at one depth fall into one aggregation. Further tests cover registration, the method node
 * rule, and the low contributor rule, which is called directly without an aggregator.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CorrelationFixture.h"
#include "correlation/Node.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/aggregation/LowContributorAggregationRule.h"
#include "correlation/aggregation/MethodNodeAggregationRule.h"

namespace {

using correlation::AggregationResult;
using correlation::Aggregator;
using correlation::Node;

// A rule of a chosen type that takes every method node, keyed by its method id.
class TestRule : public correlation::AggregationRule {
public:
    // With applicable set to false the engine refuses to register the rule.
    TestRule(int32_t type, uint8_t ignoreCount, bool applicable = true)
        : AggregationRule(ignoreCount), type_(type), applicable_(applicable) {}

    // Returning the rule itself takes the node under the key built so far. Null together with stop
    // ends the search, and the aggregator reports the node as rejected.
    AggregationRule* process(correlation::Correlation&, Aggregator& aggregator, Node* node, bool& stop) override {
        if (node->getMethodId() == refusedMethod) {
            stop = true;
            return nullptr;
        }
        // The id is added to the key, not assigned, so anything already in the level's key is
        // kept.
        aggregator.levelAt(node->getDepth()).key += static_cast<uint64_t>(node->getMethodId());
        return this;
    }
    int32_t getType() const override { return type_; }
    const char* getName() const override { return "TEST"; }
    bool isApplicable(agent::AgentType) const override { return applicable_; }
    bool canStartAggregation(Node*) override { return mayStart; }
    bool processContent(correlation::Correlation&, correlation::SubPath&, Node*, Node*) override { return true; }
    void aggregateAsOther(correlation::Correlation&, Node*) override {}

    // Tests change these two after construction. The default of -1 equals none of the method ids
    // used here, so no node is refused unless a test asks for it.
    bool mayStart = true;
    correlation::MethodId refusedMethod = -1;

private:
    const int32_t type_;
    const bool applicable_;
};

// Owns the nodes for the length of a test. Each one is allocated separately, so the pointers
// returned by add stay valid while the vector grows.
struct Nodes {
    std::vector<std::unique_ptr<Node>> nodes;
    Node* add(correlation::MethodId method, uint16_t depth) {
        nodes.emplace_back(new Node());
        Node* node = nodes.back().get();
        node->setType(Node::Method);
        node->setMethodId(method);
        node->setDepth(depth);
        node->setStateMarks(Node::STATE_AGGREGATION_RELEVANT);
        return node;
    }
};

// The names stand in the order of the action values. An unknown value gives "?" and so fails the
// comparison instead of reading past the array.
const char* actionName(uint8_t action) {
    static const char* const NAMES[] = {"Unprocessed", "NotAggregated", "StartAggregation", "Aggregating", "Rejected"};
    return action < 5 ? NAMES[action] : "?";
}

// Each case registers rules, then aggregates nodes (method id, depth) in turn
// and expects their actions (and the overflow mark).
TEST(Aggregator, decidesNodesByRuleDepthIgnoreCountAndLimit) {
    struct Step {
        correlation::MethodId method;
        uint16_t depth;
        const char* action;
        bool asOther;
    };
    struct Case {
        const char* what;
        uint8_t ignoreCount;
        uint16_t maxAggregations;
        bool mayStart;
        std::vector<Step> steps;
    };
    // The ignore count applies before an aggregation exists: with 2, the first two nodes are
    // passed over for good and the third starts. In the overflow case the last step shows that a
    // reached limit only stops new keys, since method 100 still finds its own aggregation.
    const std::vector<Case> cases = {
        {"equal keys at one depth",
         0,
         8,
         true,
         {{1, 3, "StartAggregation", false}, {1, 3, "Aggregating", false}, {1, 4, "StartAggregation", false}}},
        {"depth 256 is not examined, 255 is",
         0,
         8,
         true,
         {{1, 256, "NotAggregated", false}, {1, 255, "StartAggregation", false}}},
        {"ignore count 2 lets the third start",
         2,
         8,
         true,
         {{1, 2, "NotAggregated", false},
          {1, 2, "NotAggregated", false},
          {1, 2, "StartAggregation", false},
          {1, 2, "Aggregating", false}}},
        {"one aggregation: a second key starts the overflow, a third joins it",
         0,
         1,
         true,
         {{100, 1, "StartAggregation", false},
          {200, 1, "StartAggregation", true},
          {300, 1, "Aggregating", true},
          {100, 1, "Aggregating", false}}},
        {"a rule that may not start rejects unknown keys", 0, 8, false, {{1, 1, "Rejected", false}}},
        {"a refusing rule rejects", 0, 8, true, {{99, 1, "Rejected", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        correlationtest::Engine engine;
        TestRule rule(2, c.ignoreCount);
        rule.mayStart = c.mayStart;
        rule.refusedMethod = 99;
        ASSERT_TRUE(engine.engine->registerAggregationRule(&rule));
        // Engine, rule and aggregator are new for each case, so neither counts nor levels leak
        // from one case into the next.
        Aggregator aggregator(c.maxAggregations, 0);
        Nodes nodes;
        // The node that started the aggregation of each method at its depth.
        std::map<std::pair<correlation::MethodId, uint16_t>, Node*> started;
        for (const Step& step : c.steps) {
            Node* node = nodes.add(step.method, step.depth);
            AggregationResult result;
            aggregator.aggregate(*engine.engine, node, result);
            EXPECT_STREQ(step.action, actionName(result.action)) << "method " << step.method;
            EXPECT_EQ(step.asOther, result.asOther) << "method " << step.method;
            const std::pair<correlation::MethodId, uint16_t> key(step.method, step.depth);
            if (result.action == AggregationResult::StartAggregation) started[key] = node;
            // Overflow nodes are left out because another method may have started their
            // aggregation: 300 joins the one begun by 200, and the map has no entry for 300.
            if (result.action == AggregationResult::Aggregating && !step.asOther) {
                EXPECT_EQ(started[key], result.aggregationNode);
            }
        }
    }
}

// A refused rule leaves the container empty. The caller's result says NotAggregated, but the node
// keeps its Unprocessed state and no level is created.
TEST(Aggregator, withoutRulesNothingIsDecided) {
    correlationtest::Engine engine;
    TestRule refused(2, 0, false);
    EXPECT_FALSE(engine.engine->registerAggregationRule(&refused));
    EXPECT_FALSE(engine.engine->getAggregationRules().hasRules());
    Aggregator aggregator(8, 0);
    Nodes nodes;
    Node* node = nodes.add(1, 0);
    AggregationResult result;
    aggregator.aggregate(*engine.engine, node, result);
    EXPECT_EQ(AggregationResult::NotAggregated, result.action);
    EXPECT_EQ(AggregationResult::Unprocessed, node->getAggregationResult().action);
    EXPECT_EQ(0u, aggregator.getLevelCount());
}

// Rules are told apart by type. The second rule of type 2 takes over index 0, so the type 4 rule
// keeps its place behind it and the list does not grow.
TEST(Aggregator, registrationReplacesARuleOfTheSameTypeInPlace) {
    correlationtest::Engine engine;
    TestRule database(2, 0);
    TestRule other(4, 0);
    TestRule replacement(2, 0);
    ASSERT_TRUE(engine.engine->registerAggregationRule(&database));
    ASSERT_TRUE(engine.engine->registerAggregationRule(&other));
    ASSERT_TRUE(engine.engine->registerAggregationRule(&replacement));
    const std::vector<correlation::AggregationRule*>& rules = engine.engine->getAggregationRules().getRules();
    ASSERT_EQ(2u, rules.size());
    EXPECT_EQ(&replacement, rules[0]);
    EXPECT_EQ(&other, rules[1]);
    EXPECT_TRUE(engine.log.contains("Registered AggregationRule TEST")) << engine.log.joined();
}

TEST(Aggregator, aNodeIsDecidedOnceAndDepthZeroMakesFourLevels) {
    correlationtest::Engine engine;
    TestRule rule(2, 0);
    ASSERT_TRUE(engine.engine->registerAggregationRule(&rule));
    Aggregator aggregator(8, 0);
    Nodes nodes;
    Node* node = nodes.add(1, 0);
    AggregationResult result;
    aggregator.aggregate(*engine.engine, node, result);
    EXPECT_EQ(AggregationResult::StartAggregation, result.action);
    EXPECT_EQ(4u, aggregator.getLevelCount());
    // The node's own key is now known at its level, so without a check for decided nodes it would
    // be merged into itself. The second call instead turns both the result and the node's stored
    // action into NotAggregated.
    aggregator.aggregate(*engine.engine, node, result);
    EXPECT_EQ(AggregationResult::NotAggregated, result.action);
    EXPECT_EQ(AggregationResult::NotAggregated, node->getAggregationResult().action);
}

// The three nodes lie at one depth and in category 3, the one the rule is registered for. The
// first two share method 5 and merge.
TEST(Aggregator, methodNodeRuleMergesEqualMethodsAndWarnsWithoutMethodId) {
    correlationtest::Engine engine;
    correlation::MethodNodeAggregationRule rule(3, 0);
    ASSERT_TRUE(engine.engine->registerAggregationRule(&rule));
    EXPECT_TRUE(engine.engine->getAggregationRules().isAggregatedCategory(3, true));
    Aggregator aggregator(8, 0);
    Nodes nodes;
    // A method id of 0 counts as missing, so the third node is not aggregated and the rule logs a
    // warning.
    std::vector<Node*> calls = {nodes.add(5, 2), nodes.add(5, 2), nodes.add(0, 2)};
    for (Node* node : calls) node->setMethodCategory(3);
    AggregationResult result;
    aggregator.aggregate(*engine.engine, calls[0], result);
    EXPECT_EQ(AggregationResult::StartAggregation, result.action);
    aggregator.aggregate(*engine.engine, calls[1], result);
    EXPECT_EQ(AggregationResult::Aggregating, result.action);
    aggregator.aggregate(*engine.engine, calls[2], result);
    EXPECT_EQ(AggregationResult::NotAggregated, result.action);
    EXPECT_TRUE(engine.log.contains("MethodNodeAggregationRule: Node does not contain a MethodId."))
        << engine.log.joined();
}

// The method id depends on the depth, 13 at depth 3 for example, and the CPU time is half the
// duration.
Node* shortCall(Nodes& nodes, uint16_t depth, correlation::NanoSeconds duration) {
    Node* node = nodes.add(10 + depth, depth);
    node->addTimes(duration, duration / 2);
    return node;
}

// The rule is built with a threshold of 1000 and the method id 77 for its collectors.
TEST(LowContributorAggregationRule, foldsShortCallsIntoOneCollectorPerDepth) {
    correlation::LowContributorAggregationRule rule(3, 1000, 77, 0);
    Nodes nodes;
    Node* collector = shortCall(nodes, 3, 100);
    // The first short call at a depth becomes the collector itself. It is also answered with true,
    // so the return value alone does not tell a collector from a folded node.
    EXPECT_TRUE(rule.processLowContributingNode(collector));
    for (correlation::NanoSeconds duration : {200, 300}) {
        Node* folded = shortCall(nodes, 3, duration);
        EXPECT_TRUE(rule.processLowContributingNode(folded));
        EXPECT_NE(0, folded->getStateMarks() & Node::STATE_DONE);
    }
    // The collector sums its own times and those of the folded calls: 100 + 200 + 300 = 600, and
    // for the CPU 50 + 100 + 150 = 300. Its method id changes from 13 to 77.
    EXPECT_EQ(600, collector->getDuration());
    EXPECT_EQ(300, collector->getCpuDuration());
    EXPECT_EQ(77, collector->getMethodId());
    // The threshold is exclusive: a duration of exactly 1000 is left alone.
    EXPECT_FALSE(rule.processLowContributingNode(shortCall(nodes, 3, 1000))) << "not below the threshold";

    // A depth-2 node after a collector at depth 5 cuts the collectors to three levels.
    EXPECT_TRUE(rule.processLowContributingNode(shortCall(nodes, 5, 10)));
    EXPECT_TRUE(rule.processLowContributingNode(shortCall(nodes, 2, 10)));
    // Three levels are the depths 0 to 2, so the collector at depth 5 is gone and the next short
    // call there has to start a new one.
    EXPECT_EQ(3u, rule.getCollectorLevels());
    Node* fresh = shortCall(nodes, 5, 10);
    EXPECT_TRUE(rule.processLowContributingNode(fresh));
    EXPECT_EQ(0, fresh->getStateMarks() & Node::STATE_DONE) << "a new collector, not folded";

    // A threshold of 0 switches the rule off, since no duration lies below it.
    correlation::LowContributorAggregationRule off(3, 0, 77, 0);
    EXPECT_FALSE(off.processLowContributingNode(shortCall(nodes, 1, 1)));
}

}  // namespace
