// Field numbers, labels and types of the generated protobuf-c code against a
// table kept here, apart from the .proto files: a slip in an edit of the schema
// (a renumbered field, a changed type) cannot hide behind both sides of the
// round-trip test sharing the same files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <protobuf-c/protobuf-c.h>

#include "protocols/dispatching.pb-c.h"
#include "technologies.pb-c.h"
#include "topology.pb-c.h"

extern "C" {
// The schema tables are declared by hand here, with extern "C" so that their symbol names carry no
// C++ mangling. The declared types must agree with the definitions, because the linker does not
// compare them. The search below relies on no end mark in the array; its length comes from the
// count.
extern const ProtobufCMessageDescriptor* const kestrova_message_descriptors[];
// Upper bound for the walk in findMessage and, separately, the number checked against 219. A count
// above the real length of the array would send that walk past its end.
extern const unsigned kestrova_message_descriptor_count;
extern const ProtobufCEnumDescriptor* const kestrova_enum_descriptors[];
extern const unsigned kestrova_enum_descriptor_count;
}

namespace {

// One expected field, keyed by message and field name. The strings are literals, so a row owns
// nothing; number, label and type are compared with the descriptor in fieldsMatchTheTable.
struct FieldRow {
    // Full name including the package, and for a nested message the name of the outer one too, as
    // in topology.ProcessGroupInstance.ProcessInformationEntry.
    const char* message;
    // Spelled as in the schema with its upper and lower case, for instance messageContent, not
    // like the C member messagecontent; the lookup by name is case-sensitive.
    const char* field;
    // The number that goes on the wire within the tag. Messages already packed rely on it, so an
    // existing row should change only with a deliberate break of the format.
    unsigned number;
    // One of the three words labelText can return: required, optional or repeated. Members of a
    // one-of count as optional, as with enumKey of Attribute.
    const char* label;
    const char* type;  // scalar name, or "message <full name>", or "enum <full name>"
};

// The table is a selection: for protocols.dispatching.Message it lists target and messageContent,
// though that message has more fields. A field without a row is not compared, so a new field that
// matters needs its own. The order of the rows does not affect the result, and numbers may have
// gaps, as treeNodeLimit with 100 and runCount with 203 show.
const FieldRow FIELD_ROWS[] = {
    {"protocols.dispatching.EnvelopeContainer", "envelope", 1, "repeated",
     "message protocols.dispatching.TenantEnvelope"},
    {"protocols.dispatching.Message", "target", 3, "optional", "enum protocols.dispatching.ENTITY_TYPE"},
    {"protocols.dispatching.Message", "messageContent", 10, "required", "bytes"},
    {"protocols.dispatching.Attribute", "enumKey", 2, "optional", "enum protocols.dispatching.ATTRIBUTE_KEY"},
    {"protocols.dispatching.HashableString", "hash", 1, "optional", "fixed64"},
    {"protocols.dispatching.Version", "revision", 3, "required", "uint32"},
    {"protocols.messages.Identification", "hostName", 5, "optional", "message protocols.dispatching.String"},
    {"protocols.messages.Identification", "additionalInfo", 12, "optional", "message protocols.dispatching.String"},
    {"protocols.messages.Identification", "installationTime", 19, "optional", "int64"},
    {"protocols.messages.Identification", "injectionMode", 26, "optional", "enum protocols.global.INJECTION_MODE"},
    {"protocols.messages.UemSignalMessage", "agentId", 2, "optional", "fixed32"},
    {"protocols.messages.UemSignalMessage", "latency", 8, "optional", "int32"},
    {"protocols.messages.UemSignalMessage", "applicationDetectionReason", 21, "optional",
     "enum protocols.messages.APPLICATION_DETECTION_REASON"},
    {"protocols.messages.UemSignalMessage", "beaconCookies", 23, "repeated",
     "message protocols.messages.StringAttribute"},
    {"protocols.messages.UemSignalMessage", "postBody", 24, "optional", "message protocols.dispatching.String"},
    {"protocols.messages.QvangMobileSignalMessage", "requestUrl", 2, "optional",
     "message protocols.dispatching.String"},
    {"protocols.messages.QvangMobileSignalMessage", "startTimeStamp", 6, "optional", "int64"},
    {"protocols.messages.QvangMobileSignalMessage", "crashReportState", 7, "optional",
     "enum protocols.messages.QVANG_MOBILE_CRASH_REPORT_STATE"},
    {"protocols.messages.QvangMobileSignalMessage", "crashReport", 8, "optional", "bytes"},
    {"protocols.messages.InitialSetupRequest", "contentType", 1, "optional", "enum protocols.dispatching.CONTENT_TYPE"},
    {"protocols.messages.InitialSetupRequest", "agentEnvironment", 8, "optional",
     "message protocols.messages.AgentEnvironment"},
    {"protocols.messages.InitialSetupResponse", "osAgentConfigurationResponse", 7, "optional",
     "message protocols.messages.configuration.OSAgentConfigurationResponse"},
    {"protocols.messages.AgentEnvironment", "pgiid", 4, "optional", "int64"},
    {"protocols.messages.shared.HeartbeatMessage", "agentStateActive", 7, "optional", "bool"},
    {"protocols.messages.shared.AutosensorStatistics", "sleepTimeUsMin", 1, "optional", "int64"},
    {"protocols.messages.shared.AutosensorStatistics", "numThreadsMax", 8, "optional", "uint64"},
    {"protocols.messages.shared.ClusterTimeRequest", "contentType", 1, "optional",
     "enum protocols.dispatching.CONTENT_TYPE"},
    {"protocols.messages.shared.ClusterRuntimeInfoResponse", "entityInfo", 3, "repeated",
     "message protocols.messages.shared.EntityInfo"},
    {"protocols.messages.shared.EntityInfo", "isCloudDeployment", 6, "optional", "bool"},
    {"protocols.messages.StringResponse", "message", 3, "repeated", "message protocols.dispatching.String"},
    {"protocols.messages.MethodMetaDataContent", "methodName", 2, "optional", "message protocols.dispatching.String"},
    {"protocols.messages.MethodMetaDataContent", "fileName", 9, "optional", "message protocols.dispatching.String"},
    {"protocols.messages.EssentialInheritanceResponse", "contentType", 1, "optional",
     "enum protocols.dispatching.CONTENT_TYPE"},
    {"protocols.messages.EssentialInheritance", "isInterface", 5, "required", "bool"},
    {"protocols.messages.shared.SelfMonitoringSet", "entries", 4, "repeated",
     "message protocols.messages.shared.SelfMonitoringEntry"},
    {"protocols.messages.shared.StatsRecord", "count", 4, "optional", "uint64"},
    {"protocols.messages.memorydump.MemoryDumpResponse", "contentType", 1, "optional",
     "enum protocols.dispatching.CONTENT_TYPE"},
    {"protocols.messages.PortList", "ports", 1, "repeated", "uint32"},
    {"protocols.messages.TcpIpBackendForwardingRule", "backendHostNames", 2, "repeated",
     "message protocols.dispatching.String"},
    {"protocols.messages.Attribute", "key", 1, "required", "string"},
    {"protocols.messages.FileUploadRequest", "filetypeId", 2, "required", "enum protocols.messages.FILETYPEID"},
    {"protocols.messages.FileUploadResponse", "handleid", 3, "optional", "int64"},
    {"protocols.messages.FileChunkEvent", "errorCode", 2, "optional",
     "enum protocols.messages.FILEHANDLING_ERROR_CODE"},
    {"protocols.messages.FileTransferCancelEvent", "handleid", 2, "required", "int64"},
    {"protocols.messages.FileUploadFirstChunkRequest", "transferComplete", 7, "optional", "bool"},
    {"protocols.messages.FileUploadChunkRequest", "errorCode", 2, "optional",
     "enum protocols.messages.FILEHANDLING_ERROR_CODE"},
    {"protocols.messages.FileUploadChunkRequest", "md5Chunk", 9, "optional", "bytes"},
    {"protocols.messages.FileListRequest", "filetypeId", 2, "required", "enum protocols.messages.FILETYPEID"},
    {"protocols.messages.FileMetaData", "fileVersion", 4, "optional", "message protocols.dispatching.Version"},
    {"protocols.messages.SupportArchiveDescriptor", "artifactNames", 5, "repeated",
     "message protocols.dispatching.String"},
    {"protocols.messages.SupportArchiveFilterSettings", "includeOtherAuditLogs", 6, "optional", "bool"},
    {"protocols.messages.configuration.ConfigurationRequest", "uemConfigurationRevision", 5, "optional", "int64"},
    {"protocols.messages.configuration.ConfigurationRequest", "subPathStorageLocationRevision", 12, "optional",
     "int64"},
    {"protocols.messages.configuration.ConfigurationResponse", "uemConfiguration", 5, "optional",
     "message protocols.messages.configuration.UemConfiguration"},
    {"protocols.messages.configuration.ConfigurationResponse", "customMetricSubscription", 12, "optional",
     "message protocols.messages.configuration.CustomMetricSubscription"},
    {"protocols.messages.configuration.StandaloneConfigurationRequest", "osiId", 3, "optional", "int64"},
    {"protocols.messages.configuration.StandaloneConfigurationResponse", "generalProcessAgentProperties", 3, "repeated",
     "message protocols.messages.configuration.GeneralProcessAgentProperty"},
    {"protocols.messages.configuration.OSAgentConfigurationRequest", "runtimeConfigurationRevision", 4, "optional",
     "int64"},
    {"protocols.messages.configuration.OSAgentConfigurationResponse", "processAgentActive", 7, "optional", "bool"},
    {"protocols.messages.configuration.OSAgentConfigurationResponse", "importantProcessBlacklist", 14, "optional",
     "message protocols.messages.configuration.ProcessAgentBlacklist"},
    {"protocols.messages.configuration.OSAgentConfigurationResponse", "pluginAgentActive", 21, "optional", "bool"},
    {"protocols.messages.configuration.RuntimeConfiguration", "json", 2, "required", "string"},
    {"protocols.messages.configuration.AgentBinary", "version", 1, "optional", "int64"},
    {"protocols.messages.configuration.SubPathStorageLocation", "revision", 1, "optional", "int64"},
    {"protocols.messages.configuration.DozadizaDudMetricSubscription", "topXDirection", 4, "optional",
     "enum protocols.messages.configuration.TopXDirection"},
    {"protocols.messages.configuration.Sensor", "key", 1, "required", "string"},
    {"protocols.messages.configuration.Sensor", "internalRules", 8, "repeated",
     "message protocols.messages.configuration.InternalRule"},
    {"protocols.messages.configuration.ClassRule", "classRulePatterns", 1, "repeated",
     "message protocols.messages.configuration.ClassRulePattern"},
    {"protocols.messages.configuration.ClassRulePattern", "active", 4, "required", "bool"},
    {"protocols.messages.configuration.MethodRule", "visibility", 7, "optional",
     "enum protocols.messages.configuration.VISIBILITY"},
    {"protocols.messages.configuration.MethodRule", "serviceAttributeRule", 14, "optional",
     "message protocols.messages.configuration.ServiceAttributeRule"},
    {"protocols.messages.configuration.ServiceAttributeRule", "serviceAttributeId", 1, "required", "string"},
    {"protocols.messages.configuration.ArgumentRule", "match", 1, "optional", "enum protocols.messages.MATCH_TYPE"},
    {"protocols.messages.configuration.AnnotationRule", "attvalue", 4, "required", "string"},
    {"protocols.messages.configuration.ProcessAgentBlacklist", "executableFilter", 2, "optional",
     "message protocols.dispatching.String"},
    {"protocols.messages.configuration.CustomMonitoredProcess", "exePath", 3, "optional",
     "message protocols.dispatching.String"},
    {"topology.OsiInformation", "osArchitecture", 6, "optional", "enum protocols.global.OS_ARCHITECTURE"},
    {"topology.OsiInformation", "diskUsage", 13, "repeated", "message topology.OsiDisk"},
    {"topology.OsiInformation", "dockerContainer", 20, "repeated", "message topology.OsiDockerContainer"},
    {"topology.OsiInformation", "isVolatile", 27, "optional", "bool"},
    {"topology.OsiInformation", "processGroupInstanceAvailability", 34, "repeated", "message topology.PGIAvailability"},
    {"topology.OsiDisk", "diskId", 1, "required", "uint64"},
    {"topology.OsiDisk", "mountPoints", 8, "repeated", "message protocols.dispatching.String"},
    {"topology.OsiNetworkIfc", "name", 1, "optional", "message protocols.dispatching.String"},
    {"topology.OsiDockerContainer", "dockerContainerName", 3, "optional", "message protocols.dispatching.String"},
    {"topology.ProcessGroupInstance", "processGroupInstanceName", 2, "optional",
     "message protocols.dispatching.String"},
    {"topology.ProcessGroupInstance", "processGroupId", 9, "optional", "uint64"},
    {"topology.ProcessGroupInstance", "nginxConfigureArguments", 16, "optional",
     "message protocols.dispatching.String"},
    {"topology.ProcessGroupInstance", "startUpTimestamp", 23, "optional", "uint64"},
    {"topology.ProcessGroupInstance", "runtimeInfo", 30, "optional", "message topology.PGIRuntimeInfo"},
    {"topology.ProcessGroupInstance", "processAgentInjectionInfo", 37, "optional",
     "message injection.ProcessAgentInjectionInfo"},
    {"topology.ProcessGroupInstance.ProcessInformationEntry", "value", 2, "optional", "message topology.Process"},
    {"topology.PGICrashInfo", "numOccurrences", 1, "required", "uint32"},
    {"topology.PGICrashInfoRuntimeProperty", "key", 1, "required", "enum protocols.global.PGI_CRASH_INFO_PROPERTY_KEY"},
    {"topology.PGIAvailability", "processGroupInstanceId", 1, "required", "uint64"},
    {"topology.AWSInfo", "availabilityZoneString", 4, "optional", "message protocols.dispatching.String"},
    {"topology.AWSInfo", "localHostname", 11, "optional", "message protocols.dispatching.String"},
    {"topology.GoogleComputeEngineInfo", "instanceId", 2, "optional", "sfixed64"},
    {"topology.GoogleComputeEngineInfo", "projectId", 9, "optional", "message protocols.dispatching.String"},
    {"topology.OpenStackInfo", "instanceType", 6, "optional", "message protocols.dispatching.String"},
    {"topology.BOSHInfo", "availabilityZoneString", 3, "optional", "message protocols.dispatching.String"},
    {"topology.CloudFoundryAppInstance", "cfSpaceId", 5, "required", "sfixed64"},
    {"topology.AzureWebsiteInfo", "regionNameString", 2, "optional", "message protocols.dispatching.String"},
    {"topology.ProcessSpecificAzureWebsiteInfo", "hostName", 1, "optional", "message protocols.dispatching.String"},
    {"topology.DockerContainerGroupInstance", "dockerImageName", 4, "optional", "message protocols.dispatching.String"},
    {"topology.DockerContainerGroupNode", "processGroupInstanceIds", 6, "repeated", "uint64"},
    {"topology.DockerContainerNodePortMap", "hostIpAddress", 1, "optional", "message protocols.messages.Ip"},
    {"topology.GardenContainerGroupInstance", "gardenContainerGroupInstanceNodes", 5, "repeated",
     "message topology.GardenContainerGroupInstanceNode"},
    {"injection.ActualAgentInjectionInformation", "processAgentInjectionInformation", 2, "required",
     "message injection.ProcessAgentInjectionInformation"},
    {"injection.ProcessAgentInjectionInformation", "restartRequired", 6, "optional",
     "enum protocols.global.RESTART_REQUIRED"},
    {"injection.ProcessAgentInjectionInfo", "configRevision", 5, "optional", "uint64"},
    {"injection.InjectableTechnology", "version", 2, "optional", "message protocols.dispatching.String"},
    {"customprops.CustomProperty", "meAttribute", 3, "optional", "enum me.MEAttributeProto"},
    {"customprops.CustomProperty", "technologyValue", 10, "optional", "message technologies.Technology"},
    {"customprops.CustomProperty", "logDateDiscoveryError", 17, "optional",
     "message customprops.LogDateDiscoveryError"},
    {"customprops.PgIdCalcInput", "effective", 3, "optional", "bool"},
    {"customprops.CustomHostMetadata", "key", 2, "required", "message protocols.dispatching.String"},
    {"technologies.Technology", "otherTech", 2, "optional", "message technologies.OtherTechnology"},
    {"eventupdates.EventActivation", "agentId", 3, "optional", "uint64"},
    {"eventupdates.EventActivation", "timestamp", 10, "optional", "uint64"},
    {"eventupdates.EventRefresh", "eventType", 3, "optional", "enum eventupdates.EventType"},
    {"eventupdates.EventMetadataMapEntry", "key", 1, "required", "enum eventupdates.EventMetadataKey"},
    {"protocols.messages.timeseries.AgentTimeseriesMessage3", "osiEntityId", 2, "optional", "uint64"},
    {"protocols.messages.timeseries.AgentMetricItem3", "statCounter", 4, "optional",
     "message protocols.messages.timeseries.StatCounterDataPoint"},
    {"protocols.messages.timeseries.PluginMetricList", "metricItems", 2, "repeated",
     "message protocols.messages.timeseries.PluginMetricItem"},
    {"protocols.messages.timeseries.Dimension", "key", 1, "required", "message protocols.dispatching.String"},
    {"protocols.messages.timeseries.P2QuantilesDataPoint", "individualValues", 2, "repeated", "double"},
    {"protocols.messages.timeseries.AgentMeasurementV3List", "timestamp", 2, "optional", "uint64"},
    {"protocols.messages.timeseries.AgentMeasurementV3", "isStatetimeseries", 6, "optional", "bool"},
    {"protocols.messages.timeseries.PluginMeasurement", "value", 4, "optional", "double"},
    {"protocols.messages.support.SupportAlertRequest", "timestamp", 5, "optional", "uint64"},
    {"protocols.messages.support.SupportAlertRequest", "processName", 12, "optional",
     "message protocols.dispatching.String"},
    {"protocols.messages.support.SupportAlertArtifact", "size", 2, "optional", "uint64"},
    {"stacksampling.AmbientStackSamplingPacket", "agentId", 2, "optional", "fixed32"},
    {"stacksampling.AmbientStackSamplingPacket", "treeNodeLimit", 100, "optional", "int32"},
    {"stacksampling.AmbientStackSamplingPacket", "runCount", 203, "optional", "int32"},
    {"stacksampling.SampleNodeProtoMsg", "thread", 7, "repeated", "message stacksampling.ThreadNodeProtoMsg"},
    {"stacksampling.LeafDataProtoMsg", "countStateLock", 5, "optional", "int32"},
    {"stacksampling.ThreadInfoProtoMsg", "name", 3, "optional", "message protocols.dispatching.HashableString"},
    {"stacksampling.ThreadInfoProtoMsg", "allocatedMemoryKB", 10, "optional", "int64"},
    {"protocols.messages.deployedsensors.DeployedSensorsResponse", "instrumentedMethodUsingCache", 4, "repeated",
     "message protocols.messages.deployedsensors.InstrumentedMethodUsingStringCache"},
    {"protocols.messages.deployedsensors.MethodMetaData", "className", 4, "optional",
     "message protocols.dispatching.String"},
    {"protocols.messages.deployedsensors.MethodMetaDataUsingStringCache", "className", 4, "optional", "int32"},
};

// Linear search over the descriptor table, which therefore needs no particular order. The name
// must match in full and in case. An unknown name gives null, which the caller has to check before
// using the result.
const ProtobufCMessageDescriptor* findMessage(const std::string& name) {
    for (unsigned i = 0; i < kestrova_message_descriptor_count; ++i) {
        // name is a std::string, so == compares the characters; two plain char pointers would
        // compare addresses.
        if (name == kestrova_message_descriptors[i]->name) {
            return kestrova_message_descriptors[i];
        }
    }
    return nullptr;
}

// Turns the type of a field into the notation of the table: enum and message fields yield the
// kind, a blank and the full name of the type, others the bare scalar name. target of Message
// gives "enum protocols.dispatching.ENTITY_TYPE", ports of PortList gives "uint32".
std::string typeText(const ProtobufCFieldDescriptor& field) {
    // Indexed by the numeric ProtobufCType value, so the order must follow that enumeration
    // exactly: int32 is 0, uint32 is 6 and bytes is 15. The entries enum at 13 and message at 16
    // are never returned, because those types leave the function earlier; enum must still stay, or
    // string and bytes would slip down by one place.
    static const char* const scalarNames[] = {"int32",  "sint32",  "sfixed32", "int64",   "sint64", "sfixed64",
                                              "uint32", "fixed32", "uint64",   "fixed64", "float",  "double",
                                              "bool",   "enum",    "string",   "bytes",   "message"};
    // descriptor is an untyped pointer. For a message field it leads to a message descriptor, so
    // the type has to be tested before the cast.
    if (field.type == PROTOBUF_C_TYPE_MESSAGE) {
        return std::string("message ") + static_cast<const ProtobufCMessageDescriptor*>(field.descriptor)->name;
    }
    // Same pointer, other target: for an enum field it leads to an enum descriptor. The full name
    // makes a field that moves to a different enumeration fail, which the bare type could not
    // show.
    if (field.type == PROTOBUF_C_TYPE_ENUM) {
        return std::string("enum ") + static_cast<const ProtobufCEnumDescriptor*>(field.descriptor)->name;
    }
    return scalarNames[field.type];
}

const char* labelText(ProtobufCLabel label) {
    switch (label) {
        case PROTOBUF_C_LABEL_REQUIRED:
            return "required";
        case PROTOBUF_C_LABEL_REPEATED:
            return "repeated";
        // Takes in PROTOBUF_C_LABEL_OPTIONAL and whatever other label is not named above, so a
        // field with neither mark reads as optional.
        default:
            return "optional";
    }
}

// Walks from the table to the schema, not the other way round: for each row the message is found
// by its full name, then the field inside it, and then number, label and type are compared.
TEST(SchemaDescriptorTest, fieldsMatchTheTable) {
    for (const FieldRow& row : FIELD_ROWS) {
        // The assertions below print only values; the trace adds which row they belong to, for
        // instance protocols.dispatching.Message.target. It lasts for one pass of the loop.
        SCOPED_TRACE(std::string(row.message) + "." + row.field);
        const ProtobufCMessageDescriptor* message = findMessage(row.message);
        // ASSERT leaves the whole test at the first unknown message, so the rows after it are not
        // looked at; without it the lookup below would work on a null descriptor.
        ASSERT_NE(message, nullptr);
        // protobuf-c does a binary search in its own name index here and returns null for a name
        // it does not hold. A renamed field therefore fails at the next line, even when its number
        // is unchanged.
        const ProtobufCFieldDescriptor* field = protobuf_c_message_descriptor_get_field_by_name(message, row.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->id, row.number);
        // Both sides are char pointers, so STREQ is needed to compare the text. In the next line
        // typeText yields a std::string, and plain EQ does the same.
        EXPECT_STREQ(labelText(field->label), row.label);
        EXPECT_EQ(typeText(*field), row.type);
    }
}

// Totals catch what the table cannot: a message or enumeration that was dropped or added without a
// row mentioning it. Both numbers have to be adjusted along with such a change to the schema. They
// do not tell which one changed, and one added against one removed cancels out.
TEST(SchemaDescriptorTest, schemaHasEveryMessageAndEnumeration) {
    EXPECT_EQ(kestrova_message_descriptor_count, 219u);
    EXPECT_EQ(kestrova_enum_descriptor_count, 75u);
}

TEST(SchemaDescriptorTest, enumerationsKeepTheirValues) {
    const ProtobufCEnumDescriptor& contentType = protocols__dispatching__content__type__descriptor;
    EXPECT_EQ(contentType.n_values, 216u);
    // The lookup goes by number, not by position: 63 must still lead to this name although the
    // name marks it as deprecated. The retired value stays in the enumeration, so its number is
    // not free for a new meaning.
    EXPECT_STREQ(protobuf_c_enum_descriptor_get_value(&contentType, 63)->name, "deprecated_AGENT_MEASUREMENTS_V2");
    EXPECT_STREQ(protobuf_c_enum_descriptor_get_value(&contentType, 406)->name, "DBINSIGHTS_MONITORING_DIAGNOSTICS");
    EXPECT_STREQ(protobuf_c_enum_descriptor_get_value(&contentType, 65535)->name, "TEST_RETURN");
    // 64 comes directly after the deprecated 63 and is unassigned. The lookup answers null then,
    // and this line fails as soon as somebody gives the number to a new content type.
    EXPECT_EQ(protobuf_c_enum_descriptor_get_value(&contentType, 64), nullptr);
    // protobuf-c sorts values by number, so the first element is also the lowest: no priority of 0
    // or below exists.
    EXPECT_EQ(protocols__dispatching__priority__descriptor.values[0].value, 1);  // LOW comes first
}

// Checks properties that the row table has no column for: default values, membership in one-of
// groups, the place of members in the C structure and the shape of a map entry.
TEST(SchemaDescriptorTest, defaultsOneOfsAndDeclarationOrder) {
    // String.ccsid defaults to UTF-8 (1209).
    const ProtobufCFieldDescriptor* ccsid =
        protobuf_c_message_descriptor_get_field_by_name(&protocols__dispatching__string__descriptor, "ccsid");
    ASSERT_NE(ccsid->default_value, nullptr);
    EXPECT_EQ(*static_cast<const std::int32_t*>(ccsid->default_value), 1209);

    // Attribute: two one-of groups; Technology: knownTech and otherTech share one.
    const ProtobufCMessageDescriptor& attribute = protocols__dispatching__attribute__descriptor;
    // The flag is one bit among others, hence the & instead of a comparison. A single field
    // outside the groups is enough to fail, and its name is printed.
    for (unsigned i = 0; i < attribute.n_fields; ++i) {
        EXPECT_TRUE(attribute.fields[i].flags & PROTOBUF_C_FIELD_FLAG_ONEOF) << attribute.fields[i].name;
    }
    // For a one-of member quantifier_offset is the place of the case member that says which
    // alternative is set; for a plain optional scalar it would be that of the has_ member. Field
    // 2, enumKey, must therefore point at key_case. Were it moved out of the group, or into the
    // other one, the offsets would differ.
    EXPECT_EQ(offsetof(Protocols__Dispatching__Attribute, key_case),
              protobuf_c_message_descriptor_get_field(&attribute, 2)->quantifier_offset);
    // Field 2 is otherTech. Its selector being technology_case shows the group membership that a
    // comparison of number and type would miss.
    EXPECT_EQ(offsetof(Technologies__Technology, technology_case),
              protobuf_c_message_descriptor_get_field(&technologies__technology__descriptor, 2)->quantifier_offset);

    // The 64-bit ids stand beside their 32-bit predecessors in the structure.
    EXPECT_LT(offsetof(Protocols__Dispatching__Message, senderid64), offsetof(Protocols__Dispatching__Message, target));
    // The C structure follows the order of declaration in the schema, not the field numbers:
    // senderId64 has number 22 and still stands before target with number 3. Moving a declaration
    // in the .proto file changes this layout, though field numbers and types stay the same, and
    // code compiled against the old structure would read the wrong members.
    EXPECT_LT(offsetof(Protocols__Dispatching__Message, targetid64),
              offsetof(Protocols__Dispatching__Message, meptype));

    // The map of ProcessGroupInstance is a nested entry message with key 1 and value 2.
    const ProtobufCMessageDescriptor& entry = topology__process_group_instance__process_information_entry__descriptor;
    EXPECT_STREQ(entry.name, "topology.ProcessGroupInstance.ProcessInformationEntry");
    // Protocol Buffers sends a map as a repeated message with the key in field 1 and the value in
    // field 2. protobuf-c has no map type of its own, so these numbers are what lets other
    // implementations read the pairs as a map.
    EXPECT_EQ(protobuf_c_message_descriptor_get_field_by_name(&entry, "key")->id, 1u);
    EXPECT_EQ(protobuf_c_message_descriptor_get_field_by_name(&entry, "value")->id, 2u);
}

}  // namespace
