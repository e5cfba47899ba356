// The processing pipeline a sub-path runs before its nodes are written: five
// task slots asked in a fixed order (SQL normalisation, aggregation, low
// contributors, link aggregation, attachment content). The engine owns the
// tasks and fills the slots once at construction; run by the sub-path sender
// thread, one sub-path at a time.
#pragma once

#include <string>
#include <vector>

namespace correlation {

class AggregationTask;
class AttachmentProcessingTask;
class Correlation;
class LinkAggregationTask;
class LowContributorTask;
class Node;
class SqlNormalizationTask;
class SubPath;
struct NodeProcessingState;

class NodeProcessor {
public:
    NodeProcessor();

    // Fills the slots (null: empty) and names the filled ones in the description.
    void setTasks(SqlNormalizationTask* sqlNormalizing, AggregationTask* aggregating,
                  LowContributorTask* lowContributors, LinkAggregationTask* linkAggregation,
                  AttachmentProcessingTask* attachmentContent);
    // The names of the filled slots, in slot order, each followed by a blank.
    const std::string& description() const { return description_; }
    void init(Correlation& engine);
    // false when a task failed (logged, limited): the sub-path is not
    // processed further this time. Never throws a std::exception.
    bool process(Correlation& engine, SubPath& path, std::vector<Node*>& nodes, NodeProcessingState& state);

private:
    SqlNormalizationTask* sqlNormalizingTask_;
    AggregationTask* aggregatingTask_;
    LowContributorTask* lowContributorsTask_;
    LinkAggregationTask* linkAggregationTask_;
    AttachmentProcessingTask* attachmentContentTask_;
    std::string description_;
};

}  // namespace correlation
