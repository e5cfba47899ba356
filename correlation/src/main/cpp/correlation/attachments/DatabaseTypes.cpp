/*
 * Turns the numeric codes of database calls into log names and derives a service type from a
 * method type. Method texts sit in an array indexed by the code, while service types and
 * mechanisms are value-name pairs searched in order. A service type without a name of its own
 * falls through to the method texts, so one number can be printed whichever of the two it holds.
 * The tables are constant and every text returned is a string literal, so callers never free one.
 */
#include "correlation/attachments/DatabaseTypes.h"

#include <cstddef>

namespace correlation {

namespace {

const char* const UNDEFINED_VALUE = "UNDEFINED_VALUE";

// Indexed by method type 0 to 71; null: no text.
const char* const METHOD_TEXTS[DbMethodType::LAST + 1] = {
    "UNDEFINED", "PREPARE", "PREPARE_CALL", "EXECUTE", "EXECUTE_RS", "EXECUTE_BATCH", "EXECUTE_QUERY", "EXECUTE_UPDATE",
    "ADD_BATCH", "RESULTSET_NEXT_TRUE", "RESULTSET_NEXT_FALSE", "RESULTSET_CLOSE", "CONNECTION_ACQUISITION",
    "CONNECTION_COMMIT", "CONNECTION_ROLLBACK", "CONNECTION_CREATESTATEMENT",
    // 16 to 29
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,
    // 30 to 41
    "MONGO_DB_DISTINCT", "MONGO_DB_FIND", "MONGO_DB_FIND_AND_MODIFY", "MONGO_DB_FIND_ONE", "MONGO_DB_GET_COUNT",
    "MONGO_DB_INSERT", "MONGO_DB_REMOVE", "MONGO_DB_SAVE", "MONGO_DB_UPDATE", nullptr, nullptr, nullptr,
    // 42 to 48
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    // 49 to 55
    "MONGO_DB_NEXT", "MONGO_DB_AUTHENTICATE", "MONGO_DB_COMMAND", "MONGO_DB_DROPDATABASE", "MONGO_DB_LISTCOLLECTIONS",
    "MONGO_DB_CREATECOLLECTION", "MONGO_DB_FIND_AND_REMOVE",
    // 56 to 69
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,
    // 70, 71
    "ZOS_DB2", "ZOS_DLI"};

struct Named {
    int32_t value;
    const char* name;
};

// The values start at 100, above the last method type (71), so a number can't match both this
// table and the method texts. A new entry at 71 or below would hide the method text of that
// number.
const Named SERVICE_TYPES[] = {
    {100, "DB_SERVICE_TYPE_UNDEFINED"},
    {102, "DB_SERVICE_TYPE_CALLABLE"},
    {103, "DB_SERVICE_TYPE_UPDATE"},
    {104, "DB_SERVICE_TYPE_QUERY"},
    {105, "DB_SERVICE_TYPE_PREPARE_ONLY"},
    {200, "DB_SERVICE_TYPE_CONNECTION_UNDEFINED"},
    {201, "DB_SERVICE_TYPE_CONNECTION_ACQUISITION"},
    {202, "DB_SERVICE_TYPE_CONNECTION_COMMIT"},
    {203, "DB_SERVICE_TYPE_CONNECTION_ROLLBACK"},
    {204, "DB_SERVICE_TYPE_CONNECTION_AUTHENTICATION"},
    {300, "DB_SERVICE_TYPE_MONGO_DB_READ"},
    {301, "DB_SERVICE_TYPE_MONGO_DB_WRITE"},
    {302, "DB_SERVICE_TYPE_MONGO_DB_AGGREGATION"},
    {303, "DB_SERVICE_TYPE_MONGO_DB_COMMAND"},
    {400, "DB_SERVICE_TYPE_COUCHBASE_DB_READ"},
    {401, "DB_SERVICE_TYPE_COUCHBASE_DB_WRITE"},
    {402, "DB_SERVICE_TYPE_COUCHBASE_DB_QUERY"},
    {403, "DB_SERVICE_TYPE_COUCHBASE_DB_VIEW"},
};

// The values have gaps (7, and 11 to 99), which is why they are searched for and not used as an
// index.
const Named MECHANISMS[] = {
    {0, "DB_AGGREGATION_MECHANISM_UNDEFINED"},
    {1, "DB_AGGREGATION_MECHANISM_JDBC"},
    {2, "DB_AGGREGATION_MECHANISM_MONGO_DB"},
    {3, "DB_AGGREGATION_MECHANISM_ADO_DOTNET"},
    {4, "DB_AGGREGATION_MECHANISM_MONGO3_DB"},
    {5, "DB_AGGREGATION_MECHANISM_MONGO_DB_ASYNC"},
    {6, "DB_AGGREGATION_MECHANISM_CQL"},
    {8, "DB_AGGREGATION_MECHANISM_ADK_SQL"},
    {9, "DB_AGGREGATION_MECHANISM_ZOS_DB2"},
    {10, "DB_AGGREGATION_MECHANISM_ZOS_DLI"},
    {100, "DB_AGGREGATION_MECHANISM_NO_AGGREGATION"},
};

// Returns null for a value not in the table, leaving each caller to choose its own fallback.
template <std::size_t N>
const char* find(const Named (&table)[N], int32_t value) {
    for (const Named& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

}  // namespace

const char* DbMethodType::text(int32_t methodType) {
    // The range tests must come first, as they keep a negative or too large value from indexing
    // the array.
    if (methodType < 0 || methodType > LAST || METHOD_TEXTS[methodType] == nullptr) return UNDEFINED_VALUE;
    return METHOD_TEXTS[methodType];
}

int32_t DbServiceType::ofMethodType(int32_t methodType) {
    switch (methodType) {
        case 3:
            return CALLABLE;
        case 6:
            return QUERY;
        case 7:
            return UPDATE;
        case 12:
            return CONNECTION_ACQUISITION;
        case 13:
            return CONNECTION_COMMIT;
        case 14:
            return CONNECTION_ROLLBACK;
        case 30:
        case 34:
        case 39:
        case 40:
        case 41:
            // 39 to 41 have a service type here although their method texts are null.
            return 302;
        case 31:
        case 33:
        case 49:
        case 53:
            return 300;
        case 32:
        case 35:
        case 36:
        case 37:
        case 38:
        case 52:
        case 54:
        case 55:
            return 301;
        case 50:
            // Authentication keeps its method type as its service type.
            return 50;
        case 51:
            return 303;
        // Method types without a case end here, such as 1 (PREPARE) and 70 (ZOS_DB2), which both
        // give 100.
        default:
            return UNDEFINED;
    }
}

const char* DbServiceType::text(int32_t serviceType) {
    // 104 is found here as DB_SERVICE_TYPE_QUERY; 50 isn't, so the method texts give
    // MONGO_DB_AUTHENTICATE; -1 is in neither and gives UNDEFINED_VALUE.
    const char* name = find(SERVICE_TYPES, serviceType);
    if (name != nullptr) return name;
    return DbMethodType::text(serviceType);
}

const char* DbAggregationMechanism::name(int32_t mechanism) {
    const char* found = find(MECHANISMS, mechanism);
    return found != nullptr ? found : "invalid/bug";
}

}  // namespace correlation
