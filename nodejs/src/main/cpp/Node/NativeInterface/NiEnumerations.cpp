/*
 * Holds the names and numbers that scripts see as enumeration objects on a Correlation instance.
 * Each constant table lists the members of one enumeration, and the table named all gives each of
 * them its public name, its length and its signedness. NiCorrelation fetches that list through
 * enumerations and builds one JavaScript object per row, with one property per member. A new
 * member needs only an entry in its table; a new table also needs a row in all, or scripts never
 * see it. The data is constant, so reading it needs no lock and no prior call.
 */
#include "Node/NativeInterface/NiEnumerations.h"

namespace Node {
namespace NativeInterface {

namespace {

// Expands to two initializers, the table and its member count, which fill two neighbouring fields
// of a row. KESTROVA_ENUM(externalCallType) becomes externalCallType, 3. The argument must be a
// real array: with a pointer, sizeof would measure the pointer and the count would be wrong. Since
// the count is worked out by the compiler, adding or removing a member needs no other change.
#define KESTROVA_ENUM(members) members, sizeof(members) / sizeof(members[0])

// The one table marked unsigned in all, so its values pass through a cast to a 32-bit unsigned
// number. A negative member added here would reach scripts as a large positive one: -1 would
// become 4294967295.
const NiEnumMember agentConfiguration[] = {{"DEFAULT_STRING_TRUNCATION_LIMIT", 250},
                                           {"DEFAULT_WEBREQUEST_STRING_TRUNCATION_LIMIT", 250}};

// Numbers repeat across the name prefixes, so a value picks out a field only together with the
// kind of attachment it belongs to: 0 is WEBREQUEST_CLIENT_IP, SQL_STATEMENT and
// MESSAGING_NODE_DESTINATION alike. Within one prefix the numbers differ, but they may have gaps
// (SQL_ has no 4) and need not rise down the list, as the MESSAGING_NODE_WILL_HAVE_ entries show.
// Names must be unique over the whole table, because all of them become properties of a single
// object. The two entries of -1 need the signed setting in all.
const NiEnumMember attachmentFieldId[] = {{"ATTACHMENT_FIELD_UNUSED", -1},
                                          {"EXCEPTION_OBJECT_ID", 1},
                                          {"EXCEPTION_MESSAGE", 2},
                                          {"EXCEPTION_THROWABLE", 3},
                                          {"EXCEPTION_STACKTRACE_NEXT_LINE", 4},
                                          {"EXCEPTION_STACKTRACE_CLASS", 5},
                                          {"EXCEPTION_STACKTRACE_METHOD", 6},
                                          {"EXCEPTION_STACKTRACE_FILE", 7},
                                          {"EXCEPTION_STACKTRACE_LINE_NUMBER", 8},
                                          {"WEBREQUEST_CLIENT_IP", 0},
                                          {"WEBREQUEST_REQUEST_METHOD", 1},
                                          {"WEBREQUEST_URI", 2},
                                          {"WEBREQUEST_QUERY_STRING", 3},
                                          {"WEBREQUEST_HTTP_TAG", 4},
                                          {"WEBREQUEST_REQUESTED_HOSTNAME", 5},
                                          {"WEBREQUEST_REQUEST_HEADER_SIZE", 6},
                                          {"WEBREQUEST_REQUEST_HEADERS", 8},
                                          {"WEBREQUEST_FORWARDED_FOR", 9},
                                          {"WEBREQUEST_REMOTE_ADRESS", 10},
                                          {"WEBREQUEST_RESPONSE_STATUS", 14},
                                          {"WEBREQUEST_RESPONSE_HEADER_SIZE", 15},
                                          {"WEBREQUEST_APPLICATION_ID", 18},
                                          {"WEBREQUEST_RESPONSE_HEADERS", 19},
                                          {"WEBREQUEST_REQUEST_PARAMETERS", 20},
                                          {"WEBREQUEST_SERVERNAME", 26},
                                          {"WEBREQUEST_CONTEXTROOT", 27},
                                          {"CLIENT_WEB_REQUEST_URI", 0},
                                          {"CLIENT_WEB_REQUEST_QUERY", 1},
                                          {"CLIENT_WEB_REQUEST_METHOD", 2},
                                          {"CLIENT_WEB_REQUEST_REQUEST_HEADER", 8},
                                          {"CLIENT_WEB_REQUEST_RESPONSE_HEADER", 9},
                                          {"CLIENT_WEB_REQUEST_RESPONSECODE", 3},
                                          {"CLIENT_WEB_REQUEST_HOSTNAME", 4},
                                          {"CLIENT_WEB_REQUEST_PORTNO", 5},
                                          {"SQL_STATEMENT", 0},
                                          {"SQL_BIND_VALUES", 1},
                                          {"SQL_NUM_ROWS_RETURNED", 2},
                                          {"SQL_METHOD_TYPE", 3},
                                          {"SQL_RESULTSET_FETCH_SIZE", 5},
                                          {"SQL_ROUND_TRIPS", 6},
                                          {"SQL_BIND_KEYS", 7},
                                          {"CONNECTION_POOL_POOL", -1},
                                          {"CONNECTION_POOL_SIZE", 0},
                                          {"CONNECTION_POOL_ID", 1},
                                          {"CONNECTION_POOL_NAME", 2},
                                          {"CONNECTION_POOL_DB", 3},
                                          {"CONNECTION_POOL_URL", 4},
                                          {"CONNECTION_POOL_DBHOST", 5},
                                          {"CONNECTION_POOL_DBTYPE", 6},
                                          {"CONNECTION_POOL_POOL_USERNAME", 7},
                                          {"CONNECTION_POOL_PATH", 8},
                                          {"CONNECTION_POOL_TYPE", 9},
                                          {"CONNECTION_POOL_OCCUPIED_POOL_SIZE", 10},
                                          {"CONNECTION_POOL_USERNAME", 11},
                                          {"CONNECTION_POOL_METHOD_TYPE", 12},
                                          {"CONNECTION_POOL_DBPORTNO", 13},
                                          {"CONNECTION_POOL_TOPOLOGY", 15},
                                          {"CONNECTION_POOL_AGGREGATION_ID", 16},
                                          {"CONNECTION_POOL_AGGREGATION_MECHANISM", 17},
                                          {"CONNECTION_POOL_AGENT_BEHAVIOUR", 30},
                                          {"CUSTOMSERVICE_SERVICE_ID", 0},
                                          {"EXTERNALCALL_CALL_TYPE_ID", 0},
                                          {"EXTERNALCALL_OPERATION_NAME_ID", 1},
                                          {"EXTERNALCALL_HOSTNAME_ID", 2},
                                          {"EXTERNALCALL_PORTNO_ID", 3},
                                          {"UEM_MOBILE_WEB_REQUEST_MOBILE_TAG", 1},
                                          {"REMOTE_CALL_PROTOCOL_TYPE_ID", 0},
                                          {"REMOTE_CALL_PROTOCOL_NAME_ID", 1},
                                          {"REMOTE_CALL_SERVICE_METHOD_ID", 3},
                                          {"REMOTE_CALL_SERVICE_NAME_ID", 4},
                                          {"REMOTE_CALL_SERVICE_ENDPOINT_ID", 5},
                                          {"REMOTE_CALL_HOSTNAME_ID", 6},
                                          {"REMOTE_CALL_PORTNO_ID", 7},
                                          {"REMOTE_CALL_CHANNEL_TYPE_ID", 8},
                                          {"REMOTE_CALL_CHANNEL_ENDPOINT_ID", 9},
                                          {"MESSAGING_NODE_DESTINATION", 0},
                                          {"MESSAGING_NODE_TYPE", 1},
                                          {"MESSAGING_NODE_SIZE", 2},
                                          {"MESSAGING_NODE_TRANSMISSION_TYPE", 3},
                                          {"MESSAGING_NODE_QUEUE_VENDOR", 4},
                                          {"MESSAGING_NODE_MESSAGE_CONTENT", 5},
                                          {"MESSAGING_NODE_DESTINATION_TYPE", 6},
                                          {"MESSAGING_NODE_HOSTNAME", 7},
                                          {"MESSAGING_NODE_PORT", 8},
                                          {"MESSAGING_NODE_TOPOLOGY", 9},
                                          {"MESSAGING_NODE_IS_TEMPORARY_QUEUE", 13},
                                          {"MESSAGING_NODE_MQ_QUEUE_MANAGER_NAME", 17},
                                          {"MESSAGING_NODE_MESSAGE_RECEIVED", 19},
                                          {"MESSAGING_NODE_VENDOR_MESSAGE_ID", 20},
                                          {"MESSAGING_NODE_VENDOR_MESSAGE_ID_BYTES", 21},
                                          {"MESSAGING_NODE_VENDOR_CORRELATION_ID", 22},
                                          {"MESSAGING_NODE_VENDOR_CORRELATION_ID_BYTES", 23},
                                          {"MESSAGING_NODE_WILL_HAVE_DESTINATION_TYPE", 10},
                                          {"MESSAGING_NODE_WILL_HAVE_IPCONTAINER", 11},
                                          {"MESSAGING_NODE_WILL_HAVE_TOPOLOGY", 12},
                                          {"MESSAGING_NODE_WILL_HAVE_TEMPORARY_QUEUE", 14},
                                          {"MESSAGING_NODE_WILL_HAVE_QUEUE_VENDOR_NAME", 15},
                                          {"MESSAGING_NODE_WILL_HAVE_MQ_QUEUE_MANAGER_NAME", 16},
                                          {"AWS_LAMBDA_SERVICE_FUNCTION_NAME", 0},
                                          {"AWS_LAMBDA_SERVICE_INVOKED_FUNCTION_ARN", 1},
                                          {"AWS_LAMBDA_SERVICE_REGION", 2},
                                          {"AWS_LAMBDA_SERVICE_ACCOUNT_ID", 3},
                                          {"SERVICECALLATTRIBUTES_SERVICECALLATTRIBUTES_ATTRIBUTE_ID", 100},
                                          {"SERVICECALLATTRIBUTES_SERVICECALLATTRIBUTES_ATTRIBUTE_CREATOR", 101},
                                          {"ATTACHMENT_CAPTURED_ARG_INTEGER", 3},
                                          {"ATTACHMENT_CAPTURED_ARG_DOUBLE", 4},
                                          {"ATTACHMENT_CAPTURED_ARG_STRING", 5},
                                          {"AWS_LAMBDA_CLIENT_FUNCTION_NAME", 0},
                                          {"AWS_LAMBDA_CLIENT_REGION", 1},
                                          {"AWS_LAMBDA_CLIENT_REQUEST_ID", 2},
                                          {"AWS_LAMBDA_CLIENT_TRACE_ID", 3}};

// Unlike the field numbers above, these values are all different, so a number names one kind of
// attachment. They are neither dense nor sorted: 90 stands before 38, and 30 and 36 follow 93.
// Before giving a new member a number, search the whole table and not just its end.
const NiEnumMember attachmentId[] = {{"ATTACHMENT_AUTOSENSOR_ID", 2},
                                     {"ATTACHMENT_EXCEPTION_ID", 20},
                                     {"ATTACHMENT_WEBREQUEST_ID", 22},
                                     {"ATTACHMENT_CLIENT_WEBREQUEST_ID", 24},
                                     {"ATTACHMENT_SQL_ID", 27},
                                     {"ATTACHMENT_CONNECTION_POOL_ID", 28},
                                     {"ATTACHMENT_CUSTOMSERVICE_ID", 33},
                                     {"ATTACHMENT_SERVICECALLATTRIBUTES_ID", 35},
                                     {"ATTACHMENT_EXTERNAL_CALL_ID", 90},
                                     {"ATTACHMENT_UEM_MOBILE_WEBREQUEST_ID", 38},
                                     {"ATTACHMENT_REMOTE_CALL_CLIENT_ID", 92},
                                     {"ATTACHMENT_REMOTE_CALL_SERVER_ID", 93},
                                     {"ATTACHMENT_MESSAGING_CLIENT_ID", 30},
                                     {"ATTACHMENT_MESSAGING_SERVER_ID", 36},
                                     {"ATTACHMENT_AWS_LAMBDA_SERVICE_ID", 98},
                                     {"ATTACHMENT_AWS_LAMBDA_CLIENT_ID", 102}};

// Counts from 1, so 0 matches no member. Code that treats a missing or zero value as a target will
// not find a name for it here.
const NiEnumMember attachmentTarget[] = {{"NextNodeEvent", 1}, {"CurrentNode", 2}, {"SpecificNode", 3}};

// The values run from 0 to 4 without a gap, and 0 is a real member, OTHER. A script that tests a
// channel type for truth would therefore mistake OTHER for no value.
const NiEnumMember channelType[] = {
    {"OTHER", 0}, {"TCP_IP", 1}, {"UNIX_DOMAIN_SOCKET", 2}, {"NAMED_PIPE", 3}, {"IN_PROCESS", 4}};

// Runs from 0 to 5 and then jumps to 10, so seven members reach a highest value of 10. The member
// count is therefore no upper bound for a value, and a value is no index into the table.
const NiEnumMember connectionPoolTopology[] = {{"TOPOLOGY_NOT_SET", 0},
                                               {"TOPOLOGY_SINGLE_SERVER", 1},
                                               {"TOPOLOGY_EMBEDDED", 2},
                                               {"TOPOLOGY_FAILOVER", 3},
                                               {"TOPOLOGY_LOAD_BALANCING", 4},
                                               {"TOPOLOGY_LOCAL_IPC", 5},
                                               {"TOPOLOGY_SERVER_UNSPECIFIED", 10}};

// NONE is 0 and is a member in its own right, so a script can pass it explicitly instead of
// leaving the value out.
const NiEnumMember creator[] = {{"NONE", 0}, {"KESTROVA_SDK", 1}};

// There is no member for 7, and the entry for no aggregation is 100, far from the rest. It differs
// from the undefined entry, which is 0: one says that nothing is aggregated, the other that the
// mechanism is not stated.
const NiEnumMember dbAggregationMechanism[] = {{"DB_AGGREGATION_MECHANISM_UNDEFINED", 0},
                                               {"DB_AGGREGATION_MECHANISM_JDBC", 1},
                                               {"DB_AGGREGATION_MECHANISM_MONGO_DB", 2},
                                               {"DB_AGGREGATION_MECHANISM_ADO_DOTNET", 3},
                                               {"DB_AGGREGATION_MECHANISM_MONGO3_DB", 4},
                                               {"DB_AGGREGATION_MECHANISM_MONGO_DB_ASYNC", 5},
                                               {"DB_AGGREGATION_MECHANISM_CQL", 6},
                                               {"DB_AGGREGATION_MECHANISM_ADK_SQL", 8},
                                               {"DB_AGGREGATION_MECHANISM_NO_AGGREGATION", 100}};

// Values come in separate runs: 0, 12, 30 to 41 and 49 to 55, which makes 21 members. The numbers
// 42 to 48 have no name here. FIND_AND_MODIFY (32) and FIND_AND_REMOVE (55) sit far apart although
// their names are close, so take the number from the entry and not from its neighbours.
const NiEnumMember dbMethodType[] = {{"DB_METHOD_TYPE_UNKNOWN", 0},
                                     {"DB_METHOD_TYPE_CONNECTION_ACQUISITION", 12},
                                     {"DB_METHOD_TYPE_MONGO_DB_DISTINCT", 30},
                                     {"DB_METHOD_TYPE_MONGO_DB_FIND", 31},
                                     {"DB_METHOD_TYPE_MONGO_DB_FIND_AND_MODIFY", 32},
                                     {"DB_METHOD_TYPE_MONGO_DB_FIND_ONE", 33},
                                     {"DB_METHOD_TYPE_MONGO_DB_GET_COUNT", 34},
                                     {"DB_METHOD_TYPE_MONGO_DB_INSERT", 35},
                                     {"DB_METHOD_TYPE_MONGO_DB_REMOVE", 36},
                                     {"DB_METHOD_TYPE_MONGO_DB_SAVE", 37},
                                     {"DB_METHOD_TYPE_MONGO_DB_UPDATE", 38},
                                     {"DB_METHOD_TYPE_MONGO_DB_AGGREGATE", 39},
                                     {"DB_METHOD_TYPE_MONGO_DB_GROUP", 40},
                                     {"DB_METHOD_TYPE_MONGO_DB_MAP_REDUCE", 41},
                                     {"DB_METHOD_TYPE_MONGO_DB_NEXT", 49},
                                     {"DB_METHOD_TYPE_MONGO_DB_AUTHENTICATE", 50},
                                     {"DB_METHOD_TYPE_MONGO_DB_COMMAND", 51},
                                     {"DB_METHOD_TYPE_MONGO_DB_DROPDATABASE", 52},
                                     {"DB_METHOD_TYPE_MONGO_DB_LISTCOLLECTIONS", 53},
                                     {"DB_METHOD_TYPE_MONGO_DB_CREATECOLLECTION", 54},
                                     {"DB_METHOD_TYPE_MONGO_DB_FIND_AND_REMOVE", 55}};

// The hundreds separate the groups: 100 to 105 for statements, 200 to 204 for connections, 300 to
// 303 for MongoDB and 400 to 403 for Couchbase, with no member for 101. Undefined is 100 here, not
// 0 as in the method types, and a connection has its own undefined value, 200. The two tables are
// not interchangeable: connection acquisition is 201 in this one and 12 in the one above.
const NiEnumMember dbServiceType[] = {{"DB_SERVICE_TYPE_UNDEFINED", 100},
                                      {"DB_SERVICE_TYPE_CALLABLE", 102},
                                      {"DB_SERVICE_TYPE_UPDATE", 103},
                                      {"DB_SERVICE_TYPE_QUERY", 104},
                                      {"DB_SERVICE_TYPE_PREPARE_ONLY", 105},
                                      {"DB_SERVICE_TYPE_CONNECTION_UNDEFINED", 200},
                                      {"DB_SERVICE_TYPE_CONNECTION_ACQUISITION", 201},
                                      {"DB_SERVICE_TYPE_CONNECTION_COMMIT", 202},
                                      {"DB_SERVICE_TYPE_CONNECTION_ROLLBACK", 203},
                                      {"DB_SERVICE_TYPE_CONNECTION_AUTHENTICATION", 204},
                                      {"DB_SERVICE_TYPE_MONGO_DB_READ", 300},
                                      {"DB_SERVICE_TYPE_MONGO_DB_WRITE", 301},
                                      {"DB_SERVICE_TYPE_MONGO_DB_AGGREGATION", 302},
                                      {"DB_SERVICE_TYPE_MONGO_DB_COMMAND", 303},
                                      {"DB_SERVICE_TYPE_COUCHBASE_DB_READ", 400},
                                      {"DB_SERVICE_TYPE_COUCHBASE_DB_WRITE", 401},
                                      {"DB_SERVICE_TYPE_COUCHBASE_DB_QUERY", 402},
                                      {"DB_SERVICE_TYPE_COUCHBASE_DB_VIEW", 403}};

// The values 0 to 2 match the positions of the entries, but nothing relies on that:
// buildEnumeration reads the number stored in each entry.
const NiEnumMember externalCallType[] = {{"UNKNOWN_SERVICE", 0}, {"REDIS", 1}, {"MEMCACHED", 2}};

// Entries are not in order of value: they read 0, 3, 1, 10, 2. Position sets only the order in
// which the properties are defined, so entries can be moved without changing any number a script
// sees. Removing a number and counting by position instead would give Database 2 where it is now
// 1.
const NiEnumMember methodCategory[] = {
    {"None", 0}, {"FileSystemAccess", 3}, {"Database", 1}, {"WebRequest", 10}, {"AsyncCall", 2}};

// Has no member for 0 and none for 2 to 5. The plain gRPC entry is 6 and the four call styles
// follow it as 7 to 10, so a test for gRPC by number has to cover the range 6 to 10 and not just
// 6.
const NiEnumMember remoteCallWireProtocol[] = {{"REMOTE_CALL_WIRE_PROTOCOL_ADK", 1},
                                               {"REMOTE_CALL_WIRE_PROTOCOL_GRPC", 6},
                                               {"REMOTE_CALL_WIRE_PROTOCOL_GRPC_BIDI", 7},
                                               {"REMOTE_CALL_WIRE_PROTOCOL_GRPC_UNARY", 8},
                                               {"REMOTE_CALL_WIRE_PROTOCOL_GRPC_SERVERSTREAM", 9},
                                               {"REMOTE_CALL_WIRE_PROTOCOL_GRPC_CLIENTSTREAM", 10}};

// SENSOR_ID_UNKNOWN is -1, which is why this table must stay signed in all: the signed cast keeps
// it -1, while the unsigned one would show scripts 4294967295, and a comparison with -1 would
// fail.
const NiEnumMember sensorId[] = {{"SENSOR_ID_UNKNOWN", -1},
                                 {"SENSOR_ID_NODEJS", 103},
                                 {"SENSOR_ID_NODEJS_LOST_AND_FOUND", 104},
                                 {"SENSOR_ID_NODEJS_DOZADIZADUD", 105}};

// Each row gives the property name on the Correlation instance, the table, its count and whether
// the values are unsigned. The name is what scripts use, so changing it breaks them even if the
// table stays the same. defineEnumerations pairs row i with cached object i, so the order of rows
// may change between builds but must be fixed while the process runs, which the constant array
// ensures. Choose true only for a table without negative values, and keep values within 32 bits:
// in a signed table 2147483648 would arrive as -2147483648.
const NiEnumeration all[] = {{"AgentConfiguration", KESTROVA_ENUM(agentConfiguration), true},
                             {"AttachmentFieldId", KESTROVA_ENUM(attachmentFieldId), false},
                             {"AttachmentId", KESTROVA_ENUM(attachmentId), false},
                             {"AttachmentTarget", KESTROVA_ENUM(attachmentTarget), false},
                             {"ChannelType", KESTROVA_ENUM(channelType), false},
                             {"ConnectionPoolTopology", KESTROVA_ENUM(connectionPoolTopology), false},
                             {"Creator", KESTROVA_ENUM(creator), false},
                             {"DbAggregationMechanism", KESTROVA_ENUM(dbAggregationMechanism), false},
                             {"DbMethodType", KESTROVA_ENUM(dbMethodType), false},
                             {"DbServiceType", KESTROVA_ENUM(dbServiceType), false},
                             {"ExternalCallType", KESTROVA_ENUM(externalCallType), false},
                             {"MethodCategory", KESTROVA_ENUM(methodCategory), false},
                             {"RemoteCallWireProtocol", KESTROVA_ENUM(remoteCallWireProtocol), false},
                             {"SensorId", KESTROVA_ENUM(sensorId), false}};

#undef KESTROVA_ENUM

}  // namespace

// Sets count to the number of rows, 14 at present, whatever it held before, and returns the first
// row. The array has static storage, so the pointer stays valid for the whole process and the
// caller must not free it. Count and pointer belong together: the list has no end marker, so a
// loop must stop at count. The size is taken here because the array type is visible only in this
// place; a caller has just a pointer and could not work it out.
const NiEnumeration* enumerations(std::size_t& count) {
    count = sizeof(all) / sizeof(all[0]);
    return all;
}

}  // namespace NativeInterface
}  // namespace Node
