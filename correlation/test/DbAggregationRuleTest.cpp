/*
 * Checks how the database aggregation rule groups traced calls: which open a group, which merge
 * into one and which are refused. Apart from the applicability check, each test lets a DbTrace
 * record calls, ends the path and then passes the nodes to aggregate one by one. That order
 * matters, since a node can merge only into a group that an earlier node opened. Merged counts,
 * durations, rows and bind values are read back from the opening node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTrace.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/aggregation/AdkDbAggregationRule.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/ExceptionAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/SqlAggregationAttachment.h"

namespace {

using namespace correlationtest;

// Pool method 0 with statement method 6 is a pair the rule groups; repeated calls share a key
// because their text is equal.
const Call DB_SELECT = {0, 6, "select * from orders", false};

TEST(DbAggregationRule, servesTheSdkAndNodeAgentsOnly) {
    // The type 8 is the number DbTrace writes into each pool attachment as its aggregation
    // mechanism.
    AdkDbAggregationRule rule("ADK-DB", agent::AGENT_TYPE_UNKNOWN, 8, false, 0);
    EXPECT_TRUE(rule.isApplicable(agent::AGENT_TYPE_NODEJS));
    EXPECT_TRUE(rule.isApplicable(agent::AGENT_TYPE_SDK));
    EXPECT_FALSE(rule.isApplicable(agent::AGENT_TYPE_JAVA));
    EXPECT_EQ(8, rule.getType());
    EXPECT_STREQ("ADK-DB", rule.getName());
}

// The same four calls run under three settings. Two equal selects form one group, the select on
// users opens its own because its text differs, and the failing select depends on the setting.
TEST(DbAggregationRule, equalExecutionsShareAKeyAndAFailingOneStaysApartWithTheExceptionSettings) {
    const struct {
        const char* what;
        bool stopByException;
        bool exceptionsUnique;
        uint8_t failing;
    } cases[] = {
        {"no exception setting: the failing call joins", false, false, AggregationResult::Aggregating},
        {"every failing call apart", true, false, AggregationResult::StartAggregation},
        {"failing calls keyed by their exception", false, true, AggregationResult::StartAggregation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        correlationtest::EngineOptions options;
        // The startup option must be set before the engine is built from it, whereas the flag
        // below is set on the existing engine and needs a reload.
        options.startup.treatJdbcNodeExceptionsUnique = c.exceptionsUnique;
        DbTrace trace(options);
        trace.flags.setBoolFlag("debugEnableStopDbAggregationByExceptionOccurrenceNative", c.stopByException, false, 0);
        trace.e.reloadConfiguration();
        Node* first = trace.call(DB_SELECT);
        Node* second = trace.call(DB_SELECT);
        Node* failing = trace.call({0, 6, "select * from orders", true});
        Node* other = trace.call({0, 6, "select * from users", false});
        trace.end();
        EXPECT_EQ(AggregationResult::StartAggregation, trace.aggregate(first));
        EXPECT_EQ(AggregationResult::Aggregating, trace.aggregate(second));
        EXPECT_EQ(first, second->getAggregationResult().aggregationNode);
        EXPECT_EQ(c.failing, trace.aggregate(failing));
        EXPECT_EQ(AggregationResult::StartAggregation, trace.aggregate(other));
        const correlation::NodeAggregationStatistics* statistics = first->getAggregationStatistics();
        ASSERT_NE(nullptr, statistics);
        // The first two calls give 2 executions; the failing one makes it 3 if it joined.
        EXPECT_EQ(c.failing == AggregationResult::Aggregating ? 3 : 2, statistics->execution.execCount);
        EXPECT_EQ(104, attachmentOf<SQLAttachment>(first, 27)->getServiceType());
        EXPECT_EQ(200, attachmentOf<ConnectionPoolAttachment>(first, 28)->getServiceType());
    }
}

// Pool method 15 is refused with or without a statement. A statement method of -1 makes DbTrace
// leave out the statement attachment, so bare carries the pool attachment alone.
TEST(DbAggregationRule, createStatementRefusesAndWarnsOnlyWithAStatement) {
    DbTrace trace;
    Node* bare = trace.call({15, -1, "", false});
    Node* withStatement = trace.call({15, 3, "update t set x = 1", false});
    trace.end();
    EXPECT_EQ(AggregationResult::Rejected, trace.aggregate(bare));
    EXPECT_EQ(0u, trace.log.count("CONNECTION_CREATESTATEMENT"));
    EXPECT_EQ(AggregationResult::Rejected, trace.aggregate(withStatement));
    EXPECT_TRUE(
        trace.log.contains("DbAggregationRule:  Sensor delivered ConnectionPoolAttachment(CONNECTION_CREATESTATEMENT)"
                           " together with SQLAttachment(EXECUTE)"))
        << trace.log.lines().size();
}

// The outcome is NotAggregated rather than a refusal, and service types are still assigned:
// statement methods 0, 12 and 31 give 100. Under pool method 3 the statement reads -1, although
// its method 6 gives 104 under pool method 0.
TEST(DbAggregationRule, statementsWithoutAStatementMethodAreNotAggregated) {
    const struct {
        int32_t poolMethod;
        int32_t statementMethod;
        int32_t statementService;
        int32_t poolService;
    } cases[] = {{0, 0, 100, 200}, {0, 12, 100, 200}, {0, 31, 100, 200}, {3, 6, -1, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.poolMethod) + "/" + std::to_string(c.statementMethod));
        DbTrace trace;
        Node* node = trace.call({c.poolMethod, c.statementMethod, "select 1", false});
        trace.end();
        EXPECT_EQ(AggregationResult::NotAggregated, trace.aggregate(node));
        EXPECT_EQ(c.statementService, attachmentOf<SQLAttachment>(node, 27)->getServiceType());
        EXPECT_EQ(c.poolService, attachmentOf<ConnectionPoolAttachment>(node, 28)->getServiceType());
    }
}

// Statement method 8 merges only into a group already open for the same text: lonely finds none
// for table t and is refused, while both batch calls join the one execute opened for table u.
TEST(DbAggregationRule, batchAdditionsMergeIntoTheirOwnKindButNeverStart) {
    DbTrace trace;
    // batch2 fails, so the flag that keeps failing calls apart has to be off for it to merge.
    trace.flags.setBoolFlag("debugEnableStopDbAggregationByExceptionOccurrenceNative", false, false, 0);
    trace.e.reloadConfiguration();
    Node* lonely = trace.call({0, 8, "insert into t values (?)", false});
    Node* execute = trace.call({0, 5, "insert into u values (?)", false});
    Node* batch1 = trace.call({0, 8, "insert into u values (?)", false});
    Node* batch2 = trace.call({0, 8, "insert into u values (?)", true});
    trace.end();
    EXPECT_EQ(AggregationResult::Rejected, trace.aggregate(lonely));
    EXPECT_EQ(AggregationResult::StartAggregation, trace.aggregate(execute));
    EXPECT_EQ(AggregationResult::Aggregating, trace.aggregate(batch1));
    EXPECT_EQ(AggregationResult::Aggregating, trace.aggregate(batch2));
    auto* batches = attachmentOf<correlation::SqlAggregationAttachment>(execute, 82);
    ASSERT_NE(nullptr, batches);
    EXPECT_EQ(2, batches->getExecCount());
    EXPECT_EQ(1, batches->getExceptionCount());
    // DbTrace leaves each call 2 * MS after entering it, so two additions sum to 4 * MS, without
    // the time of execute itself.
    EXPECT_EQ(4 * MS, batches->getDurationSum());
    EXPECT_TRUE(batches->isAggregated());
    EXPECT_EQ(103, attachmentOf<SQLAttachment>(execute, 27)->getServiceType());
    EXPECT_EQ(1, execute->getAggregationStatistics()->execution.execCount) << "batch additions count apart";
}

// Statement method 9 can open a group by itself, unlike the batch additions above.
TEST(DbAggregationRule, resultSetReadsAddTheirRowsAndTheFirstExceptionMovesUp) {
    DbTrace trace;
    trace.flags.setBoolFlag("debugEnableStopDbAggregationByExceptionOccurrenceNative", false, false, 0);
    trace.e.reloadConfiguration();
    Node* read1 = trace.call({0, 9, "select * from t", false});
    Node* read2 = trace.call({0, 9, "select * from t", true});
    Node* read3 = trace.call({0, 9, "select * from t", true});
    // The second read counted 5 rows over 4 units in its own result-set kind.
    correlation::Attachment* rows = trace.e.createAttachment(*trace.path, read2->getSerialNo(), 81);
    ASSERT_TRUE(read2->addAttachment(trace.e, *trace.path, rows, false));
    rows->setField(0, integerValue(5));
    // The 4 set here comes back as 4000 in the merged duration sum, while the 5 in field 0 is
    // carried over unscaled.
    rows->setField(2, integerValue(4));
    trace.end();
    EXPECT_EQ(AggregationResult::StartAggregation, trace.aggregate(read1));
    // The pointer is taken before read2 is aggregated, because merging detaches the exception from
    // read2 and hands the same object to read1.
    correlation::Attachment* firstException = read2->getAttachment(20);
    ASSERT_NE(nullptr, firstException);
    EXPECT_EQ(AggregationResult::Aggregating, trace.aggregate(read2));
    EXPECT_EQ(AggregationResult::Aggregating, trace.aggregate(read3));
    SQLAttachment* statement = attachmentOf<SQLAttachment>(read1, 27);
    EXPECT_EQ(5, statement->getRowsReturned());
    auto* reads = attachmentOf<correlation::SqlAggregationAttachment>(read1, 81);
    ASSERT_NE(nullptr, reads);
    EXPECT_EQ(5, reads->getExecCount());
    EXPECT_EQ(4000, reads->getDurationSum());
    EXPECT_EQ(firstException, read1->getAttachment(20)) << "the first exception moved up";
    EXPECT_EQ(nullptr, read2->getAttachment(20));
    EXPECT_NE(nullptr, read3->getAttachment(20)) << "later ones stay";
}

// Four equal calls bring one bind value each, so a limit of 2 leaves the opening node with 2
// entries instead of 4, and the overflow logs a single line.
TEST(DbAggregationRule, theBindValueLimitIsLoggedAtMostOncePerHalfHour) {
    DbTrace trace;
    trace.flags.setIntFlag("maximumAggregatedBindValueEntriesPerNode", 2, false);
    trace.e.reloadConfiguration();
    std::vector<Node*> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(trace.call(DB_SELECT, 1));
    trace.end();
    for (Node* node : calls) trace.aggregate(node);
    EXPECT_EQ(2u, attachmentOf<SQLAttachment>(calls[0], 27)->getBindValues()->size());
    EXPECT_EQ(1u, trace.log.count("DbAggregationRule ADK-DB: limit of 2 aggregated bind value entries reached"));
}

}  // namespace
