/*
 * Holds the registry of attachment kinds against a second, hand-written table of names, entry-only
 * flags and host-name fields. The EveryKind tests run once for each registered id and check
 * identity, refusal of bad field ids and values, and the row indexes inside the kind's static
 * table. Where a test needs the encoded form, AttachmentWire::write produces the bytes of a node
 * message, so two attachments can be compared without access to their fields. The last test closes
 * the loop by comparing the set of registered ids with the table and trying the ids in the gaps.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "AttachmentWire.h"
#include "correlation/AttachmentPool.h"
#include "correlation/AttachmentValue.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/attachments/AttachmentKind.h"
#include "correlation/attachments/AttachmentKinds.h"
#include "util/IllegalArgumentException.h"

namespace {

// The expectations are written out by hand and not derived from AttachmentKinds, so a wrong entry
// in the registry cannot confirm itself. A new kind needs a row in EXPECTED as well.
struct ExpectedKind {
    const char* name;
    bool entryOnly;
    // The host-name field of a resolvable kind, else INT32_MIN.
    int32_t hostnameField;
};

// The kinds of the attachment table: name, entry-only, host-name field.
const std::map<correlation::ATTACHMENT_ID, ExpectedKind> EXPECTED = {
    {0, {"CapturedArgumentAttachment", false, INT32_MIN}},
    {1, {"CapturedReturnValueAttachment", false, INT32_MIN}},
    {2, {"AutosensorAttachment", false, INT32_MIN}},
    {5, {"AggregationAttachment", false, INT32_MIN}},
    {20, {"ExceptionAttachment", false, INT32_MIN}},
    {21, {"LoggingAttachment", false, INT32_MIN}},
    {22, {"WebRequestAttachment", true, INT32_MIN}},
    {23, {"UemWebRequestAttachment", false, INT32_MIN}},
    {24, {"ClientWebRequestAttachment", true, 4}},
    {25, {"WebserviceClientAttachment", true, 2}},
    {26, {"WebserviceServerAttachment", true, INT32_MIN}},
    {27, {"SQLAttachment", false, INT32_MIN}},
    {28, {"ConnectionPoolAttachment", true, 5}},
    {30, {"MessagingClientAttachment", true, 7}},
    {31, {"CicsTransactionAttachment", false, INT32_MIN}},
    {33, {"CustomServiceAttachment", true, INT32_MIN}},
    {34, {"ApplicationAttachment", false, INT32_MIN}},
    {35, {"ServiceCallAttributesAttachment", false, INT32_MIN}},
    {36, {"MessagingServerAttachment", true, 7}},
    {37, {"AppServerConfigAttachment", false, INT32_MIN}},
    {38, {"UemMobileWebrequestAttachment", false, INT32_MIN}},
    {80, {"SQLPrepareAggregationAttachment", false, INT32_MIN}},
    {81, {"SQLResultSetAggregationAttachment", false, INT32_MIN}},
    {82, {"SQLAddBatchAggregationAttachment", false, INT32_MIN}},
    {83, {"RmiClientAttachment", true, INT32_MIN}},
    {84, {"RmiServerAttachment", true, INT32_MIN}},
    {85, {"ThriftClientAttachment", true, 2}},
    {86, {"ThriftServerAttachment", true, INT32_MIN}},
    {87, {"UemHealthCheckAttachment", false, INT32_MIN}},
    {88, {"CtgRequestAttachment", false, 3}},
    {89, {"CtgResponseAttachment", false, INT32_MIN}},
    {90, {"ExternalCallAttachment", true, 2}},
    {91, {"MemoryUsageAttachment", false, INT32_MIN}},
    {92, {"RemoteCallClientAttachment", true, 6}},
    {93, {"RemoteCallServerAttachment", true, INT32_MIN}},
    {94, {"ImsTransactionAttachment", false, INT32_MIN}},
    {95, {"ImsTransactionExecutionAttachment", false, INT32_MIN}},
    {96, {"CustomExternalCallAttachment", false, INT32_MIN}},
    {97, {"DLIDatabaseAttachment", false, INT32_MIN}},
    {98, {"AwsLambdaServiceAttachment", true, INT32_MIN}},
    {99, {"TestAttachment", false, INT32_MIN}},
    {100, {"AkkaOutgoingAttachment", true, 3}},
    {101, {"AkkaIncomingAttachment", true, INT32_MIN}},
    {102, {"AwsLambdaClientAttachment", true, INT32_MIN}},
    {103, {"UplinkAttachment", false, INT32_MIN}},
};

// A native object of a type no field takes.
class ForeignObject : public correlation::AttachmentObject {};

// The refusal text of a field id the kind does not take; the capturing kinds
// name no field by their ids but a value type.
std::string invalidFieldText(correlation::ATTACHMENT_ID kind, int32_t id) {
    // Kinds 0, 1 and 35 share one fixed text without the id. For the others the id and name are
    // filled in: field 1000 of kind 27 gives invalid ATTACHMENT_FIELD_ID 1000 passed to
    // "SQLAttachment". The kind must be in EXPECTED, or at() throws std::out_of_range.
    if (kind == 0 || kind == 1 || kind == 35) return "unknown field in captured argument or return value attachment";
    return "invalid ATTACHMENT_FIELD_ID " + std::to_string(id) + " passed to \"" + EXPECTED.at(kind).name + "\"";
}

// Every value kind, the integer one holding what would be an address.
std::vector<correlation::AttachmentValue> valuesOfEveryKind() {
    // Callers get freshly built values on each call, so an object handed over in one attempt
    // cannot affect the next.
    std::vector<correlation::AttachmentValue> values;
    values.push_back(correlation::AttachmentValue::integer(0x10));
    values.push_back(correlation::AttachmentValue::string(util::HashableString("text", 1209)));
    values.push_back(
        correlation::AttachmentValue::keyValue(util::HashableString("k", 1209), util::HashableString("v", 1209)));
    values.push_back(correlation::AttachmentValue::floating(1.5));
    // The object belongs to its value from here on. Its type is foreign to the fields, so even a
    // row that accepts objects has to refuse it.
    values.push_back(
        correlation::AttachmentValue::object(std::unique_ptr<correlation::AttachmentObject>(new ForeignObject())));
    return values;
}

class EveryKind : public ::testing::TestWithParam<correlation::ATTACHMENT_ID> {
protected:
    // The pool receives the address of state_, so state_ must be declared before pool_: members
    // are built in declaration order and destroyed in reverse, which keeps the state alive for as
    // long as the pool.
    EveryKind() : state_(nullptr), pool_(1000, &state_) {}

    correlation::SharedCorrelationState state_;
    correlation::AttachmentPool pool_;
};

TEST_P(EveryKind, isBuiltWithTheIdentityOfItsKind) {
    const correlation::ATTACHMENT_ID id = GetParam();
    // Stops the test for a registered kind without a row here, before at() would throw.
    ASSERT_EQ(1u, EXPECTED.count(id));
    const ExpectedKind& expected = EXPECTED.at(id);
    correlation::Attachment* attachment = pool_.allocate(id);
    EXPECT_EQ(id, attachment->getId());
    EXPECT_STREQ(expected.name, attachment->getName());
    EXPECT_EQ(expected.entryOnly, attachment->isEntryOnly());
    EXPECT_EQ(expected.hostnameField, attachment->getHostnameFieldId());
    // Resolution is pending from the start exactly for kinds that have a host-name field: kind 24
    // with field 4 is pending, kind 27 with none is not.
    EXPECT_EQ(expected.hostnameField != INT32_MIN, attachment->isResolutionPending());
    EXPECT_TRUE(attachment->isChanged()) << "a fresh attachment has something to write";
    EXPECT_EQ(id == 103, attachment->isVerboseLogged()) << "only the uplinks are logged in full";
    pool_.release(attachment);
}

TEST_P(EveryKind, refusesUnknownFieldIdsNamingTheKindAndNamesThemInDecimal) {
    const correlation::ATTACHMENT_ID id = GetParam();
    std::unique_ptr<correlation::Attachment> attachment(correlation::AttachmentPool::create(id));
    const correlation::AttachmentKind& kind = *correlation::AttachmentKinds::find(id);
    // Five fixed ids cover negatives and both ends of the range. The loop then adds up to three
    // small ids that have no row, so gaps inside a kind's own numbering are tried too; a kind with
    // few gaps below 128 contributes fewer.
    std::vector<int32_t> unknown = {-1, -7, 1000, INT32_MIN, INT32_MAX};
    for (int32_t field = 0; field < 128 && unknown.size() < 8; ++field) {
        if (kind.rowOf(field) < 0) unknown.push_back(field);
    }
    const std::string fresh = correlationtest::AttachmentWire::write(*attachment, true);
    attachment->setChanged(true);
    for (int32_t field : unknown) {
        // A refused id the kind still names (the pool's -1) keeps its name.
        const int row = kind.rowOf(field);
        EXPECT_EQ(row < 0 ? std::to_string(field) : std::string(kind.row(row).name), attachment->getFieldName(field));
        try {
            // The value is a plain integer throughout, and the exact text is compared, which shows
            // that the refusal is about the field id and not the value.
            attachment->setField(field, correlation::AttachmentValue::integer(1));
            ADD_FAILURE() << "field " << field << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(invalidFieldText(id, field), error.what());
        }
    }
    std::unique_ptr<correlation::Attachment> other(correlation::AttachmentPool::create(id));
    EXPECT_EQ(correlationtest::AttachmentWire::write(*other, true), fresh) << "nothing changed";
}

TEST_P(EveryKind, refusesValuesOfTheWrongKindWithoutReadingThem) {
    const correlation::ATTACHMENT_ID id = GetParam();
    std::unique_ptr<correlation::Attachment> attachment(correlation::AttachmentPool::create(id));
    // A second attachment that is left alone, so that its bytes can be compared with those of the
    // tested one after the refusals.
    std::unique_ptr<correlation::Attachment> fresh(correlation::AttachmentPool::create(id));
    const correlation::AttachmentKind& kind = *correlation::AttachmentKinds::find(id);
    for (int row = 0; row < kind.table().rows.count; ++row) {
        const correlation::AttachmentFieldRow& field = kind.row(row);
        // The counting kinds name their fields by number, the capturing kinds their value types, the web
        // service server its vendor and technology.
        const bool namedByNumber =
            id <= 2 || id == 5 || id == 35 || (id >= 80 && id <= 82) || (id == 26 && (field.id == 4 || field.id == 5));
        if (!namedByNumber) {
            EXPECT_NE(std::to_string(field.id), attachment->getFieldName(field.id)) << "a named field";
        }
        const correlation::AttachmentValue::Kind accepted = correlation::valueKindRead(field.kind);
        // Rows whose kind maps to UNINITIALIZED have no single value kind to compare with, so only
        // their names are checked.
        if (accepted == correlation::AttachmentValue::UNINITIALIZED) continue;
        for (const correlation::AttachmentValue& value : valuesOfEveryKind()) {
            // The matching kind is skipped because it would be accepted and change the attachment.
            // OBJECT is the exception: for a row that takes objects, the foreign object is still
            // tried and must fail on its type.
            if (value.getKind() == accepted && accepted != correlation::AttachmentValue::OBJECT) continue;
            EXPECT_THROW(attachment->setField(field.id, value), std::invalid_argument)
                << field.name << " took a value of kind " << value.getKind();
            if (value.getKind() == correlation::AttachmentValue::OBJECT) {
                // Ownership moves only on success. A setter that took the object before checking
                // its type would leave a null pointer here.
                EXPECT_NE(nullptr, value.getObject()) << "a refused object stays with the caller";
            }
        }
    }
    // Both are written as finished nodes from the same starting state, so differing bytes mean
    // that a refused value left a trace.
    EXPECT_EQ(correlationtest::AttachmentWire::write(*fresh, true),
              correlationtest::AttachmentWire::write(*attachment, true));
}

// Every row index in a kind's table lies inside its rows: a log item, a write
// step or a sampling row past the end reads beyond the static table.
TEST_P(EveryKind, itsTableNamesOnlyItsOwnRows) {
    const correlation::AttachmentKindTable& table = correlation::AttachmentKinds::find(GetParam())->table();
    const int rows = table.rows.count;
    auto inside = [rows](int row) { return row >= 0 && row < rows; };
    for (int i = 0; i < table.log.count; ++i) {
        EXPECT_TRUE(inside(table.log[i].row)) << "log item " << i << " (" << table.log[i].label << ")";
    }
    for (int i = 0; i < table.writeOrder.count; ++i) {
        // Only the upper bound is checked, so negative steps pass, unlike the rows of log items,
        // which must be real indexes.
        EXPECT_LT(table.writeOrder[i], rows) << "write step " << i;
    }
    for (int i = 0; i < rows; ++i) {
        const correlation::AttachmentFieldRow& row = table.rows[i];
        // A negative otherForm is no index and is skipped.
        if (row.otherForm >= 0) {
            EXPECT_TRUE(inside(row.otherForm)) << row.name;
        }
        EXPECT_LT(row.lateFlag, 32) << row.name;
    }
    if (table.samplingKey != correlation::SamplingKeyRule::NONE) {
        // A kind with a sampling rule must have a valid first row. Later slots may be negative,
        // which the loop takes as unused.
        EXPECT_TRUE(inside(table.samplingRows[0])) << "first sampling row";
        for (int16_t row : table.samplingRows.rows) {
            if (row >= 0) {
                EXPECT_TRUE(inside(row)) << "sampling row " << row;
            }
        }
    }
}

// The test name suffix is the id in decimal. Suffixes must be unique and may hold only letters,
// digits and underscores, so a negative id would not work here.
INSTANTIATE_TEST_SUITE_P(Registered, EveryKind, ::testing::ValuesIn(correlation::AttachmentKinds::ids()),
                         [](const ::testing::TestParamInfo<correlation::ATTACHMENT_ID>& kind) {
                             return std::to_string(kind.param);
                         });

TEST(AttachmentKinds, theRegistryHoldsExactlyTheKindsOfTheTable) {
    // Sets make the comparison independent of registration order, and a mismatch prints both lists
    // of ids.
    std::set<correlation::ATTACHMENT_ID> registered(correlation::AttachmentKinds::ids().begin(),
                                                    correlation::AttachmentKinds::ids().end());
    std::set<correlation::ATTACHMENT_ID> expected;
    for (const auto& entry : EXPECTED) expected.insert(entry.first);
    EXPECT_EQ(expected, registered);
    correlation::SharedCorrelationState state(nullptr);
    correlation::AttachmentPool pool(1000, &state);
    // Covers two negative ids, the gaps such as 3, 4 and 6 to 19, and a few ids past the last
    // kind, 103.
    for (int32_t id = -2; id <= 110; ++id) {
        if (expected.count(id) != 0) continue;
        try {
            pool.allocate(id);
            ADD_FAILURE() << id;
        } catch (const util::IllegalArgumentException& error) {
            // The id is printed unsigned, so -1 is expected as 4294967295 and -2 as 4294967294.
            EXPECT_EQ("Can't allocate unknown attachment type: " + std::to_string(static_cast<uint32_t>(id)),
                      error.getMessage());
        }
    }
    // A refused allocation must not be counted, otherwise failures would use up the pool's limit.
    EXPECT_EQ(0u, pool.getCount());
}

}  // namespace
