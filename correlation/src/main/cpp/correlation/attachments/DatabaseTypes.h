// The database enumerations the connection-pool and statement attachments and
// the database aggregation rule share: method types (what the code did),
// service types (what the server shows), aggregation mechanisms and their
// log texts. Plain constants and functions; any thread.
#pragma once

#include <cstdint>

namespace correlation {

namespace DbMethodType {
enum : int32_t {
    UNDEFINED = 0,
    PREPARE = 1,
    PREPARE_CALL = 2,
    EXECUTE = 3,
    EXECUTE_RS = 4,
    EXECUTE_BATCH = 5,
    EXECUTE_QUERY = 6,
    EXECUTE_UPDATE = 7,
    ADD_BATCH = 8,
    RESULTSET_NEXT_TRUE = 9,
    RESULTSET_NEXT_FALSE = 10,
    RESULTSET_CLOSE = 11,
    CONNECTION_ACQUISITION = 12,
    CONNECTION_COMMIT = 13,
    CONNECTION_ROLLBACK = 14,
    CONNECTION_CREATESTATEMENT = 15,
    MONGO_DB_FIRST = 30,
    MONGO_DB_FIND = 31,
    MONGO_DB_LAST = 55,
    LAST = 71
};
// The log text; "UNDEFINED_VALUE" for a value without one.
const char* text(int32_t methodType);
}  // namespace DbMethodType

namespace DbServiceType {
enum : int32_t {
    NOT_SET = -1,
    UNDEFINED = 100,
    CALLABLE = 102,
    UPDATE = 103,
    QUERY = 104,
    PREPARE_ONLY = 105,
    CONNECTION_UNDEFINED = 200,
    CONNECTION_ACQUISITION = 201,
    CONNECTION_COMMIT = 202,
    CONNECTION_ROLLBACK = 203
};
// The service type a method type (0 to 71) stands for; UNDEFINED when none.
int32_t ofMethodType(int32_t methodType);
// The log text: the service type's name, a method type's text for 0 to 71
// (the field carries the method type while no service type is known), else
// "UNDEFINED_VALUE".
const char* text(int32_t serviceType);
}  // namespace DbServiceType

namespace DbAggregationMechanism {
enum : int32_t { UNDEFINED = 0, MONGO_DB = 2, MONGO3_DB = 4, MONGO_DB_ASYNC = 5, CQL = 6, ADK_SQL = 8 };
// "DB_AGGREGATION_MECHANISM_..." or "invalid/bug" for a value without a name.
const char* name(int32_t mechanism);
}  // namespace DbAggregationMechanism

}  // namespace correlation
