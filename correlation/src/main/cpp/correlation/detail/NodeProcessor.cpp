/*
 * Runs the processing passes over the collected nodes of one sub-path in a fixed order: SQL
 * normalization, aggregation, low contributors, link aggregation and attachment content. A pass
 * runs only if its task is set and, except for the last, if its own conditions hold. The first
 * pass to return false ends the run, and a standard exception is turned into a warning and a false
 * result. The tasks are set before initialization, which reaches only the attachment task.
 */
#include "correlation/detail/NodeProcessor.h"

#include <exception>

#include "correlation/Correlation.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "correlation/aggregation/AggregationTask.h"
#include "correlation/aggregation/LowContributorTask.h"
#include "correlation/detail/AttachmentProcessingTask.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/LinkAggregationTask.h"
#include "correlation/detail/NodeProcessingState.h"
#include "correlation/detail/SqlNormalizationTask.h"
#include "util/Log.h"

namespace correlation {

void NodeProcessingState::init(NodeProcessingState& state, Correlation& engine, SubPath& path, bool preprocessing) {
    const CorrelationStartupConfig& startup = engine.getStartupConfig();
    state.subPathStamp = 0;
    state.preprocessing = preprocessing;
    state.finished = path.isReadyToSend();
    // Either setting is enough: a configured virtual host name or the wish to ignore dynamic
    // ports.
    state.hostnameProcessing = !startup.virtualHostname.empty() || startup.ignoreDynamicPort;
    state.linkAggregation = false;
    state.currentNode = nullptr;
}

NodeProcessor::NodeProcessor()
    : sqlNormalizingTask_(nullptr),
      aggregatingTask_(nullptr),
      lowContributorsTask_(nullptr),
      linkAggregationTask_(nullptr),
      attachmentContentTask_(nullptr) {}

// Null leaves a pass out. The description is rebuilt from the tasks given, in the order they run,
// each name followed by a blank.
void NodeProcessor::setTasks(SqlNormalizationTask* sqlNormalizing, AggregationTask* aggregating,
                             LowContributorTask* lowContributors, LinkAggregationTask* linkAggregation,
                             AttachmentProcessingTask* attachmentContent) {
    sqlNormalizingTask_ = sqlNormalizing;
    aggregatingTask_ = aggregating;
    lowContributorsTask_ = lowContributors;
    linkAggregationTask_ = linkAggregation;
    attachmentContentTask_ = attachmentContent;
    description_.clear();
    if (sqlNormalizing != nullptr) description_ += "SQLNormalizing ";
    if (aggregating != nullptr) description_ += "Aggregating ";
    if (lowContributors != nullptr) description_ += "LowContributors ";
    if (linkAggregation != nullptr) description_ += "LinkAggregation ";
    if (attachmentContent != nullptr) description_ += "AttachmentContent ";
}

void NodeProcessor::init(Correlation& engine) {
    if (attachmentContentTask_ != nullptr) attachmentContentTask_->init(engine);
}

bool NodeProcessor::process(Correlation& engine, SubPath& path, std::vector<Node*>& nodes, NodeProcessingState& state) {
    // An empty list succeeds before the aggregator is fetched or a pass is run.
    if (nodes.empty()) return true;
    try {
        Aggregator* aggregator = path.getAggregator(engine);
        if (sqlNormalizingTask_ != nullptr && engine.getSettings().enableSqlNormalization && path.hasDatabaseNode() &&
            !sqlNormalizingTask_->run(engine, nodes, state)) {
            return false;
        }
        // Shared by the next two passes: without an aggregator or an aggregatable node both are
        // skipped, which is no failure.
        const bool aggregating = aggregator != nullptr && path.hasAggregatableNode();
        if (aggregatingTask_ != nullptr && aggregating && !aggregatingTask_->run(engine, path, nodes, state))
            return false;
        // Runs after aggregation and also needs a low-contributor rule among the engine's
        // aggregation rules.
        if (lowContributorsTask_ != nullptr && aggregating &&
            engine.getAggregationRules().getLowContributorRule() != nullptr &&
            !lowContributorsTask_->run(engine, nodes)) {
            return false;
        }
        // The state's initialization clears this request, so the pass is skipped unless the flag
        // is set afterwards.
        if (linkAggregationTask_ != nullptr && state.linkAggregation && !linkAggregationTask_->run(engine, nodes)) {
            return false;
        }
        if (attachmentContentTask_ != nullptr) return attachmentContentTask_->process(engine, nodes, state);
        return true;
    } catch (const std::exception& error) {
        // Building the warning allocates strings and may throw in its turn, hence the inner try.
        try {
            if (engine.mayWarn()) {
                // The exception text is treated as UTF-8 (1209), so control characters are escaped
                // and at most 128 bytes are shown.
                engine.getLog()->logf(
                    util::Log::LOG_WARNING, "NodeProcessor failed in %s with %s", path.toString().c_str(),
                    printableText(error.what(), std::char_traits<char>::length(error.what()), 1209).c_str());
            }
        } catch (const std::exception&) {
            // No memory for the warning: the failure is still reported by the result.
        }
        return false;
    }
}

}  // namespace correlation
