/*
 * Takes a database statement from its raw text to its sent form. setField stores the text and
 * gathers bind values, applyAggregationMechanism swaps the text for a normalised, interned string
 * and derives a missing method type, and the table-driven base writes the rows in WRITE_ORDER,
 * calling writeCustomStep for the service type and the bind values. normalized_ links the first
 * two: storing a statement clears it and finishing the normalisation sets it, so that work is done
 * once per statement. Commit and rollback types are also passed on to the node's
 * ConnectionPoolAttachment, under that attachment's own lock.
 */
#include "correlation/attachments/SQLAttachment.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/DatabaseTypes.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/AttachmentLockHolder.h"
#include "correlation/detail/SqlNormalizationCache.h"
#include "correlation/detail/StringHash.h"
#include "util/AsciiCase.h"
#include "util/Ccsid.h"
#include "util/Preconditions.h"
#include "util/SqlNormalizer.h"

namespace correlation {

namespace {

typedef SQLAttachment S;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<S::Field>({
    {S::STATEMENT, "SQL_STATEMENT", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    // The bind values and keys are kept and written by the class.
    {S::BIND_VALUES, "SQL_BIND_VALUES", FieldKind::STRING_LIST, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {S::NUM_ROWS_RETURNED, "SQL_NUM_ROWS_RETURNED", FieldKind::INT32, 3, 0, -1, -1, nullptr, -1},
    {S::METHOD_TYPE, "SQL_METHOD_TYPE", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {S::RESULTSET_FETCH_SIZE, "SQL_RESULTSET_FETCH_SIZE", FieldKind::INT32, 5, 0, -1, -1, nullptr, -1},
    {S::ROUND_TRIPS, "SQL_ROUND_TRIPS", FieldKind::INT32, 6, 0, -1, -1, nullptr, -1},
    {S::BIND_KEYS, "SQL_BIND_KEYS", FieldKind::STRING_LIST, 0, FIELD_KEEP, -1, -1, nullptr, 0},
});

// The row of a field, named by the class's field ids (stable tags, never
// positions), found at compile time: an id that does not stand in ROWS
// exactly once does not compile.
template <S::Field id>
constexpr int16_t row = rowOfField(ROWS, id);

// Fields 4 (once), 1, the bind values (8, or 2 and 7), 3, 5, 6; the wire reads them reversed.
constexpr int16_t WRITE_ORDER[] = {S::SERVICE_TYPE_STEP,         row<S::STATEMENT>,
                                   S::BIND_VALUES_STEP,          row<S::NUM_ROWS_RETURNED>,
                                   row<S::RESULTSET_FETCH_SIZE>, row<S::ROUND_TRIPS>};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = S::ID;
    kind.name = "SQLAttachment";
    kind.nodeMessageField = 19;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind;
}();

// The text from offset on starts with rest (case-insensitively).
bool continuesWith(const char* text, size_t length, size_t offset, const char* rest) {
    const size_t restLength = std::strlen(rest);
    // offset is compared first, since length - offset is unsigned and would wrap for a text
    // shorter than offset. An empty rest matches any text that reaches offset.
    return offset <= length && length - offset >= restLength &&
           util::asciiEqualsIgnoreCase(text + offset, rest, restLength);
}

// A keyword cut after its fourth letter. deriveMethodType has ruled out texts of three characters
// or fewer before it compares first, and it looks for rest at offset 4, so SELECT is "SELE" plus
// "CT".
struct Keyword {
    const char first[5];
    const char* rest;
    int32_t methodType;
};

// The match is a plain prefix test from the first character of the text: no blanks are skipped and
// no word end is asked for. "BEGIN BATCH" is found, while "BEGIN" alone matches no entry and ends
// as EXECUTE.
const Keyword KEYWORDS[] = {
    {"INSE", "RT", DbMethodType::EXECUTE_UPDATE},        {"UPDA", "TE", DbMethodType::EXECUTE_UPDATE},
    {"DELE", "TE", DbMethodType::EXECUTE_UPDATE},        {"CREA", "TE", DbMethodType::EXECUTE_UPDATE},
    {"DROP", "", DbMethodType::EXECUTE_UPDATE},          {"SELE", "CT", DbMethodType::EXECUTE_QUERY},
    {"SHOW", "", DbMethodType::EXECUTE_QUERY},           {"COMM", "IT", DbMethodType::CONNECTION_COMMIT},
    {"ROLL", "BACK", DbMethodType::CONNECTION_ROLLBACK}, {"BEGI", "N BATCH", DbMethodType::EXECUTE_BATCH},
};

// Types for which applyAggregationMechanism interns the statement without running the normaliser.
bool isMongoDbMethod(int32_t methodType) {
    return (methodType >= DbMethodType::MONGO_DB_FIRST && methodType <= DbMethodType::MONGO_DB_LAST) ||
           (methodType >= 300 && methodType <= 303);
}

// The node's pool attachment; null without one.
ConnectionPoolAttachment* poolOf(const Node* node) {
    // dynamic_cast turns an attachment of another class into null, so callers have a single case
    // to test.
    return dynamic_cast<ConnectionPoolAttachment*>(
        const_cast<Node*>(node)->getAttachment(ConnectionPoolAttachment::ID));
}

}  // namespace

// The pool's lock covers the read of the mechanism, as hold is destroyed after the return
// expression has been evaluated.
int32_t getAggregationMechanism(const Node* node) {
    KESTROVA_ASSERT_TEXT(node != NULL, "node!=NULL");
    ConnectionPoolAttachment* pool = poolOf(node);
    AttachmentLockHolder hold(pool);
    return pool != nullptr ? pool->getAggregationMechanism() : DbAggregationMechanism::UNDEFINED;
}

const AttachmentKind& SQLAttachment::kind() { return kindOf<TABLE>(); }

// serviceType_ starts at NOT_SET, which writeCustomStep takes as the sign to send the method type
// in its place.
SQLAttachment::SQLAttachment()
    : TableAttachment<Attachment>(kind()),
      serviceTypeSent_(false),
      normalized_(false),
      serviceType_(DbServiceType::NOT_SET) {}

// Bind values and keys bypass the slots and go to the front container; a list left empty by
// mergeBindValues gets a new container first. Other ids take the table route of the base.
void SQLAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    if (id == BIND_VALUES || id == BIND_KEYS) {
        const int index = getKind().rowOf(id);
        // Checked before anything is created, so a value of the wrong kind leaves the lists as
        // they were.
        checkValueKind(getKind().row(index), value);
        std::unique_ptr<std::vector<BindValueContainer>> created;
        std::vector<BindValueContainer>* containers = bindValues_.get();
        if (containers == nullptr) {
            created.reset(new std::vector<BindValueContainer>(1));
            containers = created.get();
        } else if (containers->empty()) {
            containers->emplace_back();
        }
        BindValueContainer& first = containers->front();
        (id == BIND_VALUES ? first.values : first.keys).push_back(value.getString());
        // The new list is handed over once the value is in it: if push_back throws, bindValues_
        // stays null.
        if (created) bindValues_ = std::move(created);
        return;
    }
    TableAttachment<Attachment>::setField(id, value);
    // Reached after the base has accepted the value, so a refused one does not undo an earlier
    // normalisation.
    if (id == STATEMENT) normalized_ = false;
}

// Stores into the slot directly, with no kind check: the callers pass an int32_t for an INT32 row.
void SQLAttachment::setNumber(ATTACHMENT_FIELD_ID id, int32_t value) {
    Slot& slot = slotOf(id);
    slot.number = value;
    slot.set = true;
}

void SQLAttachment::setMethodType(int32_t methodType) { setNumber(METHOD_TYPE, methodType); }
void SQLAttachment::setRowsReturned(int32_t rows) { setNumber(NUM_ROWS_RETURNED, rows); }
void SQLAttachment::setFetchSize(int32_t fetchSize) { setNumber(RESULTSET_FETCH_SIZE, fetchSize); }

bool SQLAttachment::toString(Correlation& correlation, std::ostream& out) const {
    out << "serviceType=" << DbServiceType::text(serviceType_) << ",methodType=" << DbMethodType::text(getMethodType())
        << ",sqlStatement=" << correlation.appendStringValue(getStatement()) << ",rows=" << getRowsReturned()
        << ",fetchsize=" << getFetchSize() << ",roundtrips=" << slotOf(ROUND_TRIPS).number;
    return true;
}

// The prepare form is odd, with unsigned wrap-around on overflow: a statement hash of 10 gives 21
// for a prepare and 10 for an execution, so the two keys differ.
uint64_t SQLAttachment::getAggregationHash(Correlation& correlation) {
    const int32_t methodType = getMethodType();
    if (methodType == DbMethodType::UNDEFINED) return 0;
    const uint64_t hash = stringHash(getStatement());
    if (methodType == DbMethodType::PREPARE && correlation.getSettings().enableSplitDbPrepareExecutionAggregation) {
        return 2 * hash + 1;
    }
    return hash;
}

void SQLAttachment::aggregateAsOther(Correlation& correlation) {
    serviceType_ = DbServiceType::UNDEFINED;
    util::HashableString other;
    // When the text cannot be cached the old statement stays, although the service type has
    // already changed.
    if (correlation.cacheCString(other, "Other statements", util::ccsid::CCSID_UTF8, 0, false)) {
        slotOf(STATEMENT).text = other;
    }
}

void SQLAttachment::computeServiceType(bool forced) {
    const int32_t methodType = getMethodType();
    // The casts make one comparison cover both ends of the range: -1 becomes 4294967295 and is
    // above LAST.
    if (static_cast<uint32_t>(methodType) > static_cast<uint32_t>(DbMethodType::LAST)) return;
    serviceType_ = forced ? DbServiceType::UNDEFINED : DbServiceType::ofMethodType(methodType);
    setChanged(true);
}

bool SQLAttachment::allowsMissingExit() const {
    return getMethodType() != DbMethodType::MONGO_DB_FIND || serviceType_ != DbServiceType::NOT_SET;
}

int32_t SQLAttachment::deriveMethodType(const char* text, size_t length) {
    if (length == 0) return DbMethodType::UNDEFINED;
    if (length <= 3) return DbMethodType::EXECUTE;
    for (const Keyword& keyword : KEYWORDS) {
        if (continuesWith(text, length, 0, keyword.first) && continuesWith(text, length, 4, keyword.rest)) {
            return keyword.methodType;
        }
    }
    return DbMethodType::EXECUTE;
}

// A method type that is already set wins over the text. deriveMethodType gives UNDEFINED for an
// empty text alone, so any other text ends with a type, EXECUTE if no keyword fits.
void SQLAttachment::deriveFrom(Correlation& correlation, const char* text, size_t length, const Node& node) {
    if (!correlation.getStartupConfig().deriveDbMethodTypes || getMethodType() != DbMethodType::UNDEFINED) return;
    const int32_t derived = deriveMethodType(text, length);
    if (derived == DbMethodType::UNDEFINED) return;
    setMethodType(derived);
    propagateConnectionMethodType(correlation, derived, &node);
}

// The first connection type to arrive stays: a pool attachment that already has a method type is
// left alone, and so is one that cannot be cloned.
void SQLAttachment::propagateConnectionMethodType(Correlation& correlation, int32_t methodType, const Node* node) {
    if (methodType < DbMethodType::CONNECTION_ACQUISITION || methodType > DbMethodType::CONNECTION_ROLLBACK ||
        node == nullptr) {
        return;
    }
    // The inner block limits the pool's lock to reading, changing or cloning the attachment; it is
    // released before replaceAttachment runs on the node.
    ConnectionPoolAttachment* copy = nullptr;
    {
        ConnectionPoolAttachment* pool = poolOf(node);
        AttachmentLockHolder hold(pool);
        if (pool == nullptr || pool->getMethodType() != DbMethodType::UNDEFINED) return;
        if (pool->getMultiCount() == 0) {
            pool->setMethodType(methodType);
            pool->setChanged(true);
            return;
        }
        // Shared with other nodes: only this node's call is a connection call.
        copy = pool->clone(correlation);
        if (copy == nullptr) return;
        // The copy is not attached yet, so it is complete before the node can hand it out.
        copy->setMethodType(methodType);
        copy->setChanged(true);
    }
    // When the node does not take the copy, it still belongs to this method, which gives it back
    // to the attachment pool so that it does not leak.
    if (!const_cast<Node*>(node)->replaceAttachment(ConnectionPoolAttachment::ID, copy)) {
        correlation.getAttachmentPool().release(copy);
    }
}

// Leaves the statement known by its hash where interning succeeds. The ways are tried from cheap
// to costly: already interned, MongoDB text taken as it is, a hit in the normalisation cache, and
// last the normaliser itself.
void SQLAttachment::applyAggregationMechanism(Correlation& correlation, const Node& node) {
    if (normalized_) return;
    util::HashableString& statement = slotOf(STATEMENT).text;
    // A non-zero hash marks a statement that is already interned, so just the mark is missing.
    if (statement.getHash() != 0) {
        normalized_ = true;
        return;
    }
    // normalized_ stays false here, so a text that arrives later is still handled.
    if (statement.length() == 0) return;
    const uint32_t limit = static_cast<uint32_t>(MAXIMUM_STATEMENT_LENGTH);
    if (isMongoDbMethod(getMethodType())) {
        // Documents keep their shape: interned as they are.
        if (statement.getCcsid() != 0) {
            // Copied because cacheString also gets statement to fill, while data() points into the
            // text of that same string.
            const std::string text(statement.data(), statement.length());
            correlation.cacheString(statement, text.data(), text.size(), statement.getCcsid(), limit, false);
        }
        setChanged(true);
        normalized_ = true;
        return;
    }
    // Taken from the raw text before statement is overwritten; both find and insert need this key.
    const uint64_t key = stringHash(statement);
    SqlNormalizationCache& cache = correlation.getSqlNormalizationCache();
    uint64_t normalizedHash = 0;
    std::string prefix;
    // An entry counts only while its normalised string is still in the string cache. Without that
    // test the statement would become a bare hash with no text behind it. An entry that fails the
    // test falls through, and the statement is normalised again.
    if (cache.find(key, normalizedHash, prefix) && correlation.isStringCached(normalizedHash)) {
        statement = util::HashableString(std::string(), 0, normalizedHash);
        // The statement carries no text on this way, so the stored prefix stands in for it when
        // the method type is derived.
        deriveFrom(correlation, prefix.data(), prefix.size(), node);
        setChanged(true);
        normalized_ = true;
        return;
    }
    const int32_t mechanism = getAggregationMechanism(&node);
    const bool jsonAware =
        mechanism == DbAggregationMechanism::MONGO_DB || mechanism == DbAggregationMechanism::MONGO3_DB ||
        mechanism == DbAggregationMechanism::MONGO_DB_ASYNC || mechanism == DbAggregationMechanism::CQL;
    // The normaliser reads up to the first NUL: the raw text as a C string.
    const std::string raw(statement.data(), statement.length());
    // Given its full 4096 characters because the builder works in this buffer. The inner block
    // ends the builder before output is tested for being empty.
    std::string output(limit, '\0');
    {
        util::StringBuilder builder(output);
        util::normalizeSqlStatement(raw.c_str(), builder, jsonAware);
    }
    if (output.empty()) util::normalizeSqlStatementFallback(raw.c_str(), limit, output);
    correlation.cacheString(statement, output.data(), output.size(), util::ccsid::CCSID_UTF8, limit, false);
    deriveFrom(correlation, output.data(), output.size(), node);
    // Cached only when interning gave a hash, since a later hit rebuilds the statement from that
    // hash alone.
    if (statement.getHash() != 0) {
        // max keeps a negative size setting from turning into a huge unsigned limit: -1 becomes 0.
        cache.insert(key, statement.getHash(), output,
                     static_cast<uint32_t>(std::max<int32_t>(0, correlation.getSettings().sqlNormalizationCacheSize)));
    }
    setChanged(true);
    normalized_ = true;
}

// Containers move over in their order until limit is reached: with 2 held, a limit of 3 and 2
// arriving, one is moved, one is dropped and the result is false. Dropped ones are gone from both
// sides, as the other list is cleared either way.
bool SQLAttachment::mergeBindValues(SQLAttachment* mergableAttachment, uint32_t limit) {
    KESTROVA_ASSERT_TEXT(mergableAttachment != nullptr, "mergableAttachment!=nullptr");
    if (!mergableAttachment->bindValues_) return true;
    if (!bindValues_) bindValues_.reset(new std::vector<BindValueContainer>());
    bool dropped = false;
    for (BindValueContainer& container : *mergableAttachment->bindValues_) {
        if (bindValues_->size() < limit) {
            bindValues_->push_back(std::move(container));
        } else {
            dropped = true;
        }
    }
    mergableAttachment->bindValues_->clear();
    return !dropped;
}

void SQLAttachment::writeBindValues(AttachmentMessageEncoder& message, bool oldForm) const {
    if (!bindValues_ || bindValues_->empty()) return;
    // Last to first, so that the wire reads containers, values and keys in order.
    if (oldForm) {
        // The old form has no container level: the first container alone is written, with its
        // values as field 2 and its keys as field 7 of the message itself.
        const BindValueContainer& first = bindValues_->front();
        for (size_t i = first.values.size(); i > 0; --i) message.putHashableString(2, first.values[i - 1]);
        for (size_t i = first.keys.size(); i > 0; --i) message.putHashableString(7, first.keys[i - 1]);
        return;
    }
    for (size_t c = bindValues_->size(); c > 0; --c) {
        const BindValueContainer& container = (*bindValues_)[c - 1];
        // For containers A and B the loop writes B, then A, each finished before the next starts.
        // Values go in before keys, which puts the keys first on the wire.
        AttachmentMessageEncoder nested = message.start(8);
        for (size_t i = container.values.size(); i > 0; --i) nested.putHashableString(2, container.values[i - 1]);
        for (size_t i = container.keys.size(); i > 0; --i) nested.putHashableString(1, container.keys[i - 1]);
        nested.finish();
    }
}

void SQLAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) {
    switch (step) {
        case SERVICE_TYPE_STEP:
            // Once sent, the number is not written again, whatever serviceType_ becomes later.
            if (serviceTypeSent_) break;
            message.putInt32(4, serviceType_ == DbServiceType::NOT_SET ? getMethodType() : serviceType_);
            serviceTypeSent_ = true;
            break;
        case BIND_VALUES_STEP:
            // Without a correlation there are no settings to ask, and the container form is used.
            writeBindValues(message, encoder.correlation != nullptr &&
                                         encoder.correlation->getSettings().enableUseOldBindValueProtocol);
            break;
        default:
            break;
    }
}

}  // namespace correlation
