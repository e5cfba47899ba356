// The custom-properties messages as the official protobuf library reads them:
// tags and metadata from the environment (built in a child whose environment
// the test sets), the process-group id inputs and the technologies.
#include <gtest/gtest.h>

#include <protobuf-c/protobuf-c.h>

#include <string>
#include <vector>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/customprops/CustomPropertiesMsgBuilder.h"
#include "agent/customprops/KeyValueList.h"
#include "customprops.pb-c.h"
#include "customprops.pb.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "testsupport/ChildProcess.h"

namespace {

using agent::customprops::KeyValueMap;

// What one helper run yields. When null is set, the helper built no message and the message field
// stays default-constructed, so tests look at null first. logLines is everything the helper
// printed after its first line.
struct Built {
    bool null = false;
    customprops::CustomProperties message;
    std::string logLines;
};

// Runs the helper with exactly this environment.
Built buildInChild(const std::vector<std::string>& environment, const std::vector<std::string>& arguments = {"tags"}) {
    // The helper's path has to be argv[0]; the arguments after it pick what the helper builds,
    // "tags" unless a test says otherwise.
    std::vector<std::string> argv = {testsupport::helperPath("CustomPropertiesHelper")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::ChildResult result = testsupport::runChild(argv, environment);
    // EXPECT instead of ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. After a failure the parsing below still runs on whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Built built;
    // The first output line is the message in hex or the word null; the text after that newline is
    // the log part.
    const std::size_t end = result.output.find('\n');
    const std::string hex = result.output.substr(0, end);
    built.logLines = result.output.substr(end + 1);
    // This test has to precede the hex loop, since std::stoi throws on a pair such as "nu".
    if (hex == "null") {
        built.null = true;
        return built;
    }
    std::string bytes;
    // Two digits make one byte, so "0a1f" becomes 0x0a and 0x1f. Writing the bound as i + 1 < size
    // keeps an empty string from wrapping the unsigned arithmetic, and a lone last digit would be
    // left out.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The bytes were serialized by the helper and are parsed here by the C++ library, so a wire
    // format that the two disagree on shows up as a failure.
    EXPECT_TRUE(built.message.ParseFromString(bytes));
    return built;
}

// "key=value" for each property of an entity, in wire order.
std::vector<std::string> autoTags(const customprops::CustomEntityProperties& entity) {
    // Besides collecting the text, this checks that each property is an automatic tag and carries
    // code page 1209, so callers need to compare strings only.
    std::vector<std::string> tags;
    for (const auto& property : entity.properties()) {
        EXPECT_EQ(property.meattribute(), me::AUTO_TAGS_V2);
        EXPECT_EQ(property.value().ccsid(), 1209);
        tags.push_back(property.autotagkey().key().value() + "=" + property.value().value());
    }
    return tags;
}

// Spaces alone separate items. A tab, a quote or a backslash is ordinary text, so quoting does not
// keep an item together, and an item without an equals sign is a key with an empty value.
TEST(KeyValueList, itemsSplitAtSpacesAndTheFirstEqualsSign) {
    struct Case {
        const char* text;
        KeyValueMap expected;
    };
    // In the first text the double space adds no empty item, "=z" has an empty key, c keeps "x=y"
    // because only its first equals sign splits, and the later a=2 replaces a=1. In the second,
    // the bare b after b=3 does not wipe the 3.
    const Case cases[] = {
        {"a=1 b  c=x=y =z a=2", {{"", "z"}, {"a", "2"}, {"b", ""}, {"c", "x=y"}}},
        {"b b=3 b", {{"b", "3"}}},
        {"a=1\tb=2", {{"a", "1\tb=2"}}},
        {"  \"q=1\" back\\slash= ", {{"\"q", "1\""}, {"back\\slash", ""}}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agent::customprops::parseKeyValueText(c.text), c.expected) << c.text;
    }
}

// The same tag list is expected twice, once per entity. Both prefixes are set here, and the
// VEMOR_TAGS content must not appear: it counts only when QV_TAGS is absent, as the next test
// shows.
TEST(CustomPropertiesMsgBuilder, tagsGoToTheGroupAndTheInstanceInKeyOrder) {
    const Built built = buildInChild({"QV_TAGS=a=1 b  c=x=y =z a=2", "VEMOR_TAGS=ignored=1"});
    ASSERT_FALSE(built.null);
    ASSERT_EQ(built.message.customentityproperties_size(), 2);
    // Position matters: the group with 0x1111 comes first, the instance with 0x2222 second.
    // Distinct ids make a swap visible.
    const uint64_t ids[] = {0x1111, 0x2222};
    const me::METypeProto types[] = {me::PROCESS_GROUP, me::PROCESS_GROUP_INSTANCE};
    for (int i = 0; i < 2; ++i) {
        const auto& entity = built.message.customentityproperties(i);
        EXPECT_EQ(entity.meid().metype(), types[i]);
        EXPECT_EQ(entity.meid().longid(), ids[i]);
        // The empty key sorts before the letters, hence "=z" leads although it stood fourth in the
        // variable.
        EXPECT_EQ(autoTags(entity), (std::vector<std::string>{"=z", "a=2", "b=", "c=x=y"}));
        for (const auto& property : entity.properties()) {
            EXPECT_EQ(property.autotagkey().autotagcontext(), protocols::global::AUTO_TAG_CONTEXT_ENVIRONMENT);
        }
    }
    // The tags message leaves the content type unset, unlike the technologies message further
    // down, which must carry one.
    EXPECT_FALSE(built.message.has_contenttype());
}

TEST(CustomPropertiesMsgBuilder, whatTheEnvironmentGives) {
    const std::string longValue(5000, 'v');
    const std::string longKey(5000, 'k');
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> tags;  // of the group entity; empty: no message
    };
    // For the last case, 5000 characters of value shrink to the first 4096 while the
    // 5000-character key arrives whole.
    const Case cases[] = {
        {"nothing set and no platform", {}, {}},
        {"the fallback prefix", {"VEMOR_TAGS=y=2"}, {"y=2"}},
        {"values are cut, keys are not",
         {"QV_TAGS=" + longKey + "=" + longValue},
         {longKey + "=" + longValue.substr(0, 4096)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = buildInChild(c.environment);
        // With nothing to report the builder gives no message at all, not a message with zero
        // entities, so there is nothing further to inspect.
        if (c.tags.empty()) {
            EXPECT_TRUE(built.null);
            continue;
        }
        ASSERT_FALSE(built.null);
        ASSERT_EQ(built.message.customentityproperties_size(), 2);
        EXPECT_EQ(autoTags(built.message.customentityproperties(0)), c.tags);
    }
}

// All sources are filled at once to fix the order of the entities: platform labels, then the
// custom properties, then platform annotations, then App Engine data. Each source makes its own
// pair of entities instead of being merged into one.
TEST(CustomPropertiesMsgBuilder, metadataPlatformLabelsAndAppEngineComeInTheirOrder) {
    // In the service JSON the part before the colon decides the kind: "tag:zone" becomes a tag
    // named zone, "meta-data:team" becomes metadata named team. GAE_MEMORY_MB is set but missing
    // from the expected lines, which pins that it is not reported.
    const std::vector<std::string> environment = {
        "QV_CUSTOM_PROP=owner=ops",
        R"(VCAP_SERVICES={"corvaline": [{"credentials": {"tag:zone": "eu", "meta-data:team": "pay"}}]})",
        "GAE_INSTANCE=i1",
        "GAE_MEMORY_MB=256",
        "GAE_SERVICE=s1",
        "GAE_VERSION=v7",
        "GOOGLE_CLOUD_PROJECT=p1"};
    const Built built = buildInChild(environment, {"tags", "cloudfoundry"});
    ASSERT_FALSE(built.null);
    // Labels, metadata, annotations and App Engine data on group and instance;
    // the version on the instance alone.
    std::vector<std::string> seen;
    for (const auto& entity : built.message.customentityproperties()) {
        // Each entity is flattened to one line, so a single vector comparison covers the order,
        // the entity type, the kind of property and its text. The number in parentheses is the tag
        // context or the metadata source.
        std::string line = entity.meid().metype() == me::PROCESS_GROUP ? "group:" : "instance:";
        for (const auto& property : entity.properties()) {
            if (property.has_autotagkey()) {
                line += " tag(" + std::to_string(property.autotagkey().autotagcontext()) + ")" +
                        property.autotagkey().key().value() + "=" + property.value().value();
            } else if (property.has_custompgmetadatavalue()) {
                const auto& metadata = property.custompgmetadatavalue();
                line += " meta(" + std::to_string(metadata.source()) + ")" + metadata.key().value() + "=" +
                        metadata.value().value();
            } else {
                // A property that is neither a tag nor metadata has to be an application version;
                // another kind would fail here.
                EXPECT_EQ(property.meattribute(), me::RECENT_APPLICATION_VERSIONS);
                line += " version " + property.applicationversion().name().value() + "=" +
                        property.applicationversion().version().value();
            }
        }
        seen.push_back(line);
    }
    const std::string gae =
        " meta(2)GAE_INSTANCE=i1 meta(2)GAE_SERVICE=s1 meta(2)GAE_VERSION=v7 meta(2)GOOGLE_CLOUD_PROJECT=p1";
    // Nine lines: four sources for both group and instance make eight, and the version adds one
    // for the instance. The App Engine keys within an entity are in alphabetical order.
    EXPECT_EQ(seen, (std::vector<std::string>{"group: tag(3)zone=eu", "instance: tag(3)zone=eu",
                                              "group: meta(2)owner=ops", "instance: meta(2)owner=ops",
                                              "group: meta(4)team=pay", "instance: meta(4)team=pay", "group:" + gae,
                                              "instance:" + gae, "instance: version GAE_VERSION=v7"}));
}

// Unreadable JSON must not cost the other sources their data: the two entities are the pair from
// QV_TAGS, and no pair for labels is present. The bare item t reads back as "t=".
TEST(CustomPropertiesMsgBuilder, aBrokenVcapServicesGivesNoLabelsAndOneLine) {
    const Built built = buildInChild({"VCAP_SERVICES={not json", "QV_TAGS=t"}, {"tags", "cloudfoundry"});
    ASSERT_FALSE(built.null);
    ASSERT_EQ(built.message.customentityproperties_size(), 2);
    EXPECT_EQ(autoTags(built.message.customentityproperties(1)), (std::vector<std::string>{"t="}));
    EXPECT_EQ(built.logLines, "1\n");
}

// The first run has QV_TAGS set and still yields a single entity, so the tags are left out unless
// the helper is told standalone. The second run then has three: the inputs plus a group and
// instance pair.
TEST(CustomPropertiesMsgBuilder, idInputsNameTheirKeysAndAStandaloneAgentAddsItsTags) {
    const Built notStandalone = buildInChild({"QV_TAGS=t=1"}, {"idinputs"});
    ASSERT_FALSE(notStandalone.null);
    ASSERT_EQ(notStandalone.message.customentityproperties_size(), 1);
    const auto& instance = notStandalone.message.customentityproperties(0);
    EXPECT_EQ(instance.meid().metype(), me::PROCESS_GROUP_INSTANCE);
    ASSERT_EQ(instance.properties_size(), 2);
    EXPECT_EQ(instance.properties(0).meattribute(), me::ID_CALCULATION_INPUT);
    EXPECT_EQ(instance.properties(0).key().value(), "EXE_NAME_1");
    EXPECT_EQ(instance.properties(0).value().value(), "node");
    // A key without a name and an item without a value leave both fields out.
    EXPECT_FALSE(instance.properties(1).has_key());
    EXPECT_FALSE(instance.properties(1).has_value());

    const Built standalone = buildInChild({"QV_TAGS=t=1"}, {"idinputs", "standalone"});
    ASSERT_EQ(standalone.message.customentityproperties_size(), 3);
    EXPECT_EQ(autoTags(standalone.message.customentityproperties(2)), (std::vector<std::string>{"t=1"}));
}

// The braces zero every other field. The ids differ so that a message naming the group where the
// instance belongs is caught.
processgroupid::ProcessGroupIdResult idData() {
    processgroupid::ProcessGroupIdResult data{};
    data.groupId = 0x1111;
    data.groupInstanceId = 0x2222;
    return data;
}

// Converts a protobuf-c message into its C++ counterpart by way of the wire format. The packed
// size is needed first because protobuf_c_message_pack writes without a bounds check. The message
// is not freed; that stays with the caller.
customprops::CustomProperties decoded(Customprops__CustomProperties* message) {
    std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(&message->base));
    protobuf_c_message_pack(&message->base, bytes.data());
    customprops::CustomProperties parsed;
    EXPECT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return parsed;
}

TEST(CustomPropertiesMsgBuilder, technologiesAreInstancePropertiesInSetOrder) {
    const processgroupid::ProcessGroupIdResult data = idData();
    agent::customprops::CustomPropertiesMsgBuilder builder(data, nullptr);
    agent::communication::MessageAllocator allocator(1 << 20);
    // Listed out of order on purpose, since the set sorts them. The explicit length 3 keeps the
    // zero byte and the x inside the std::string; a plain literal would stop at the n.
    agent::customprops::ProcessGroupTechnologies technologies = {
        {27, "node", "20.1"}, {65, "", ""}, {27, "node", "20"}, {27, std::string("n\0x", 3), "1"}};
    Customprops__CustomProperties* message = builder.buildProcessGroupTechnologiesMessage(allocator, technologies);
    // Decoding comes before freeing because the message's memory belongs to the allocator, whereas
    // parsed holds its own copies and stays usable afterwards.
    const customprops::CustomProperties parsed = decoded(message);
    agent::communication::MessageAllocator::freeUnpacked(&message->base);
    // Zero used bytes shows that freeUnpacked returned every block the builder took, nested
    // strings included.
    EXPECT_EQ(allocator.getUsedBytes(), 0u);

    ASSERT_TRUE(parsed.has_contenttype());
    EXPECT_EQ(parsed.contenttype(), protocols::dispatching::CUSTOM_PROPERTIES);
    ASSERT_EQ(parsed.customentityproperties_size(), 1);
    const auto& entity = parsed.customentityproperties(0);
    EXPECT_EQ(entity.meid().metype(), me::PROCESS_GROUP_INSTANCE);
    EXPECT_EQ(entity.meid().longid(), 0x2222u);
    std::vector<std::string> seen;
    for (const auto& property : entity.properties()) {
        EXPECT_EQ(property.meattribute(), me::PROCESS_GROUP_TECHS);
        const auto& technology = property.technologyvalue();
        // Fatal, because reading knowntech from another member of the oneof would just give its
        // default and hide the mistake.
        ASSERT_EQ(technology.technology_case(), technologies::Technology::kKnownTech);
        EXPECT_EQ(technology.edition().ccsid(), 1209);
        EXPECT_EQ(technology.version().ccsid(), 1209);
        seen.push_back(std::to_string(technology.knowntech()) + ":" + technology.edition().value() + ":" +
                       technology.version().value());
    }
    // Names end at their first zero byte.
    EXPECT_EQ(seen, (std::vector<std::string>{"27:n:1", "27:node:20", "27:node:20.1", "65::"}));
}

// Raises the budget in steps of 32 from 64 to 5984, so the allocator runs out at many different
// points of the build. When the builder throws, the test holds no pointer, so the builder itself
// has to release what it had allocated.
TEST(CustomPropertiesMsgBuilder, anExhaustedAllocatorGetsEveryBlockBack) {
    const processgroupid::ProcessGroupIdResult data = idData();
    agent::customprops::CustomPropertiesMsgBuilder builder(data, nullptr);
    agent::customprops::ProcessGroupTechnologies technologies;
    for (int i = 0; i < 12; ++i) technologies.insert({i, "name", "version"});
    int failures = 0;
    for (std::size_t budget = 64; budget < 6000; budget += 32) {
        // A new allocator for each budget, so one round's leftovers cannot be charged to the next.
        agent::communication::MessageAllocator allocator(budget);
        try {
            Customprops__CustomProperties* message =
                builder.buildProcessGroupTechnologiesMessage(allocator, technologies);
            agent::communication::MessageAllocator::freeUnpacked(&message->base);
        } catch (const agent::communication::OutOfMessageBuffersException&) {
            ++failures;
        }
        ASSERT_EQ(allocator.getUsedBytes(), 0u) << "budget " << budget;
    }
    // Guards the test itself: if hardly any budget were too small, the loop would pass without
    // having exercised the cleanup.
    EXPECT_GT(failures, 10);
}

}  // namespace
