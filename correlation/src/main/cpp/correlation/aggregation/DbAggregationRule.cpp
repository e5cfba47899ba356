/*
 * Sums pool, statement and, depending on the settings, exception hashes into the key of the node's
 * call depth, so that calls with the same sum meet in one aggregation node. process decides
 * whether the rule takes a node and builds that key. processInitialContent then gives a starting
 * node its service types and first statistics, while processContent folds a joining node into the
 * one already started. Both rely on the attachments that process looked at, and folding may move
 * samples and an exception away from the joining node. Across calls the rule itself keeps little
 * state: the throttle for the bind value message and the counter behind nextExceptionCounter.
 */
#include "correlation/aggregation/DbAggregationRule.h"

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/attachments/AutosensorAttachment.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/DatabaseTypes.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/SqlAggregationAttachment.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

const ATTACHMENT_ID AUTOSENSOR_ID = 2;

// Null means either that the node has no attachment under this id or that it is of another class;
// callers treat both alike. The two lookups below work the same way.
ConnectionPoolAttachment* poolOf(Node* node) {
    return dynamic_cast<ConnectionPoolAttachment*>(node->getAttachment(ConnectionPoolAttachment::ID));
}

SQLAttachment* statementOf(Node* node) { return dynamic_cast<SQLAttachment*>(node->getAttachment(SQLAttachment::ID)); }

ExceptionAttachment* exceptionOf(Node* node) {
    return dynamic_cast<ExceptionAttachment*>(node->getAttachment(ExceptionAttachment::ID));
}

// Relies on the numeric order of DbMethodType: a constant whose value lies between these two
// bounds counts as a connection method.
bool isConnectionMethod(int32_t methodType) {
    return methodType >= DbMethodType::CONNECTION_ACQUISITION && methodType <= DbMethodType::CONNECTION_ROLLBACK;
}

bool hasException(const Node& node) { return (node.getCallMarks() & Node::CALL_EXCEPTION) != 0; }

// Folds the result-set reading of node into aggregationNode and into the statement.
void mergeResultSet(Node* aggregationNode, Node* node, SQLAttachment* statement) {
    if (aggregationNode == nullptr || node == nullptr) return;
    // A node without statistics has no reading to merge. It gets an empty set, and the aggregation
    // node and statement stay as they are.
    if (node->getAggregationStatistics() == nullptr) {
        node->ensureAggregationStatistics();
        return;
    }
    const ResultSetStatistics resultSet = node->getAggregationStatistics()->resultSet;
    if (!resultSet.valid) return;
    // A starting node is passed as both arguments. Its reading is already in its own statistics,
    // so adding it here would count it twice; the statement and the times below are still updated.
    if (aggregationNode != node) {
        ResultSetStatistics& target = aggregationNode->ensureAggregationStatistics().resultSet;
        if (resultSet.rowCount > 0) {
            target.rowCount += resultSet.rowCount;
            target.valid = true;
        }
        if (resultSet.time >= 0) {
            target.valid = true;
            // A time of -1 stands for no time yet and must not enter the sum: a first reading of
            // 500 replaces the -1, and a second one of 300 makes 800.
            target.time = target.time == -1 ? resultSet.time : target.time + resultSet.time;
        }
        // The statistics take the fetch size of the latest valid reading, whereas the statement
        // below keeps the first one that is not negative.
        target.fetchSize = resultSet.fetchSize;
    }
    if (statement != nullptr) {
        statement->accumulateRowsReturned(resultSet.rowCount);
        if (statement->getFetchSize() < 0 && resultSet.fetchSize >= 0) statement->setFetchSize(resultSet.fetchSize);
    }
    aggregationNode->extendTimes(resultSet.time, resultSet.time);
}

// The aggregation attachment of the kind on node, made and added when missing;
// null when the node refuses a new one.
AggregationAttachmentBase* aggregationAttachmentOf(Correlation& correlation, SubPath& path, Node* node,
                                                   ATTACHMENT_ID id) {
    Attachment* found = node->getAttachment(id);
    // An attachment of another class under this id also gives null, so callers have to test the
    // result in either case.
    if (found != nullptr) return dynamic_cast<AggregationAttachmentBase*>(found);
    Attachment* created = correlation.createAttachment(path, node->getSerialNo(), id);
    // A refused attachment belongs to no node, so it is handed back through the sub-path here; the
    // caller just sees null.
    if (!node->addAttachment(correlation, path, created, false)) {
        path.releaseAttachment(correlation, created);
        return nullptr;
    }
    return dynamic_cast<AggregationAttachmentBase*>(created);
}

// One more call of the kind: its duration when known, its exception.
void countCall(AggregationAttachmentBase& attachment, int64_t duration, bool exception) {
    // A negative duration is left out of the sum, but the call still counts as an execution and
    // its exception is still recorded.
    if (duration >= 0) attachment.addDuration(duration);
    attachment.setAggregated(true);
    if (exception) attachment.addException();
    attachment.addExecCount(1);
}

// Moves an attachment of node to aggregationNode (as a fresh entry there).
void moveAttachment(Correlation& correlation, SubPath& path, Node* aggregationNode, Node* node,
                    Attachment* attachment) {
    // Taken from node's own table: it is held there.
    static_cast<void>(node->removeAttachment(attachment));
    attachment->setSerialNo(0);
    // At this point the attachment has already left its old node. If the aggregation node refuses
    // it, nobody holds it any more and it has to be released here.
    if (!aggregationNode->addAttachment(correlation, path, attachment, false)) {
        path.releaseAttachment(correlation, attachment);
    }
}

// Brings the samples of a folded node to the aggregation node: merged into the samples already
// there, or moved over as a whole when there are none. The samples of the folded node stay locked
// during either step.
void updateAutosensor(Correlation& correlation, SubPath& path, Node* aggregationNode, Node* node) {
    AutosensorAttachment* samples = dynamic_cast<AutosensorAttachment*>(node->getAttachment(AUTOSENSOR_ID));
    if (samples == nullptr) return;
    AutosensorAttachment* target = dynamic_cast<AutosensorAttachment*>(aggregationNode->getAttachment(AUTOSENSOR_ID));
    const bool logged = correlation.isDebug(CorrelationDebugLogFlags::ATTACHMENT_CREATION);
    samples->lock();
    try {
        if (target != nullptr) {
            // The samples are marked with the method id of the node they were taken on before they
            // are merged, because afterwards they sit under a node that may have another method.
            samples->setNodeOfSamples(node->getMethodId());
            target->setNodeOfSamples(aggregationNode->getMethodId());
            target->mergeSampleData(samples);
        } else {
            samples->setNodeOfSamples(node->getMethodId());
            moveAttachment(correlation, path, aggregationNode, node, samples);
        }
    } catch (...) {
        // The lock is taken by hand, so a failing merge or move has to release it here before the
        // exception travels on.
        samples->unlock();
        throw;
    }
    samples->unlock();
    if (logged) {
        KESTROVA_LOGF(correlation.getLog(), util::Log::LOG_DEBUG, "updateAutosensorAttachment(Aggregation) %s: %s",
                      target != nullptr ? "MERGE" : "MOVE", node->toString(correlation).c_str());
    }
}

// The aggregation node keeps the first exception of its calls.
void moveException(Correlation& correlation, SubPath& path, Node* aggregationNode, Node* node) {
    // An exception attachment already on the aggregation node wins; that of a later call then
    // remains on its own node.
    if (!hasException(*node) || exceptionOf(aggregationNode) != nullptr) return;
    ExceptionAttachment* exception = exceptionOf(node);
    if (exception != nullptr) moveAttachment(correlation, path, aggregationNode, node, exception);
}

}  // namespace

// The name is checked before the string is built from it, since constructing a std::string from a
// null pointer is undefined.
DbAggregationRule::DbAggregationRule(const char* name, agent::AgentType agentType, int32_t mechanism,
                                     bool requireAggregatorFlag, uint8_t ignoreCount)
    : AggregationRule(ignoreCount),
      name_(util::detail::requireNotNull(name)),
      agentType_(agentType),
      mechanism_(mechanism),
      requireAggregatorFlag_(requireAggregatorFlag),
      bindValueLimitLog_(BIND_VALUE_LIMIT_LOG_INTERVAL_MS, true) {}

// Tests the lowest flag bit. The aggregator starts with its low four bits set, so the rule is
// enabled until setFlags clears this one.
bool DbAggregationRule::isEnabledFor(const Aggregator& aggregator) { return (aggregator.getFlags() & 1) != 0; }

bool DbAggregationRule::hasIntermediateState(Node* node) const { return poolOf(node) != nullptr; }

// Only a statement attachment can forbid the start; a connection call that carries just a pool may
// always start one.
bool DbAggregationRule::canStartAggregation(Node* node) {
    SQLAttachment* statement = statementOf(node);
    return statement == nullptr || statement->getMethodType() != DbMethodType::ADD_BATCH;
}

// Returns this rule when it takes the node and null when it does not. The key parts go into the
// level of the node's depth, so equal calls at different depths do not meet.
AggregationRule* DbAggregationRule::process(Correlation& correlation, Aggregator& aggregator, Node* node, bool& stop) {
    if (node->getType() != Node::Method) return nullptr;
    if (requireAggregatorFlag_ && !isEnabledFor(aggregator)) return nullptr;
    if (node->getAttachmentCount() == 0) return nullptr;
    ConnectionPoolAttachment* pool = poolOf(node);
    SQLAttachment* statement = statementOf(node);
    // The mechanism ties a rule instance to its own kind of pool; a node whose pool reports
    // another one is left alone with its key untouched.
    if (pool == nullptr || !isMechanism(pool->getAggregationMechanism())) return nullptr;
    Aggregator::Level& level = aggregator.levelAt(node->getDepth());
    const int32_t methodType = pool->getMethodType();
    // Tested before the range check for connection methods, so that creating a statement never
    // gets a key, wherever its constant lies. Raising stop tells the caller more than the plain
    // null of the other refusals.
    if (methodType == DbMethodType::CONNECTION_CREATESTATEMENT) {
        if (statement != nullptr && correlation.mayWarn()) {
            correlation.getLog()->logf(util::Log::LOG_WARNING,
                                       "DbAggregationRule:  Sensor delivered "
                                       "ConnectionPoolAttachment(CONNECTION_CREATESTATEMENT) together with "
                                       "SQLAttachment(%s)",
                                       DbMethodType::text(statement->getMethodType()));
        }
        stop = true;
        return nullptr;
    }
    if (isConnectionMethod(methodType)) {
        // Connection calls are keyed by the pool alone. A statement attachment on the same node
        // adds nothing, even when its method type differs and causes the warning.
        level.key += pool->getAggregationHash(correlation);
        if (statement != nullptr && statement->getMethodType() != methodType && correlation.mayWarn()) {
            correlation.getLog()->logf(util::Log::LOG_WARNING,
                                       "DbAggregationRule: Sensor delivered ConnectionPoolAttachment(%s) together "
                                       "with SQLAttachment(%s)",
                                       DbMethodType::text(methodType), DbMethodType::text(statement->getMethodType()));
        }
        return this;
    }
    // A statement call carries a pool whose own method type is UNDEFINED. Any other type that gets
    // here is neither a connection call nor a statement call and is not aggregated.
    if (methodType != DbMethodType::UNDEFINED) {
        pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
        return nullptr;
    }
    ExceptionAttachment* exception = exceptionOf(node);
    // With both settings off, an exception leaves the key unchanged, and failing calls share a
    // node with successful calls of the same statement.
    if (exception != nullptr) {
        // This setting takes precedence over the one below. With pool hash 100, statement hash 20
        // and counter values 1 and 2, two failures get the keys 121 and 122 instead of a common
        // 120.
        if (correlation.getSettings().enableStopDbAggregationByExceptionOccurrence) {
            // Every failing call stays apart.
            level.key += nextExceptionCounter();
        } else if (correlation.getStartupConfig().treatJdbcNodeExceptionsUnique) {
            // Failures with equal exception hashes still meet, but apart from the successful
            // calls: pool 100, statement 20 and exception 7 give 127, not 120.
            level.key += exception->getAggregationHash(correlation);
        }
    }
    if (statement == nullptr) return nullptr;
    const int32_t statementType = statement->getMethodType();
    // Like the connection check, this depends on the order of the constants: the statement types
    // that can be keyed must lie between PREPARE and RESULTSET_CLOSE.
    if (statementType < DbMethodType::PREPARE || statementType > DbMethodType::RESULTSET_CLOSE) {
        statement->setServiceType(DbServiceType::UNDEFINED);
        pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
        return nullptr;
    }
    // The parts are added as unsigned numbers, so their order does not matter and an overflow
    // wraps around in a defined way.
    level.key += pool->getAggregationHash(correlation);
    level.key += statement->getAggregationHash(correlation);
    return this;
}

// Settles what kind of service the starting node stands for. For a statement call the statement
// gets the service type and the pool is set to CONNECTION_UNDEFINED; for a connection call it is
// the other way round.
bool DbAggregationRule::processInitialContent(Correlation&, SubPath&, Node* node) {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    if (node->getAttachmentCount() == 0) return true;
    ConnectionPoolAttachment* pool = poolOf(node);
    if (pool == nullptr) return true;
    SQLAttachment* statement = statementOf(node);
    if (statement != nullptr) {
        switch (statement->getMethodType()) {
            case DbMethodType::PREPARE:
            case DbMethodType::PREPARE_CALL:
                statement->setServiceType(statement->getMethodType() == DbMethodType::PREPARE
                                              ? DbServiceType::PREPARE_ONLY
                                              : DbServiceType::CALLABLE);
                // Prepares are counted apart from executions, so that preparing a statement does
                // not raise its execution figures.
                node->ensureAggregationStatistics().prepare.add(*node);
                // Node and aggregation node are the same here, so the call passes the reading on
                // to the statement and the node's times without adding to the statistics again.
                mergeResultSet(node, node, statement);
                pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
                return true;
            case DbMethodType::EXECUTE:
            case DbMethodType::EXECUTE_BATCH:
            case DbMethodType::EXECUTE_UPDATE:
                statement->setServiceType(DbServiceType::UPDATE);
                node->ensureAggregationStatistics().execution.add(*node);
                pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
                return true;
            case DbMethodType::EXECUTE_RS:
            case DbMethodType::EXECUTE_QUERY:
                statement->setServiceType(DbServiceType::QUERY);
                node->ensureAggregationStatistics().execution.add(*node);
                mergeResultSet(node, node, statement);
                pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
                return true;
            // Reading a result set is not an execution: the node gets its service type, but
            // nothing is added to its execution statistics.
            case DbMethodType::RESULTSET_NEXT_TRUE:
            case DbMethodType::RESULTSET_NEXT_FALSE:
            case DbMethodType::RESULTSET_CLOSE:
                statement->setServiceType(DbServiceType::QUERY);
                pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
                return true;
            // These are the only statement types that leave the switch by break; the pool's method
            // type then decides below.
            case DbMethodType::CONNECTION_ACQUISITION:
            case DbMethodType::CONNECTION_COMMIT:
            case DbMethodType::CONNECTION_ROLLBACK:
                statement->setServiceType(DbServiceType::UNDEFINED);
                break;
            default:
                pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
                return true;
        }
    }
    // Reached by a node without a statement attachment, or with one that names a connection
    // method.
    switch (pool->getMethodType()) {
        case DbMethodType::CONNECTION_ACQUISITION:
            pool->setServiceType(DbServiceType::CONNECTION_ACQUISITION);
            break;
        case DbMethodType::CONNECTION_COMMIT:
            pool->setServiceType(DbServiceType::CONNECTION_COMMIT);
            break;
        case DbMethodType::CONNECTION_ROLLBACK:
            pool->setServiceType(DbServiceType::CONNECTION_ROLLBACK);
            break;
        default:
            pool->setServiceType(DbServiceType::CONNECTION_UNDEFINED);
            return true;
    }
    // Only acquisition, commit and rollback arrive here, as the default case above has already
    // returned.
    node->ensureAggregationStatistics().execution.add(*node);
    return true;
}

// Folds node into aggregatedNode. The statement branch needs a statement on both nodes; connection
// calls and nodes lacking one of the two take the shorter pool branch at the end.
bool DbAggregationRule::processContent(Correlation& correlation, SubPath& path, Node* aggregatedNode, Node* node) {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    KESTROVA_ASSERT(aggregatedNode != NULL);
    SQLAttachment* statement = statementOf(node);
    ConnectionPoolAttachment* pool = poolOf(node);
    AggregationAttachmentBase* resultSets =
        dynamic_cast<AggregationAttachmentBase*>(node->getAttachment(SqlAggregationAttachment::RESULT_SET_ID));
    SQLAttachment* target = statementOf(aggregatedNode);
    // Missing attachments become neutral values: no time, no reads, no rows, and -1 for an unknown
    // fetch size. A negative row count is raised to 0 so that it cannot lower the total.
    const int64_t resultSetTime = resultSets != nullptr ? resultSets->getDurationSum() : 0;
    const int32_t resultSetCount = resultSets != nullptr ? resultSets->getExecCount() : 0;
    const int32_t rows = statement != nullptr && statement->getRowsReturned() > 0 ? statement->getRowsReturned() : 0;
    const int32_t fetch = statement != nullptr ? statement->getFetchSize() : -1;
    const int32_t methodType = statement != nullptr ? statement->getMethodType() : 0;

    if (statement != nullptr && target != nullptr && !isConnectionMethod(methodType)) {
        // The first call that tells queries from updates fixes the service type. A target at
        // PREPARE_ONLY becomes QUERY when an EXECUTE_QUERY is folded in, and an EXECUTE_UPDATE
        // after that leaves it at QUERY.
        const bool prepareOrOther = target->getServiceType() == DbServiceType::PREPARE_ONLY ||
                                    target->getServiceType() == DbServiceType::UNDEFINED;
        switch (methodType) {
            case DbMethodType::PREPARE_CALL:
                // Set whatever the target's type was, unlike the cases below that respect a type
                // already settled.
                target->setServiceType(DbServiceType::CALLABLE);
                // fall through
            case DbMethodType::PREPARE:
                aggregatedNode->ensureAggregationStatistics().prepare.add(*node);
                mergeResultSet(aggregatedNode, node, target);
                break;
            case DbMethodType::EXECUTE:
            case DbMethodType::EXECUTE_RS:
                if (prepareOrOther) {
                    if (methodType == DbMethodType::EXECUTE) {
                        target->setServiceType(DbServiceType::UPDATE);
                        target->accumulateRowsReturned(rows);
                    } else {
                        target->setServiceType(DbServiceType::QUERY);
                    }
                }
                aggregatedNode->ensureAggregationStatistics().execution.add(*node);
                mergeResultSet(aggregatedNode, node, target);
                break;
            case DbMethodType::EXECUTE_BATCH:
            case DbMethodType::EXECUTE_QUERY:
                if (prepareOrOther) {
                    target->setServiceType(methodType == DbMethodType::EXECUTE_BATCH ? DbServiceType::UPDATE
                                                                                     : DbServiceType::QUERY);
                    target->accumulateRowsReturned(rows);
                }
                aggregatedNode->ensureAggregationStatistics().execution.add(*node);
                // Of the two types handled here, just the query brings a result set reading to
                // merge.
                if (methodType == DbMethodType::EXECUTE_QUERY) mergeResultSet(aggregatedNode, node, target);
                break;
            case DbMethodType::EXECUTE_UPDATE:
                if (prepareOrOther) target->setServiceType(DbServiceType::UPDATE);
                aggregatedNode->ensureAggregationStatistics().execution.add(*node);
                // The rows of each update are added, even when the service type was settled
                // earlier: updates of 3 and 2 rows add 5.
                target->accumulateRowsReturned(rows);
                break;
            case DbMethodType::ADD_BATCH: {
                if (prepareOrOther) target->setServiceType(DbServiceType::UPDATE);
                // Batch additions are counted in an attachment of their own rather than in the
                // execution statistics, which stay reserved for real executions.
                AggregationAttachmentBase* batches =
                    aggregationAttachmentOf(correlation, path, aggregatedNode, SqlAggregationAttachment::ADD_BATCH_ID);
                if (batches != nullptr) countCall(*batches, node->getNetElapsedTime(), hasException(*node));
                break;
            }
            case DbMethodType::RESULTSET_NEXT_TRUE:
            case DbMethodType::RESULTSET_NEXT_FALSE:
            case DbMethodType::RESULTSET_CLOSE: {
                // The rows come from the execution count of the folded node's result set
                // attachment, not from the row count of its statement.
                target->accumulateRowsReturned(resultSetCount);
                if (target->getFetchSize() < 0 && fetch >= 0) target->setFetchSize(fetch);
                AggregationAttachmentBase* reads =
                    aggregationAttachmentOf(correlation, path, aggregatedNode, SqlAggregationAttachment::RESULT_SET_ID);
                if (reads != nullptr) {
                    // Without a result set attachment the time is 0, which still marks the target
                    // as aggregated; the execution count is then left alone.
                    if (resultSetTime >= 0) {
                        reads->setAggregated(true);
                        reads->addDuration(resultSetTime);
                    }
                    if (resultSetCount > 0) {
                        reads->addExecCount(resultSetCount);
                        reads->setAggregated(true);
                    }
                }
                aggregatedNode->extendTimes(resultSetTime, resultSetTime);
                break;
            }
            default:
                break;
        }
        // Common to the statement types above, including those the switch does not handle.
        aggregatedNode->extendTimes(node->getNetElapsedTime(), node->getNetCpuTime());
        updateAutosensor(correlation, path, aggregatedNode, node);
        moveException(correlation, path, aggregatedNode, node);
        mergeBindValues(correlation, *target, *statement);
        return true;
    }
    // A node with neither a usable statement pair nor a pool has nothing to fold, yet the result
    // is still true.
    if (pool == nullptr) return true;
    // Only real connection calls count as executions; for others just the times, samples and
    // exception are carried over.
    if (isConnectionMethod(pool->getMethodType())) aggregatedNode->ensureAggregationStatistics().execution.add(*node);
    aggregatedNode->extendTimes(node->getNetElapsedTime(), node->getNetCpuTime());
    updateAutosensor(correlation, path, aggregatedNode, node);
    moveException(correlation, path, aggregatedNode, node);
    return true;
}

void DbAggregationRule::mergeBindValues(Correlation& correlation, SQLAttachment& target, SQLAttachment& source) {
    // A negative setting becomes a limit of 0; cast directly to unsigned it would turn into a huge
    // one.
    const int32_t setting = correlation.getSettings().maximumAggregatedBindValueEntriesPerNode;
    const uint32_t limit = setting < 0 ? 0 : static_cast<uint32_t>(setting);
    if (target.mergeBindValues(&source, limit)) return;
    // The interval of 1800000 ms is 30 minutes. The throttle is asked before the log level is
    // looked at, so it sees the occurrence even while INFO is switched off.
    if (!bindValueLimitLog_.check(false)) return;
    util::Log* log = correlation.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        log->logf(util::Log::LOG_INFO, "DbAggregationRule %s: limit of %u aggregated bind value entries reached %s",
                  getName(), limit, bindValueLimitLog_.getOccurrenceNote().c_str());
    }
}

// Passes the request on to the pool and the statement independently, as either attachment may be
// missing.
void DbAggregationRule::aggregateAsOther(Correlation& correlation, Node* node) {
    ConnectionPoolAttachment* pool = poolOf(node);
    if (pool != nullptr) pool->aggregateAsOther(correlation);
    SQLAttachment* statement = statementOf(node);
    if (statement != nullptr) statement->aggregateAsOther(correlation);
}

}  // namespace correlation
