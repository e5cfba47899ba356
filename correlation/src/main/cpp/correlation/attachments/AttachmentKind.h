// One attachment kind as a table: its identity (id, name, entry-only, host-name
// field, node-message field), one row per field id (name, value kind, wire
// field, write and reset rules), the order in which its message is written,
// the items of its log text and its sampling-key rule. TableAttachment runs
// every kind from its table; a kind's own class adds code only where its
// behaviour is its own (custom write steps). Tables are static and immutable;
// any thread may read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "correlation/AttachmentValue.h"
#include "correlation/Types.h"

namespace correlation {

// How setField stores a value and how the field is written.
enum class FieldKind : uint8_t {
    STRING,        // the string, copied whole
    INT32,         // the low 32 bits of the integer
    INT64,         // the integer
    BOOL,          // integer != 0
    KEY_VALUES,    // key/value appended to the key's list (KeyValueList entries)
    HEADERS,       // KEY_VALUES of HTTP headers: secret values stored masked
    KEY_VALUE,     // key/value replacing the key's value (KeyValue entries)
    STRING_LIST,   // the string appended to a list (written as a repeated field where the row has one)
    HEADER_MAP,    // a whole header map the agent made, handed over (object value)
    ANNOUNCEMENT,  // any value; only the late-field flag counts
    HOSTNAME,      // the string into the host-name resolvable base's host name
    PORT,          // the low 32 bits into the host-name resolvable base's port
    DURATION,      // the low 32 bits times 1000, -1 kept (a duration stored in the unit below)
    SAMPLE,        // an agent-made native record the kind takes over (the kind stores it itself)
    DOUBLE,        // a double the kind stores itself
    FLOAT,         // a single-precision float the kind stores itself
    BYTES,         // the bytes of a byte-array value, written in every message (also empty)
};

// The value kind a field of the kind reads; UNINITIALIZED for one that reads none.
// Inline: setField asks it for every value.
inline AttachmentValue::Kind valueKindRead(FieldKind kind) {
    switch (kind) {
        case FieldKind::STRING:
        case FieldKind::HOSTNAME:
        case FieldKind::STRING_LIST:
            return AttachmentValue::STRING;
        case FieldKind::INT32:
        case FieldKind::INT64:
        case FieldKind::BOOL:
        case FieldKind::PORT:
        case FieldKind::DURATION:
            return AttachmentValue::INTEGER;
        case FieldKind::KEY_VALUES:
        case FieldKind::HEADERS:
        case FieldKind::KEY_VALUE:
            return AttachmentValue::KEY_VALUE;
        case FieldKind::HEADER_MAP:
        case FieldKind::SAMPLE:
            return AttachmentValue::OBJECT;
        case FieldKind::DOUBLE:
            return AttachmentValue::DOUBLE;
        case FieldKind::FLOAT:
            return AttachmentValue::FLOAT;
        case FieldKind::BYTES:
            return AttachmentValue::BYTE_ARRAY;
        case FieldKind::ANNOUNCEMENT:
            break;
    }
    return AttachmentValue::UNINITIALIZED;
}

// Row flags.
enum FieldFlag : uint16_t {
    FIELD_FINAL = 1 << 0,          // written (and reset) only when the node has ended
    FIELD_KEEP = 1 << 1,           // never reset after a write
    FIELD_WHEN_TRUE = 1 << 2,      // a bool written only when true
    FIELD_WHEN_SET = 1 << 3,       // a number written whenever it was ever set
    FIELD_STARTED_STAYS = 1 << 4,  // a list stays started after its entries were sent
    FIELD_NEEDS_FLAG = 1 << 5,     // written only when its late-field flag is set
    FIELD_ALWAYS = 1 << 6,         // a number written in every message
    FIELD_NOT_NEGATIVE = 1 << 7,   // a number written only when it is 0 or more
    FIELD_FROM_UNSET = 1 << 8,     // a number written when it is not below its unset value (the unset value too)
    FIELD_AGGREGATED = 1 << 9,     // the field's word is a term of the aggregation hash (a wrapping sum)
    FIELD_REFUSED = 1 << 10,       // named, but setField refuses it (invalid-field error)
    FIELD_ONCE_PER_SET = 1 << 11,  // written once after each setField (kept, with a sent mark)
};

// A row of a kind's table. Id is the type of its first column as written:
// a kind whose rows are named writes its field enum's names there
// (FieldRowOf<field::Id>, through fieldRows), so each id stands once, in the
// enum; the compiled table holds AttachmentFieldRow.
template <class Id>
struct FieldRowOf {
    Id id;
    const char* name;
    FieldKind kind;
    // The field number in the kind's message; 0 for a field never written.
    int32_t wireField;
    uint16_t flags;
    // The late-field flag the field sets (or announces); -1 for none.
    int8_t lateFlag;
    // The row of the other header form (a list against a whole map); -1 for
    // none. Written as the other form's field id; fieldRows makes it the row.
    int8_t otherForm;
    // The condition text of the assertion when the other form refuses this one.
    const char* otherFormCondition;
    // A number's value meaning "not set".
    int64_t unset;
};
using AttachmentFieldRow = FieldRowOf<ATTACHMENT_FIELD_ID>;

// Negative write steps: the IP container of a resolvable kind, then the
// kind's own steps from CUSTOM_STEP downwards.
const int16_t STEP_IP_CONTAINER = -1;
const int16_t CUSTOM_STEP = -2;

struct AttachmentLogItem {
    int16_t row;
    const char* label;
    // Only when the field was ever set.
    bool onlyWhenSet;
};

enum class SamplingKeyRule : uint8_t {
    NONE,
    URL,  // the engine's URL sampling key of the first row's URL and the second row's method
    // The first row's string hash (stored, else computed), also the aggregation hash.
    STRING_HASH,
    // util::hashBytes (seed 0xe17a1465) over the words of the rows, up to the first -1.
    WORDS,
};

// One of a table's lists: a whole array (its length taken from its type), a
// first item and a count, or none.
template <class T>
struct TableItems {
    const T* items;
    uint16_t count;
    constexpr TableItems(std::nullptr_t = nullptr) : items(nullptr), count(0) {}
    constexpr TableItems(const T* first, uint16_t itemCount) : items(first), count(itemCount) {}
    template <std::size_t N>
    constexpr TableItems(const T (&array)[N]) : items(array), count(static_cast<uint16_t>(N)) {}
    template <std::size_t N>
    constexpr TableItems(const std::array<T, N>& array) : items(array.data()), count(static_cast<uint16_t>(N)) {}
    constexpr const T& operator[](int index) const { return items[index]; }
};

// The rows a sampling key reads, up to four; those not given are -1 (the end
// of a WORDS key).
struct SamplingRows {
    static constexpr int MOST = 4;
    int16_t rows[MOST];
    constexpr SamplingRows(int16_t first = -1, int16_t second = -1, int16_t third = -1, int16_t fourth = -1)
        : rows{first, second, third, fourth} {}
    constexpr int16_t operator[](int index) const { return rows[index]; }
};

// The highest id the registry of kinds holds (AttachmentKinds): ids run from
// 0 to this.
constexpr ATTACHMENT_ID MAXIMUM_ATTACHMENT_ID = 103;

// A kind's table. A kind fills in by name what it has, in a constexpr lambda
// (`AttachmentKindTable kind; kind.id = 22; ... return kind;`), and leaves
// the rest at the defaults below. Every kind sets its id (within the
// registry), its name and its node-message field: kindOf refuses a table
// without them at compile time.
struct AttachmentKindTable {
    // Unset: outside the registry.
    ATTACHMENT_ID id = -1;
    const char* name = nullptr;
    bool entryOnly = false;
    bool requiresFinishedNode = false;
    // The host-name field of a resolvable kind; none by default (Attachment::NO_HOSTNAME_FIELD).
    ATTACHMENT_FIELD_ID hostnameFieldId = INT32_MIN;
    // The kind's field in the node message; 0 (unset) is none.
    int32_t nodeMessageField = 0;
    TableItems<AttachmentFieldRow> rows;
    // Row indexes and steps in write order (the wire reads them reversed).
    TableItems<int16_t> writeOrder;
    // The IP container's field in the kind's message (resolvable kinds).
    int32_t ipContainerField = 0;
    TableItems<AttachmentLogItem> log;
    // Appended after the log items.
    const char* logTail = nullptr;
    SamplingKeyRule samplingKey = SamplingKeyRule::NONE;
    SamplingRows samplingRows;
};

// A table names its rows where their ids are not their positions or where
// its lists do more than run through them in order: each row's first column
// is a name of the kind's field enum (a stable tag, never a position), and
// the lists find a name's row at compile time. A table without names is a
// small one whose ids are its positions. Where a table or a name breaks those
// rules, it does not compile, and the compiler's first line names the
// offending field: refuseRow for a row of the table (its field name), the
// instantiation of row<...> for a name in a list without a row. Declared,
// never defined and not constexpr, this makes the list that uses the name fail.
void fieldIdStandsNowhereInTheTable();

// Refuses a row of a table at compile time, naming it: comparing two unrelated
// texts is no constant expression, and the compiler prints both ("'((const
// char*)"WEBREQUEST_QUERY_STRING") < ((const char*)"its field id stands twice
// in the table")' is not a constant expression").
constexpr bool refuseRow(const char* fieldName, const char* rule) { return fieldName < rule; }

// The row that holds a field id. Used where a constant is needed (a
// constexpr list, a variable template), an id that does not stand in the
// rows exactly once does not compile.
template <std::size_t N>
constexpr int16_t rowOfField(const std::array<AttachmentFieldRow, N>& rows, ATTACHMENT_FIELD_ID id) {
    int found = -1;
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].id != id) continue;
        if (found >= 0 && refuseRow(rows[i].name, "its field id stands twice in the table")) return -1;
        found = static_cast<int>(i);
    }
    if (found < 0) fieldIdStandsNowhereInTheTable();
    return static_cast<int16_t>(found);
}

// The row of a field id in a list two kinds share: the same in both kinds'
// rows, or the list does not compile.
template <std::size_t N, std::size_t M>
constexpr int16_t rowOfSharedField(const std::array<AttachmentFieldRow, N>& first,
                                   const std::array<AttachmentFieldRow, M>& second, ATTACHMENT_FIELD_ID id) {
    const int16_t row = rowOfField(first, id);
    if (rowOfField(second, id) != row) {
        if (refuseRow(first[row].name, "its field id stands in another row of the other table")) return -1;
    }
    return row;
}

// A kind's rows as written, checked and completed at compile time (assign
// the result to a constexpr variable): every field id stands once, and the
// other-form column, written as the other form's field id, becomes its row.
// Named rows give their enum (fieldRows<field::Id>({{field::URI, ...}, ...}),
// where a bare number does not compile); rows without names hold their
// positions as ids (fieldRows({{0, ...}, {1, ...}})).
template <class Id = ATTACHMENT_FIELD_ID, std::size_t N>
constexpr std::array<AttachmentFieldRow, N> fieldRows(const FieldRowOf<Id> (&written)[N]) {
    std::array<AttachmentFieldRow, N> rows{};
    for (std::size_t i = 0; i < N; ++i) {
        const FieldRowOf<Id>& row = written[i];
        rows[i] = {row.id,    row.name,     row.kind,      row.wireField,
                   row.flags, row.lateFlag, row.otherForm, row.otherFormCondition,
                   row.unset};
        if (std::is_same<Id, ATTACHMENT_FIELD_ID>::value && rows[i].id != static_cast<ATTACHMENT_FIELD_ID>(i)) {
            if (refuseRow(row.name, "its field id is not its position in a table without names")) return rows;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        static_cast<void>(rowOfField(rows, rows[i].id));
        if (written[i].otherForm >= 0) rows[i].otherForm = static_cast<int8_t>(rowOfField(rows, written[i].otherForm));
    }
    return rows;
}

// A kind's table with its field-id index.
class AttachmentKind {
public:
    explicit AttachmentKind(const AttachmentKindTable& table);

    const AttachmentKindTable& table() const { return table_; }
    bool isResolvable() const;
    // The row of a field id, -1 when the kind does not accept it.
    int rowOf(ATTACHMENT_FIELD_ID id) const {
        if (id >= 0 && id < INDEX_SIZE) return index_[id];
        for (int i = 0; i < table_.rows.count; ++i) {
            if (table_.rows[i].id == id) return i;
        }
        return -1;
    }
    const AttachmentFieldRow& row(int index) const { return table_.rows[index]; }

    // How setField stores a row's value and how a write writes it: the plain
    // strings and numbers directly, every other row by its full rules.
    enum class Path : uint8_t { GENERAL, SKIP, STRING, INT32, INT64, HOSTNAME, PORT };
    Path setPath(int index) const { return index < TRACKED_ROWS ? setPaths_[index] : Path::GENERAL; }
    Path writePath(int index) const { return index < TRACKED_ROWS ? writePaths_[index] : Path::GENERAL; }

    // Rows are tracked by a bit each when there are at most this many.
    static constexpr int TRACKED_ROWS = 64;
    bool tracksRows() const { return table_.rows.count <= TRACKED_ROWS; }
    // The rows whose state also changes outside setField (the host name of
    // the resolvable base): reset after every write whether set or not.
    uint64_t alwaysResetRows() const { return alwaysResetRows_; }

private:
    static constexpr int INDEX_SIZE = 128;
    const AttachmentKindTable& table_;
    int8_t index_[INDEX_SIZE];
    uint64_t alwaysResetRows_;
    Path setPaths_[TRACKED_ROWS];
    Path writePaths_[TRACKED_ROWS];
};

// A half-declared kind's refusals. kindOf instantiates each with the kind's
// id, so that the compiler's first line names the kind ("In instantiation of
// 'struct correlation::AttachmentKindIdInTheRegistry<104, false>'").
template <ATTACHMENT_ID id, bool holds>
struct AttachmentKindIdInTheRegistry {
    static_assert(holds,
                  "an attachment kind's id runs from 0 to MAXIMUM_ATTACHMENT_ID (AttachmentKind.h): give the "
                  "kind its id, or raise the maximum");
    static constexpr bool checked = true;
};
template <ATTACHMENT_ID id, bool holds>
struct AttachmentKindHasItsName {
    static_assert(holds, "every attachment kind sets its name");
    static constexpr bool checked = true;
};
template <ATTACHMENT_ID id, bool holds>
struct AttachmentKindHasItsNodeMessageField {
    static_assert(holds, "every attachment kind sets nodeMessageField, its field in the node message");
    static constexpr bool checked = true;
};

// The kind of a static table, built on its first use. A table without its id
// in the registry, its name or its node-message field does not compile.
template <const AttachmentKindTable& table>
const AttachmentKind& kindOf() {
    static_assert(AttachmentKindIdInTheRegistry < table.id,
                  table.id >= 0 && table.id <= MAXIMUM_ATTACHMENT_ID > ::checked);
    static_assert(AttachmentKindHasItsName<table.id, table.name != nullptr>::checked);
    static_assert(AttachmentKindHasItsNodeMessageField<table.id, (table.nodeMessageField > 0)>::checked);
    static const AttachmentKind instance(table);
    return instance;
}

}  // namespace correlation
