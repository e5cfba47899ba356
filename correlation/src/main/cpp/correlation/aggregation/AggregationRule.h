// The base of the node aggregation rules: a rule examines a node, adds its
// contribution to the aggregation key of the node's depth and merges the
// content of folded nodes into their aggregation node. Rules are made and
// kept alive by the agent that registers them; they run on the thread that
// processes sub-paths.
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>

#include "agent/AgentType.h"

namespace correlation {

class Aggregator;
class Correlation;
class Node;
class SubPath;

class AggregationRule : private boost::noncopyable {
public:
    // Rule types lie in [FirstRule, LastRule).
    static constexpr int32_t FirstRule = 0;
    static constexpr int32_t LastRule = 11;
    static constexpr int32_t DATABASE = 2;
    static constexpr int32_t LOW_CONTRIBUTOR = 5;
    static constexpr int32_t METHOD_NODE = 7;
    static constexpr int32_t DATABASE_SDK = 8;

    explicit AggregationRule(uint8_t ignoreCount) : ignoreCount_(ignoreCount), exceptionCounter_(0) {}
    virtual ~AggregationRule() = default;

    // Examines node: when the rule takes it, adds the rule's part to the key of
    // the node's level and returns this rule, else null; may set stop to refuse the node.
    virtual AggregationRule* process(Correlation& correlation, Aggregator& aggregator, Node* node, bool& stop) = 0;
    virtual int32_t getType() const = 0;
    virtual const char* getName() const = 0;
    virtual std::string getDescription() const { return std::string(); }
    virtual bool hasIntermediateState(Node* node) const;
    virtual bool isApplicable(agent::AgentType type) const = 0;
    virtual bool canStartAggregation(Node* node);
    // true: the node becomes an aggregation node; false: it is done.
    virtual bool processInitialContent(Correlation& correlation, SubPath& path, Node* node);
    // Whether processInitialContent is the base's (the driver then skips it).
    virtual bool hasInitialContent() const { return false; }
    virtual bool processContent(Correlation& correlation, SubPath& path, Node* aggregatedNode, Node* node) = 0;
    virtual void aggregateAsOther(Correlation& correlation, Node* node) = 0;
    virtual bool isReserved() const { return false; }

    uint8_t getIgnoreCount() const { return ignoreCount_; }
    // A running count a rule may add to a key to make it unique.
    uint32_t nextExceptionCounter() { return ++exceptionCounter_; }

private:
    const uint8_t ignoreCount_;
    uint32_t exceptionCounter_;
};

}  // namespace correlation
