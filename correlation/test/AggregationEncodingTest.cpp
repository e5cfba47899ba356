/*
 * Checks how aggregation figures appear in a node message and in the path log. The figures come
 * either from attachment 5, filled field by field, or from AggregationStatistics that block builds
 * out of single nodes. writeNode gives the encoder a fresh message, serialises it and parses it
 * again, so the tests compare parsed fields, raw bytes and log text of the same write. Durations
 * are held in nanoseconds and written in microseconds, with -1 standing for an unset minimum.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CorrelationFixture.h"
#include "correlation/AttachmentPool.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/AggregationStatisticsEncoder.h"
#include "correlation/attachments/AggregationAttachment.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/ProtobufOutputStream.h"

namespace {

using correlation::AggregationStatistics;
using correlation::AggregationStatisticsEncoder;
using correlation::AttachmentValue;

// One write in three views: the raw bytes for exact encoding checks, the parsed message for its
// fields, and the text the encoder added to the path log.
struct Written {
    std::string bytes;
    protocols::messages::NodeMessage node;
    std::string pathLog;
};

// Writes what fill puts into a node message and reads it back with the official library.
template <class Fill>
Written writeNode(correlation::Correlation& engine, Fill fill) {
    Written written;
    protostream::ProtobufOutputStream output;
    protostream::ProtobufMessageEncoder node(output);
    // The context only points at the engine, the encoder and written.pathLog, so all of them must
    // outlive the call of fill.
    correlation::NodeMessageEncoder context{&engine, nullptr, nullptr, &node, true, &written.pathLog};
    fill(context);
    EXPECT_TRUE(node.isActive());
    const std::vector<uint8_t> message = output.toMessage();
    written.bytes.assign(message.begin(), message.end());
    // EXPECT is used because the ASSERT macros need a void function. After a failed parse the
    // caller goes on with whatever was read.
    EXPECT_TRUE(written.node.ParseFromString(written.bytes));
    return written;
}

// Each pair is a field index and its value: 0 executions, 1 exceptions, 2 duration sum, 3 minimum,
// 4 maximum. Durations are given in microseconds.
std::unique_ptr<correlation::Attachment> aggregationAttachment(std::vector<std::pair<int, int64_t>> fields) {
    // create returns a raw pointer, which the unique_ptr takes over.
    std::unique_ptr<correlation::Attachment> attachment(correlation::AttachmentPool::create(5));
    for (const auto& field : fields) attachment->setField(field.first, AttachmentValue::integer(field.second));
    return attachment;
}

// Follows one attachment from its fields through toString, the message and the path log, then
// writes it a second time.
TEST(AggregationAttachment, writesFieldThirtySevenWithRoundTrippedDurations) {
    correlationtest::Engine engine;
    std::unique_ptr<correlation::Attachment> attachment =
        aggregationAttachment({{0, 3}, {1, 1}, {2, 7}, {3, -1}, {4, 4}});
    auto& aggregation = static_cast<correlation::AggregationAttachment&>(*attachment);
    // The sum set as 7 is held as 7000 ns, while the minimum of -1 is kept as it is and does not
    // become -1000. Scaling it would lose the mark for an unset minimum.
    EXPECT_EQ(7000, aggregation.getDurationSum());
    EXPECT_EQ(-1, aggregation.getDurationMin());
    EXPECT_EQ("0", attachment->getFieldName(0));
    std::ostringstream text;
    EXPECT_TRUE(attachment->toString(*engine.engine, text));
    EXPECT_EQ("AggregationAttachment(count=3,exceptions=1,durationSum=7,durationMin=-1,durationMax=4)", text.str());

    const Written written = writeNode(*engine.engine, [&](correlation::NodeMessageEncoder& context) {
        // A failing ASSERT leaves only the lambda, not the test. The check for the attachment
        // after writeNode then stops the test.
        ASSERT_TRUE(attachment->hasContent(context));
        attachment->fillProtostream(context);
    });
    ASSERT_TRUE(written.node.has_aggregationattachment());
    const protocols::messages::attachment::AggregationAttachmentMessage& message = written.node.aggregationattachment();
    EXPECT_EQ(3, message.execcount());
    EXPECT_EQ(1, message.exceptioncount());
    EXPECT_EQ(7, message.durationsum());
    EXPECT_EQ(-1, message.durationmin());
    EXPECT_EQ(4, message.durationmax());
    // An unset minimum is the ten-byte varint of -1.
    EXPECT_NE(std::string::npos, written.bytes.find(std::string("\x20\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)));
    EXPECT_EQ("Aggregation[execCount(3),excptCount(1),durationSum(7),Min(-1),Max(4)]", written.pathLog);
    // Nothing is cleared: the next message carries the totals again.
    attachment->setChanged(false);
    // If setChanged(false) made hasContent false, this message would carry no attachment and the
    // comparison below would fail.
    const Written again = writeNode(*engine.engine, [&](correlation::NodeMessageEncoder& context) {
        if (attachment->hasContent(context)) attachment->fillProtostream(context);
    });
    EXPECT_EQ(written.node.aggregationattachment().SerializeAsString(),
              again.node.aggregationattachment().SerializeAsString());
}

// A duration sum of -1 suppresses the minimum and maximum too, although they are set to 5 and 6.
// Field 1 is never set, yet the exception count is written as 0.
TEST(AggregationAttachment, withoutDurationSumOnlyTheCountsAreWritten) {
    correlationtest::Engine engine;
    std::unique_ptr<correlation::Attachment> attachment = aggregationAttachment({{0, 2}, {2, -1}, {3, 5}, {4, 6}});
    const Written written = writeNode(
        *engine.engine, [&](correlation::NodeMessageEncoder& context) { attachment->fillProtostream(context); });
    EXPECT_EQ("execCount: 2 exceptionCount: 0", written.node.aggregationattachment().ShortDebugString());
    // The comma after excptCount stays even when no duration follows; the log text is compared
    // literally.
    EXPECT_EQ("Aggregation[execCount(2),excptCount(0),]", written.pathLog);
    // Field indexes run from 0 to 4, and setting the next one throws.
    EXPECT_THROW(attachment->setField(5, AttachmentValue::integer(1)), std::invalid_argument);
}

// Only hasContent is asked here and nothing is written, so the context can do without a path log.
TEST(AggregationAttachment, withoutExecutionsItIsWrittenOnlyInClassicMode) {
    for (bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "default");
        correlationtest::EngineOptions options;
        options.classicMode = classic;
        correlationtest::Engine engine(options);
        std::unique_ptr<correlation::Attachment> attachment = aggregationAttachment({});
        protostream::ProtobufOutputStream output;
        protostream::ProtobufMessageEncoder node(output);
        correlation::NodeMessageEncoder context{engine.engine.get(), nullptr, nullptr, &node, true, nullptr};
        EXPECT_EQ(classic, attachment->hasContent(context));
    }
}

// Adds one node per duration, given in nanoseconds. A negative duration leaves its node without
// times, so the node raises the execution count but contributes no duration.
AggregationStatistics block(std::vector<int64_t> durations, int exceptions = 0) {
    AggregationStatistics statistics;
    for (size_t i = 0; i < durations.size(); ++i) {
        correlation::Node node;
        if (durations[i] >= 0) node.addTimes(durations[i], 0);
        // Marks the first nodes as failed: with two durations and exceptions = 1 only node 0
        // counts as an exception.
        if (static_cast<int>(i) < exceptions) node.setCallMarks(correlation::Node::CALL_EXCEPTION);
        statistics.add(node);
    }
    return statistics;
}

TEST(AggregationStatistics, durationsRoundToMicrosecondsAndNegativeTimesOnlyCount) {
    correlationtest::Engine engine;
    struct Case {
        std::vector<int64_t> durations;
        const char* expected;
    };
    // 1499 ns rounds down to 1 and 1500 ns up to 2. The sum of 3 fits both the added rounded
    // values and the rounded total of 2999 ns. In the second case no node has times, so the
    // duration fields are left out altogether.
    const Case cases[] = {
        {{1499, 1500}, "execCount: 2 exceptionCount: 1 durationSum: 3 durationMin: 1 durationMax: 2"},
        {{-1, -1}, "execCount: 2 exceptionCount: 1"},
    };
    for (const Case& c : cases) {
        const AggregationStatistics statistics = block(c.durations, 1);
        const Written written = writeNode(*engine.engine, [&](correlation::NodeMessageEncoder& context) {
            AggregationStatisticsEncoder::encodeAggregationStatistics(statistics, context, 0, 1);
        });
        EXPECT_EQ(c.expected, written.node.aggregationattachment().ShortDebugString());
    }
}

// Which of fields 37, 38 and 39 a node with statistics carries.
TEST(AggregationStatistics, nodeWritesPrepareResultSetAndExecutionByTheMinimumCounts) {
    struct Case {
        const char* what;
        bool classic;
        bool methodLike;
        int executions;
        int prepares;
        bool resultSet;
        const char* expected;
    };
    // One execution is enough only in classic mode or on a method-like node that also has a
    // prepare; otherwise these cases expect it to be dropped. Prepare and result set are written
    // for the method-like node and ignored for the plain one, and they do not need an execution.
    const Case cases[] = {
        {"one execution, plain node", false, false, 1, 0, false, ""},
        {"one execution, plain node, classic mode", true, false, 1, 0, false, "37"},
        {"two executions, plain node", false, false, 2, 0, false, "37"},
        {"method node without prepare needs two", false, true, 1, 0, false, ""},
        {"method node with one prepare takes one", false, true, 1, 1, false, "37 38"},
        {"prepare and result set only", false, true, 0, 1, true, "38 39"},
        {"plain node ignores prepare and result set", false, false, 0, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        correlationtest::EngineOptions options;
        options.classicMode = c.classic;
        correlationtest::Engine engine(options);
        correlation::NodeAggregationStatistics statistics;
        // The parentheses matter: they make c.executions copies of 2000, where braces would make a
        // list of two values. A count of 0 gives an empty block.
        statistics.execution = block(std::vector<int64_t>(c.executions, 2000));
        // Prepares carry -1, so they are counted without a duration.
        statistics.prepare = block(std::vector<int64_t>(c.prepares, -1));
        if (c.resultSet) {
            statistics.resultSet.valid = true;
            statistics.resultSet.rowCount = 12;
        }
        const Written written = writeNode(*engine.engine, [&](correlation::NodeMessageEncoder& context) {
            AggregationStatisticsEncoder::encodeNode(statistics, c.methodLike, context);
        });
        // Collects the numbers of the fields present in ascending order, each followed by a space.
        std::string fields;
        if (written.node.has_aggregationattachment()) fields += "37 ";
        if (written.node.has_sqlprepareaggregationattachmentmessage()) fields += "38 ";
        if (written.node.has_sqlresultsetaggregationattachmentmessage()) {
            fields += "39 ";
            EXPECT_EQ("rowCount: 12", written.node.sqlresultsetaggregationattachmentmessage().ShortDebugString());
        }
        // The last space is removed. The check is needed because pop_back on an empty string is
        // undefined, and some cases expect no field.
        if (!fields.empty()) fields.pop_back();
        EXPECT_EQ(c.expected, fields);
    }
}

// The prepare block is logged before the execution block, although its field number is the higher
// one. The executions give 2 + 7 + 3 = 12 with minimum 2 and maximum 7; the prepare has no times
// and ends after its counts.
TEST(AggregationStatistics, pathLogNamesEachBlock) {
    correlationtest::Engine engine;
    correlation::NodeAggregationStatistics statistics;
    statistics.execution = block({2000, 7000, 3000});
    statistics.prepare = block({-1});
    const Written written = writeNode(*engine.engine, [&](correlation::NodeMessageEncoder& context) {
        AggregationStatisticsEncoder::encodeNode(statistics, true, context);
    });
    EXPECT_EQ(
        "SQLPrepareAggregation[execCount(1),excptCount(0),]"
        "Aggregation[execCount(3),excptCount(0),durationSum(12),Min(2),Max(7)]",
        written.pathLog);
}

}  // namespace
