// The store of the server's configuration: the request it builds (read back
// by the official protobuf library), the parts a response replaces, the files
// it writes (read by protoc) and loads (made by protoc), the browser-agent
// archives (made by zip, checked by unzip), and its periodic registration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentType.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/NoopPeriodicMessageCenter.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/MobileRumSettings.h"
#include "agent/configuration/UemSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "agent/configuration/ZipJSSource.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/configuration.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/FlagRegistry.h"

namespace {

namespace cfg = protocols::messages::configuration;
using agent::configuration::ConfigFromServer;

// Passed to the store as its flags. With them a request reports revision 0 for optional parts not
// yet received, and with flags 0 it reports -1.
const std::uint32_t ALL_PARTS = 0x3b;
// The include root for protoc; the .proto path in the commands is relative to it.
std::string configProtoRoot() { return testsupport::sourcePath("shared/libprotostream/proto"); }

// A failing command is recorded as a test failure but does not stop the test; the output is
// returned either way and usually compared by the caller.
std::string configShell(const std::string& command) {
    const testsupport::ChildResult result = testsupport::runShell(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// protoc's text form of a file holding one message of the configuration package.
std::string decode(const std::string& type, const std::string& path) {
    // The path is put between single quotes for the shell, so it must not contain one itself.
    return configShell("protoc --decode=protocols.messages.configuration." + type + " -I '" + configProtoRoot() +
                       "' protocols/messages/configuration.proto < '" + path + "'");
}

// The text goes through a file and not the command line, so the quotes and backslashes of the JSON
// need no shell escaping. That file is removed again, which leaves only the binary message in a
// folder the store will load from.
void encode(const std::string& type, const std::string& text, const std::string& path) {
    testsupport::writeFile(path + ".txt", text);
    configShell("protoc --encode=protocols.messages.configuration." + type + " -I '" + configProtoRoot() +
                "' protocols/messages/configuration.proto < '" + path + ".txt' > '" + path + "'");
    std::remove((path + ".txt").c_str());
}

// Returns 0 when the file cannot be examined, so the tests also use it to ask whether a file
// exists. The mask drops the file type: 0100600 becomes 0600.
mode_t configModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A browser-agent archive of the given version, made by zip.
std::string jsAgentArchive(std::int64_t version, const std::string& core) {
    // The tree is local to this call; the archive is read into memory before it goes out of scope.
    testsupport::ScratchDirectory tree("kestrova-jsagent-tree");
    configShell("mkdir -p '" + tree.at("core") + "'");
    tree.write("core/c_core.js", core);
    // The debug script differs by a suffix, so a test can tell getCore(true) from getCore(false).
    tree.write("core/c_core_dbg.js", core + "/*debug*/");
    tree.write("core/module.properties", "version=" + std::to_string(version) + "\n");
    // The archive is made from inside the tree so that its entries are named core/... without the
    // scratch path.
    configShell("cd '" + tree.path() +
                "' && zip -q -X archive.zip core/c_core.js core/c_core_dbg.js core/module.properties");
    return testsupport::readFile(tree.at("archive.zip"));
}

// A null pointer leaves the data field unset, which is how a response lists a version without
// sending it. An empty string would set the field.
void addArchive(cfg::ConfigurationResponse& response, std::int64_t version, const std::string* data) {
    cfg::AgentBinary* binary = response.add_jsagentmultibinaries();
    binary->set_version(version);
    if (data != nullptr) binary->set_data(*data);
}

// Stores what it is given instead of scheduling anything, so the test can call the create and
// handle callbacks itself, at a moment of its choosing.
class RecordingCenter : public agent::communication::NoopPeriodicMessageCenter {
public:
    void registerPeriodicRequest(agent::communication::ContentType type, const CreateMessage& factory,
                                 const HandleResponse& handler, const ProtobufCMessageDescriptor* response,
                                 const agent::communication::PeriodicTaskSettings& options,
                                 const boost::function<void()>& onFailure) override {
        ++registrations;
        contentType = type;
        create = factory;
        handle = handler;
        responseType = response;
        settings = options;
        hasFailureHandler = !onFailure.empty();
    }

    int registrations = 0;
    agent::communication::ContentType contentType{};
    CreateMessage create;
    HandleResponse handle;
    const ProtobufCMessageDescriptor* responseType = nullptr;
    agent::communication::PeriodicTaskSettings settings;
    // Starts as true, so the later check for false passes only if a registration really came
    // without a failure handler.
    bool hasFailureHandler = true;
};

class ConfigFromServerTest : public ::testing::Test {
protected:
    // An empty directory argument stands for the fixture's own folder, so two stores made in one
    // test share their files, as an agent and its restarted successor do. Every store also reports
    // to the same calls_ and log_, and its callback holds the fixture pointer, so it must not
    // outlive the test.
    std::unique_ptr<ConfigFromServer> makeStore(std::uint32_t flags, std::int32_t agentType = agent::AGENT_TYPE_NODEJS,
                                                const std::string& directory = std::string()) {
        return std::make_unique<ConfigFromServer>(
            &log_, directory.empty() ? directory_.path() : directory, agentType, flags,
            [this](ConfigFromServer::Changed changed, ConfigFromServer::Source source) {
                calls_.emplace_back(changed, source);
            });
    }

    // The context the dispatcher hands on for this response.
    std::unique_ptr<agent::communication::BaseMessageContext> received(const cfg::ConfigurationResponse& response) {
        // The two protobuf libraries have unrelated types, so the response crosses from one to the
        // other as serialized bytes, as it would from a real server.
        const std::string wire = response.SerializeAsString();
        ProtobufCMessage* content = protobuf_c_message_unpack(
            &protocols__messages__configuration__configuration_response__descriptor, allocator_.getProtobufCAllocator(),
            wire.size(), reinterpret_cast<const std::uint8_t*>(wire.data()));
        EXPECT_NE(content, nullptr);
        Protocols__Dispatching__Message header = PROTOCOLS__DISPATCHING__MESSAGE__INIT;
        return std::make_unique<agent::communication::BaseMessageContext>(content, allocator_, &header);
    }

    // The context is a temporary that ends with this statement, so nothing the store keeps may
    // depend on it afterwards.
    void respond(ConfigFromServer& store, const cfg::ConfigurationResponse& response,
                 ConfigFromServer::Source source = ConfigFromServer::FROM_PERIODIC_REQUEST) {
        store.handleConfigurationResponse(*received(response), source);
    }

    // The request as the official library reads it.
    cfg::ConfigurationRequest request(ConfigFromServer& store) {
        // The caller owns the returned request and frees it once it is packed; without that, each
        // call would leave its bytes in use in allocator_, whose size is fixed at 4 MiB.
        Protocols__Messages__Configuration__ConfigurationRequest* built = store.createConfigurationRequest(allocator_);
        std::string wire(protobuf_c_message_get_packed_size(&built->base), '\0');
        protobuf_c_message_pack(&built->base, reinterpret_cast<std::uint8_t*>(&wire[0]));
        agent::communication::MessageAllocator::freeUnpacked(&built->base);
        cfg::ConfigurationRequest parsed;
        EXPECT_TRUE(parsed.ParseFromString(wire));
        return parsed;
    }

    // The all-ones value means the callback has not run. Zero has to stay distinct from it,
    // because it is a real report: a response or load that changed nothing.
    ConfigFromServer::Changed lastChanged() const { return calls_.empty() ? 0xffffffffu : calls_.back().first; }

    // Gives each part its own revision, counting up from the argument: everyPart(5) has runtime 5,
    // UEM 6, domains 7, mobile RUM 8, sub-path 9 and volatile settings 10. A revision stored under
    // the wrong part therefore shows. No browser-agent archive is listed, which matters to a store
    // that holds some.
    static cfg::ConfigurationResponse everyPart(std::int64_t revision) {
        cfg::ConfigurationResponse response;
        response.mutable_runtimeconfiguration()->set_revision(revision);
        response.mutable_runtimeconfiguration()->set_json("{\"runtime\":1}");
        response.mutable_uemconfiguration()->set_revision(revision + 1);
        response.mutable_uemconfiguration()->set_json("{\"revision\":" + std::to_string(revision + 1) + "}");
        cfg::ToplevelDomainBinary* domains = response.mutable_topleveldomainbinary();
        domains->set_version(revision + 2);
        // The length is given because the data contains NUL bytes; built from the literal alone,
        // the string would end after "co".
        domains->set_data(std::string("co\0uk\0", 6));
        // The key xn--a comes twice on purpose: the later value, 3, is the one that must be kept.
        for (const auto& pair :
             {std::make_pair("xn--a", "1"), std::make_pair("xn--b", "2"), std::make_pair("xn--a", "3")}) {
            cfg::StringPair* entry = domains->add_punydict();
            entry->set_key(pair.first);
            entry->set_value(pair.second);
        }
        response.mutable_mobilerumconfiguration()->set_revision(revision + 3);
        response.mutable_mobilerumconfiguration()->set_json("{}");
        response.mutable_subpathstoragelocation()->set_revision(revision + 4);
        response.mutable_subpathstoragelocation()->set_location("/data/sub");
        response.mutable_uemvolatilesettings()->set_revision(revision + 5);
        response.mutable_uemvolatilesettings()->set_json(
            "{\"applicationConfigurations\":{\"APP-1\":{\"adaptiveVisitPercentage\":50000}}}");
        return response;
    }

    testsupport::ScratchDirectory directory_{"kestrova-process-group"};
    testsupport::RecordingLog log_;
    agent::communication::MessageAllocator allocator_{1 << 22};
    std::vector<std::pair<ConfigFromServer::Changed, ConfigFromServer::Source>> calls_;
};

// Covers a store that has received nothing. For the optional parts -1 says the part is not handled
// and 0 that it is handled but nothing is held. The table also fixes which agent types go out
// unchanged: 17 does, while 16 and 21 are sent as 0.
TEST_F(ConfigFromServerTest, theRequestReportsWhatIsHeld) {
    const struct {
        std::uint32_t flags;
        std::int32_t agentType;
        int sentType;
        std::int64_t optionalRevision;  // UEM, top-level domains, mobile RUM, volatile settings
        bool archives;                  // needJsAgentMultiBinaries and the sub-path revision
    } cases[] = {
        {0, agent::AGENT_TYPE_NODEJS, agent::AGENT_TYPE_NODEJS, -1, false},
        {ALL_PARTS, agent::AGENT_TYPE_NODEJS, agent::AGENT_TYPE_NODEJS, 0, true},
        {ALL_PARTS, 16, 0, 0, true},
        {0, 17, 17, -1, false},
        {0, 0, 0, -1, false},
        {0, 21, 0, -1, false},
    };
    for (const auto& entry : cases) {
        auto store = makeStore(entry.flags, entry.agentType);
        const cfg::ConfigurationRequest sent = request(*store);
        SCOPED_TRACE(entry.agentType);
        EXPECT_FALSE(sent.has_contenttype());
        EXPECT_EQ(sent.messageversion(), 2u);
        ASSERT_TRUE(sent.has_agenttype());
        EXPECT_EQ(static_cast<int>(sent.agenttype()), entry.sentType);
        EXPECT_EQ(sent.runtimeconfigurationrevision(), 0);
        // The fields must be present even when their value is -1; comparing values alone would not
        // prove it, since an absent field reads as its default.
        for (const bool present : {sent.has_uemconfigurationrevision(), sent.has_topleveldomainversion(),
                                   sent.has_mobilerumconfigurationrevision(), sent.has_uemvolatilesettingsrevision(),
                                   sent.has_runtimeconfigurationrevision()}) {
            EXPECT_TRUE(present);
        }
        EXPECT_EQ(sent.uemconfigurationrevision(), entry.optionalRevision);
        EXPECT_EQ(sent.topleveldomainversion(), entry.optionalRevision);
        EXPECT_EQ(sent.mobilerumconfigurationrevision(), entry.optionalRevision);
        EXPECT_EQ(sent.uemvolatilesettingsrevision(), entry.optionalRevision);
        // Without the flag the field is left out entirely and not sent as false, so presence and
        // value are both compared with the same column.
        EXPECT_EQ(sent.has_needjsagentmultibinaries(), entry.archives);
        EXPECT_EQ(sent.needjsagentmultibinaries(), entry.archives);
        EXPECT_EQ(sent.jsagentmultibinaryversions_size(), 0);
        EXPECT_EQ(sent.has_subpathstoragelocationrevision(), entry.archives);
        EXPECT_FALSE(sent.has_customsensorrevisionsum());
        EXPECT_FALSE(sent.has_jsagentbinaryversion());
        EXPECT_FALSE(sent.has_custommetricsubscriptionrevision());
    }
}

// Three outcomes of building a request: memory runs out along the way, the hook throws on the
// built request, and the hook succeeds. In the two failing cases no request is returned that the
// caller could free, so the store has to release what it allocated before the exception leaves.
TEST_F(ConfigFromServerTest, anExhaustedAllocatorOrAFailingHookLeavesNothingAllocated) {
    auto store = makeStore(ALL_PARTS);
    agent::communication::MessageAllocator tiny(64);
    EXPECT_THROW(store->createConfigurationRequest(tiny), agent::communication::OutOfMessageBuffersException);
    EXPECT_EQ(tiny.getUsedBytes(), 0u);

    // The level before the call is compared, not zero, because this allocator belongs to the
    // fixture and need not be empty.
    const std::uint64_t before = allocator_.getUsedBytes();
    store->setRequestHook(
        [](Protocols__Messages__Configuration__ConfigurationRequest* request, agent::communication::MessageAllocator&) {
            request->has_customsensorrevisionsum = 1;
            throw agent::communication::OutOfMessageBuffersException();
        });
    EXPECT_THROW(store->createConfigurationRequest(allocator_), agent::communication::OutOfMessageBuffersException);
    EXPECT_EQ(allocator_.getUsedBytes(), before);

    // Replaces the throwing hook. The value it sets must appear in the packed request, which shows
    // that the hook runs before the request is handed out.
    store->setRequestHook(
        [](Protocols__Messages__Configuration__ConfigurationRequest* request, agent::communication::MessageAllocator&) {
            request->has_customsensorrevisionsum = 1;
            request->customsensorrevisionsum = -1;
        });
    EXPECT_EQ(request(*store).customsensorrevisionsum(), -1);
}

// Runs once for each value of the flag, which must reach needsManagedThread and leave the other
// settings as they are. The recorded callbacks are then called by hand, as a message center would
// on a tick and on an answer.
TEST_F(ConfigFromServerTest, theRequestIsRegisteredForEveryTickAndItsResponsesArePeriodic) {
    for (const bool flag : {false, true}) {
        auto store = makeStore(ALL_PARTS);
        RecordingCenter center;
        store->registerPeriodicRequest(center, flag);
        ASSERT_EQ(center.registrations, 1);
        EXPECT_EQ(center.contentType, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_CONFIG);
        EXPECT_EQ(center.responseType, &protocols__messages__configuration__configuration_response__descriptor);
        EXPECT_FALSE(center.settings.toHostAgent);
        EXPECT_EQ(center.settings.needsManagedThread, flag);
        EXPECT_FALSE(center.settings.highPriority);
        ASSERT_NE(center.settings.name, nullptr);
        EXPECT_STREQ(center.settings.name, "protocols.messages.configuration.ConfigurationRequest");
        EXPECT_EQ(center.settings.periods, 1);
        EXPECT_FALSE(center.hasFailureHandler);

        // The created message belongs to the caller, here the test, which has to free it.
        ProtobufCMessage* built = center.create(allocator_);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->descriptor, &protocols__messages__configuration__configuration_request__descriptor);
        agent::communication::MessageAllocator::freeUnpacked(built);
        calls_.clear();
        // An empty response still leads to one callback, with no bits set. Its source shows that
        // responses to the registered request count as periodic.
        center.handle(*received(cfg::ConfigurationResponse()));
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0], std::make_pair(0u, ConfigFromServer::FROM_PERIODIC_REQUEST));
    }
}

// Follows one set of parts through the store: received, read back, written to files, reported in
// the next request and loaded by a second store. The expected numbers all come from everyPart(5).
TEST_F(ConfigFromServerTest, aResponseReplacesEveryPartItCarriesAndStoresFiveFiles) {
    auto store = makeStore(ALL_PARTS);
    respond(*store, cfg::ConfigurationResponse(), ConfigFromServer::FROM_INITIAL_SETUP);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0], std::make_pair(0u, ConfigFromServer::FROM_INITIAL_SETUP));
    EXPECT_TRUE(log_.contains("1:Runtime configuration revision 0 is up-to-date")) << log_.joined();
    // Listing with -A shows hidden names too, so not even a temporary file may be left when
    // nothing was carried.
    EXPECT_EQ(configShell("ls -A '" + directory_.path() + "'"), "");

    // One bit for each of the six parts in everyPart(). The enabled bit, 0x002, is missing because
    // the response does not carry that field.
    const ConfigFromServer::Changed stored = 0x001 | 0x004 | 0x008 | 0x020 | 0x080 | 0x100;
    for (int round = 0; round < 2; ++round) {
        // The same revisions again are replaced and reported again.
        respond(*store, everyPart(5));
        // Both rounds expect the full mask: a part counts as changed because it was carried, not
        // because its revision differs. The log line about going from 5 to 5 comes from the second
        // round.
        EXPECT_EQ(lastChanged(), stored);
    }
    EXPECT_EQ(calls_.back().second, ConfigFromServer::FROM_PERIODIC_REQUEST);
    EXPECT_TRUE(log_.contains("4:Updating runtime configuration from revision 5 to 5")) << log_.joined();

    EXPECT_EQ(store->getRuntimeConfigurationRevision(), 5);
    EXPECT_EQ(store->getRuntimeConfigurationJson(), "{\"runtime\":1}");
    EXPECT_EQ(store->getUemConfiguration()->revision, 6);
    EXPECT_EQ(store->copyUemSettings().revision, 6);
    EXPECT_EQ(store->getToplevelDomainConfiguration()->version, 7);
    EXPECT_EQ(store->getToplevelDomainConfiguration()->data, std::string("co\0uk\0", 6));
    // The duplicate key leaves two entries, and xn--a has the value that came last.
    EXPECT_EQ(store->getToplevelDomainConfiguration()->punycodePairs,
              (std::map<std::string, std::string>{{"xn--a", "3"}, {"xn--b", "2"}}));
    EXPECT_EQ(store->getSubPathStorageLocation()->revision, 9);
    EXPECT_EQ(store->getSubPathStorageLocation()->location, "/data/sub");
    EXPECT_EQ(store->getUemVolatileSettings()->getAdaptiveVisitPercentage("APP-1"), 50000);
    EXPECT_NE(store->getMobileRumConfiguration(), nullptr);
    // The copies other threads take hold the same.
    EXPECT_EQ(store->copyToplevelDomainConfiguration().data, std::string("co\0uk\0", 6));
    EXPECT_EQ(store->copyToplevelDomainConfiguration().punycodePairs.size(), 2u);
    EXPECT_EQ(store->copySubPathStorageLocation(), "/data/sub");
    EXPECT_EQ(store->copyMobileRumSettings().getDefaultApplicationSettings().sendInterval,
              store->getMobileRumConfiguration()->getDefaultApplicationSettings().sendInterval);

    // The expected text is only the beginning of what protoc prints, so fields after it, such as
    // the UEM JSON, are not compared. Decoding with protoc keeps a mistake in the store's writer
    // from being hidden by the same mistake in its reader.
    const struct {
        const char* file;
        const char* type;
        const char* expected;
    } files[] = {
        {"runtimeConfiguration_v2", "RuntimeConfiguration", "revision: 5\njson: \"{\\\"runtime\\\":1}\"\n"},
        {"uemConfiguration", "UemConfiguration", "revision: 6\n"},
        {"toplevelDomainConfig", "ToplevelDomainBinary", "version: 7\ndata: \"co\\000uk\\000\"\n"},
        {"mobileRUMConfiguration", "MobileRUMConfiguration", "revision: 8\njson: \"{}\"\n"},
        {"uemVolatileSettings", "UemVolatileSettings", "revision: 10\n"},
    };
    for (const auto& file : files) {
        const std::string path = directory_.at(file.file);
        EXPECT_EQ(configModeOf(path), 0600u) << file.file;
        const std::string text = decode(file.type, path);
        EXPECT_EQ(text.find(file.expected), 0u) << file.file << ":\n" << text;
    }
    // Six parts arrived but five files exist: the sub-path location is held in memory only.
    EXPECT_EQ(configShell("ls '" + directory_.path() + "' | wc -l"), "5\n");

    const cfg::ConfigurationRequest sent = request(*store);
    EXPECT_EQ(sent.runtimeconfigurationrevision(), 5);
    EXPECT_EQ(sent.uemconfigurationrevision(), 6);
    EXPECT_EQ(sent.topleveldomainversion(), 7);
    EXPECT_EQ(sent.mobilerumconfigurationrevision(), 8);
    EXPECT_EQ(sent.subpathstoragelocationrevision(), 9);
    EXPECT_EQ(sent.uemvolatilesettingsrevision(), 10);

    // A restarted agent starts with what was stored.
    calls_.clear();
    // Shares the folder with the first store and nothing else, so whatever it reports must come
    // from the files.
    auto restarted = makeStore(ALL_PARTS);
    restarted->loadFromDisk();
    ASSERT_EQ(calls_.size(), 1u);
    // The mask lacks 0x080, the bit of the sub-path location, compared with the one after the
    // response. That part has no file and begins again at revision 0.
    EXPECT_EQ(calls_[0], std::make_pair(0x001u | 0x004u | 0x008u | 0x020u | 0x100u, ConfigFromServer::FROM_DISK));
    EXPECT_EQ(restarted->getRuntimeConfigurationRevision(), 5);
    EXPECT_EQ(restarted->copyUemSettings().revision, 6);
    EXPECT_EQ(restarted->getToplevelDomainConfiguration()->data, std::string("co\0uk\0", 6));
    EXPECT_EQ(restarted->getUemVolatileSettings()->getAdaptiveVisitPercentage("APP-1"), 50000);
    EXPECT_EQ(restarted->getSubPathStorageLocation()->revision, 0);
}

// The flag starts as true, and the steps run on one store, so each builds on the one before:
// switching off is reported, repeating it is not, leaving the field out keeps it off without a
// report, and switching on is reported again.
TEST_F(ConfigFromServerTest, theEnabledFlagReportsOnlyAChange) {
    auto store = makeStore(0);
    EXPECT_TRUE(store->isEnabled());
    const struct {
        bool carried;
        bool enabled;
        ConfigFromServer::Changed expected;
    } steps[] = {{true, false, 0x002}, {true, false, 0}, {false, true, 0}, {true, true, 0x002}};
    for (const auto& step : steps) {
        cfg::ConfigurationResponse response;
        // Leaving the field unset is different from setting it to false, which would be an
        // instruction to disable.
        if (step.carried) response.set_enabled(step.enabled);
        respond(*store, response);
        EXPECT_EQ(lastChanged(), step.expected);
        // The only step that carries nothing follows a disabling one, so the value to be kept
        // there is false.
        EXPECT_EQ(store->isEnabled(), step.carried ? step.enabled : false);
    }
}

// The files are made by protoc and not by a store, so loading is tested apart from saving. The
// second half goes through contents that fail, contents that are empty but valid, and files that
// are missing.
TEST_F(ConfigFromServerTest, filesMadeByProtocLoadAndBadFilesLeaveRevisionZero) {
    encode("RuntimeConfiguration", "revision: 41 json: \"{}\"", directory_.at("runtimeConfiguration_v2"));
    encode("UemConfiguration", "revision: 42 json: \"{\\\"revision\\\":42}\"", directory_.at("uemConfiguration"));
    encode("ToplevelDomainBinary",
           "version: 43 data: \"a\\000b\" punyDict { key: \"k\" value: \"1\" } punyDict { key: \"k\" value: \"2\" }",
           directory_.at("toplevelDomainConfig"));
    encode("MobileRUMConfiguration", "revision: 44 json: \"{}\"", directory_.at("mobileRUMConfiguration"));
    encode("UemVolatileSettings", "revision: 46 json: \"{}\"", directory_.at("uemVolatileSettings"));
    auto store = makeStore(ALL_PARTS);
    store->loadFromDisk();
    // The same five bits as after a restart, one for each file written above.
    EXPECT_EQ(lastChanged(), 0x001u | 0x004u | 0x008u | 0x020u | 0x100u);
    EXPECT_EQ(store->getRuntimeConfigurationRevision(), 41);
    EXPECT_EQ(store->getUemConfiguration()->revision, 42);
    EXPECT_EQ(store->copyUemSettings().revision, 42);
    EXPECT_EQ(store->getToplevelDomainConfiguration()->version, 43);
    EXPECT_EQ(store->getToplevelDomainConfiguration()->data, std::string("a\0b", 3));
    // Loading follows the same rule as a response: of two entries with one key, the later value
    // wins.
    EXPECT_EQ(store->getToplevelDomainConfiguration()->punycodePairs.at("k"), "2");
    EXPECT_TRUE(log_.contains("4:Runtime configuration revision 41 loaded.")) << log_.joined();
    EXPECT_TRUE(log_.contains("4:Uem Volatile Settings revision 46 loaded."));

    // Not the message, an empty file, a missing required field: none decodes.
    for (const std::string& bad : {std::string("garbage"), std::string(), std::string("\x08\x05", 2)}) {
        testsupport::writeFile(directory_.at("runtimeConfiguration_v2"), bad);
        log_.clear();
        // A new store for each bad file, so the revision 0 cannot be a leftover of an earlier
        // load. The runtime configuration is tried even with flags 0, as the logged parse failure
        // shows.
        auto fresh = makeStore(0);
        EXPECT_FALSE(fresh->loadRuntimeConfiguration());
        EXPECT_EQ(fresh->getRuntimeConfigurationRevision(), 0);
        EXPECT_TRUE(log_.contains("4:No on-disk cache of agent runtime configuration found: Failed to parse."))
            << log_.joined();
    }
    // An empty top-level domain file is a message without fields.
    testsupport::writeFile(directory_.at("toplevelDomainConfig"), "");
    auto fresh = makeStore(ALL_PARTS);
    // The same empty content that fails as a runtime configuration loads here, since this message
    // has no required fields. The load counts as successful and leaves version 0 with no pairs.
    EXPECT_TRUE(fresh->loadToplevelDomainConfiguration());
    EXPECT_EQ(fresh->getToplevelDomainConfiguration()->version, 0);
    EXPECT_TRUE(fresh->getToplevelDomainConfiguration()->punycodePairs.empty());
    // Missing files: nothing loads, and the callback still hears of it.
    calls_.clear();
    // Uses a folder of its own, because the fixture's one still holds the files from above.
    testsupport::ScratchDirectory empty("kestrova-empty-group");
    auto none = makeStore(ALL_PARTS, agent::AGENT_TYPE_NODEJS, empty.path());
    none->loadFromDisk();
    EXPECT_EQ(calls_, (decltype(calls_){{0u, ConfigFromServer::FROM_DISK}}));
}

// An application without settings of its own reads as 100000, so the first check holds before any
// response has come.
TEST_F(ConfigFromServerTest, aHeldVolatileSettingsRecordStaysAsItWasWhenANewTextArrives) {
    auto store = makeStore(ALL_PARTS);
    EXPECT_EQ(store->getUemVolatileSettings()->getAdaptiveVisitPercentage("APP-1"), 100000);
    respond(*store, everyPart(5));
    // The caller shares ownership of a constant record. The store answers a new text with a new
    // record and does not alter the one it gave out, so a reader that holds one keeps seeing 50000
    // while a fresh call returns 25000.
    const std::shared_ptr<const agent::configuration::UemVolatileSettings> held = store->getUemVolatileSettings();
    cfg::ConfigurationResponse next = everyPart(10);
    next.mutable_uemvolatilesettings()->set_json(
        "{\"applicationConfigurations\":{\"APP-1\":{\"adaptiveVisitPercentage\":25000}}}");
    respond(*store, next);
    EXPECT_EQ(held->getAdaptiveVisitPercentage("APP-1"), 50000);
    EXPECT_EQ(store->getUemVolatileSettings()->getAdaptiveVisitPercentage("APP-1"), 25000);
    // Without the UEM parts there is no record.
    EXPECT_EQ(makeStore(0)->getUemVolatileSettings(), nullptr);
}

TEST_F(ConfigFromServerTest, anUnwritableDirectoryStillReplacesThePartsAndLogsEachFailureOnce) {
    // A regular file stands where a parent folder is needed, so the group folder cannot be created
    // even by root, whom missing permissions would not stop.
    testsupport::writeFile(directory_.at("plain-file"), "");
    auto store = makeStore(ALL_PARTS, agent::AGENT_TYPE_NODEJS, directory_.at("plain-file/group"));
    // Two rounds make every save fail twice. The parts must be replaced in memory each time, while
    // the counts below allow one log line for each kind of failure.
    for (std::int64_t revision : {10, 20}) {
        respond(*store, everyPart(revision));
        EXPECT_EQ(lastChanged(), 0x001u | 0x004u | 0x008u | 0x020u | 0x080u | 0x100u);
        EXPECT_EQ(store->getRuntimeConfigurationRevision(), revision);
        EXPECT_EQ(store->getUemVolatileSettings()->getAdaptiveVisitPercentage("APP-1"), 50000);
    }
    for (const char* kind :
         {"Unable to store updated runtime configuration: ", "Unable to store updated UEM configuration: ",
          "Unable to store updated Mobile RUM configuration: ",
          "Unable to store updated toplevel domain configuration: ",
          "Unable to store updated Uem Volatile Settings: "}) {
        EXPECT_EQ(log_.count(kind), 1u) << kind << "\n" << log_.joined();
    }
    // The suppression time of 21600 s is six hours, far beyond the length of the test, so the
    // second round falls within it.
    EXPECT_TRUE(log_.contains("(suppressing for the next 21600 s)"));
    // An upper bound only: the folder failure may be logged or not, but it must not be repeated
    // for every file or round.
    EXPECT_LE(log_.count("Configuration::createProcessGroupConfigurationDir failed: "), 1u);
}

// The hook handles the parts that depend on the kind of agent and runs after the common ones. An
// exception from it is logged and goes no further, and the callback still reports the runtime
// configuration that was already applied.
TEST_F(ConfigFromServerTest, aFailingAgentPartKeepsThePartsAppliedBeforeIt) {
    auto store = makeStore(0);
    store->setResponseHook(
        [](const agent::communication::BaseMessageContext&, ConfigFromServer::Source) -> ConfigFromServer::Changed {
            throw std::runtime_error("rule set broken");
        });
    cfg::ConfigurationResponse response;
    response.mutable_runtimeconfiguration()->set_revision(3);
    response.mutable_runtimeconfiguration()->set_json("{}");
    respond(*store, response);
    EXPECT_EQ(lastChanged(), ConfigFromServer::RUNTIME_CONFIGURATION);
    EXPECT_TRUE(log_.contains("rule set broken")) << log_.joined();

    // What the hook returns is merged into the reported mask. It answers only to the initial
    // setup, so the result also shows that the source is passed on to it.
    store->setResponseHook([](const agent::communication::BaseMessageContext&, ConfigFromServer::Source source) {
        return source == ConfigFromServer::FROM_INITIAL_SETUP ? ConfigFromServer::CUSTOM_RULESET : 0u;
    });
    respond(*store, cfg::ConfigurationResponse(), ConfigFromServer::FROM_INITIAL_SETUP);
    EXPECT_EQ(lastChanged(), ConfigFromServer::CUSTOM_RULESET);
}

// The list of versions in a response is complete: a version with data is stored, a held one
// without data is kept, an unknown one without data is ignored, and a held one that is not listed
// is discarded with its file. The steps run on one store and depend on their order.
TEST_F(ConfigFromServerTest, browserAgentArchivesFollowTheVersionsTheServerLists) {
    testsupport::ScratchDirectory alerts("kestrova-alerts");
    util::FlagRegistry flags;
    agent::SupportAlertContext context;
    context.supportAlertsDirectory = alerts.path();
    context.agentName = "nodejs";
    context.installerVersion = "1.2.3.4-20260101-000000";
    context.flagRegistry = &flags;
    context.log = nullptr;
    // Created after the registry and the alert folder, so it is destroyed before them; its alert
    // context points to the registry.
    auto store = makeStore(ALL_PARTS);
    store->setSupportAlertContext(context);

    const std::string first = jsAgentArchive(100, "first();");
    const std::string second = jsAgentArchive(200, "second();");
    cfg::ConfigurationResponse both;
    addArchive(both, 100, &first);
    addArchive(both, 200, &second);
    respond(*store, both);
    // Looks at the one bit alone and leaves the rest of the mask open; the later steps compare the
    // whole mask.
    EXPECT_EQ(lastChanged() & ConfigFromServer::JS_AGENTS, ConfigFromServer::JS_AGENTS);
    for (const auto& stored : {std::make_pair("jsagent-100.zip", &first), std::make_pair("jsagent-200.zip", &second)}) {
        const std::string path = directory_.at(stored.first);
        // The file must hold the archive byte for byte as received, not a repacked copy.
        EXPECT_EQ(testsupport::readFile(path), *stored.second);
        EXPECT_EQ(configModeOf(path), 0600u);
        configShell("unzip -tq '" + path + "'");
    }
    const cfg::ConfigurationRequest sent = request(*store);
    ASSERT_EQ(sent.jsagentmultibinaryversions_size(), 2);
    EXPECT_EQ(sent.jsagentmultibinaryversions(0), 100);
    EXPECT_EQ(sent.jsagentmultibinaryversions(1), 200);
    // Reads the script through the parsed source in memory, which shows that the archive was
    // opened and not merely saved.
    EXPECT_EQ(agent::configuration::findZipJSSource(*store->getJsAgents(), 200)->getCore(false), "second();");

    // 200 confirmed without data, 300 unknown without data, 100 no longer listed.
    cfg::ConfigurationResponse confirm;
    addArchive(confirm, 200, nullptr);
    addArchive(confirm, 300, nullptr);
    respond(*store, confirm);
    // The change reported is the loss of version 100. Confirming 200 alone changes nothing, and
    // 300 cannot be added without data.
    EXPECT_EQ(lastChanged(), ConfigFromServer::JS_AGENTS);
    EXPECT_EQ(agent::configuration::getJsAgentVersions(*store->getJsAgents()), (std::vector<std::int64_t>{200}));
    EXPECT_NE(configModeOf(directory_.at("jsagent-200.zip")), 0u);
    // Mode 0 means that the file is gone.
    EXPECT_EQ(configModeOf(directory_.at("jsagent-100.zip")), 0u);
    EXPECT_TRUE(log_.contains("Discarding JS agent version 100; removing file " + directory_.at("jsagent-100.zip")));

    // A truncated copy of a held version: one support alert, the old archive and file stay.
    const std::string truncated = second.substr(0, second.size() / 2);
    // The same broken archive comes twice, yet one log line and one alert are expected. Nothing is
    // reported as changed, because the version is still listed and its working archive stays in
    // use.
    for (int round = 0; round < 2; ++round) {
        cfg::ConfigurationResponse broken;
        addArchive(broken, 200, &truncated);
        respond(*store, broken);
        EXPECT_EQ(lastChanged(), 0u);
    }
    EXPECT_EQ(testsupport::readFile(directory_.at("jsagent-200.zip")), second);
    EXPECT_EQ(agent::configuration::findZipJSSource(*store->getJsAgents(), 200)->getCore(false), "second();");
    EXPECT_EQ(log_.count("5:Unable to unzip JS agent: "), 1u) << log_.joined();
    const std::string artifacts = configShell("cd '" + alerts.path() + "' && find . -name JSAgent.zip");
    // find prints one line for each match, so counting the line breaks counts the alerts. The last
    // character is cut off below to turn the output into a path.
    ASSERT_EQ(std::count(artifacts.begin(), artifacts.end(), '\n'), 1) << artifacts;
    // The alert keeps the rejected bytes unchanged, so the damage can be examined later.
    EXPECT_EQ(testsupport::readFile(alerts.at(artifacts.substr(0, artifacts.size() - 1))), truncated);
    const std::string summary = configShell("cd '" + alerts.path() + "' && cat */summary.txt");
    EXPECT_NE(summary.find("agentType: " + std::to_string(agent::AGENT_TYPE_NODEJS) +
                           "\nerror: Unable to extract JS agent: "),
              std::string::npos)
        << summary;

    // A response that lists no versions discards every archive.
    respond(*store, cfg::ConfigurationResponse());
    // For other parts an absent field means no change, but here an empty list means that no
    // version is wanted. Any response without the list therefore empties the store's archives.
    EXPECT_EQ(lastChanged(), ConfigFromServer::JS_AGENTS);
    EXPECT_TRUE(store->getJsAgents()->empty());
    EXPECT_EQ(configModeOf(directory_.at("jsagent-200.zip")), 0u);
}

// Only names of the exact form jsagent-<version>.zip are taken up. Such a file is loaded, or
// removed if it cannot be read; a name with anything after .zip is left alone whatever it
// contains.
TEST_F(ConfigFromServerTest, loadingArchivesSkipsTemporaryFilesAndRemovesUnreadableOnes) {
    const std::string good = jsAgentArchive(5, "five();");
    testsupport::writeFile(directory_.at("jsagent-5.zip"), good);
    // Forty bytes are a cut-off archive, so this file has a proper name but cannot be opened.
    testsupport::writeFile(directory_.at("jsagent-6.zip"), good.substr(0, 40));
    // Another process's save in progress: its temporary file is neither read nor removed.
    testsupport::writeFile(directory_.at("jsagent-7.zipAb3xYz"), good.substr(0, 40));
    // The content is a complete archive, so only the name can be the reason for not loading it.
    testsupport::writeFile(directory_.at("jsagent-8.zip.old"), good);
    auto store = makeStore(ALL_PARTS);
    store->loadFromDisk();
    // The folder holds no configuration files, so the archives give the only bit.
    EXPECT_EQ(lastChanged(), ConfigFromServer::JS_AGENTS);
    EXPECT_EQ(agent::configuration::getJsAgentVersions(*store->getJsAgents()), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(agent::configuration::findZipJSSource(*store->getJsAgents(), 5)->getCore(true), "five();/*debug*/");
    EXPECT_EQ(configModeOf(directory_.at("jsagent-6.zip")), 0u);
    EXPECT_NE(configModeOf(directory_.at("jsagent-7.zipAb3xYz")), 0u);
    EXPECT_NE(configModeOf(directory_.at("jsagent-8.zip.old")), 0u);
    EXPECT_TRUE(log_.contains("4:Unusable cached JS agent file, removing: " + directory_.at("jsagent-6.zip") + ": "))
        << log_.joined();
    EXPECT_TRUE(log_.contains("4:JS agent version 5 loaded."));
}

}  // namespace

// Another user (nobody) shares the runtime folder with this one: a group
// folder, a link or a cache he made under this user's group folder name is
// neither read nor written, and the agent goes on as with an empty cache.
TEST_F(ConfigFromServerTest, aGroupFolderAnotherUserCouldChangeIsNeitherReadNorWritten) {
    // Planting files as another user needs setpriv, which only root can use to change to a
    // different user id.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // World-writable with the sticky bit, like a shared temporary folder: the second user can
    // create entries in it but cannot rename or remove those of others.
    testsupport::ScratchDirectory runtime("kestrova-runtime", 01777);
    // The target for the link case. The second user has no access to it himself, so a write
    // through his link could only come from this process.
    testsupport::ScratchDirectory rootOnly("kestrova-root-only", 0700);
    // Holds the prepared cache. It is open for reading, and the files are set to 0644 below,
    // because the second user has to copy them himself in order to own the copies.
    testsupport::ScratchDirectory his("kestrova-his", 0755);
    const std::string group = runtime.at("0x000000000000001a_nodejs_0");
    // A cache in this agent's format, with his browser-agent URL and archive.
    encode("UemConfiguration", "revision: 9 json: '{\"jsAgentUrl\":\"//evil.example/js\"}'",
           his.at("uemConfiguration"));
    his.write("jsagent-666.zip", jsAgentArchive(666, "his();"));
    configShell("chmod 0644 '" + his.at("uemConfiguration") + "' '" + his.at("jsagent-666.zip") + "'");
    // Changes user and group and drops the supplementary groups, so no right of root is left over.
    // The command that follows stands in double quotes, with the paths inside it in single quotes.
    const std::string asHim = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c ";
    const std::string copyCache =
        "cp '" + his.at("uemConfiguration") + "' '" + his.at("jsagent-666.zip") + "' '" + group + "/'";
    // Three ways to get a folder under the expected name that someone else controls: he owns it,
    // it is his link to another folder, or this user owns it but its mode lets him write. For the
    // link the folder behind it is watched, since that is where a write would land.
    const struct {
        const char* name;
        std::string plant;
        std::string watched;  // a folder whose content must stay as planted
    } cases[] = {
        {"his folder", asHim + "\"mkdir -m 0755 '" + group + "' && " + copyCache + "\"", group},
        {"his link to a root folder", asHim + "\"ln -s '" + rootOnly.path() + "' '" + group + "'\"", rootOnly.path()},
        {"a folder he may write",
         "mkdir -m 0777 '" + group + "' && chmod 0777 '" + group + "' && " + asHim + "\"" + copyCache + "\"", group},
    };
    // Lists path, owner, mode, size and modification time. A file created and deleted again would
    // still show, through the changed time of its folder. The lines are sorted because find
    // promises no order.
    const std::string snapshot = " -printf '%p %u %m %s %T@\\n' | sort";
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a slash at the end, rm removes a planted link itself and leaves the folder it
        // points to.
        configShell("rm -rf '" + group + "'");
        // The word is printed only if the planting succeeded. Without this check a failed setup
        // would pass as an empty cache.
        ASSERT_EQ(configShell(c.plant + " && echo planted"), "planted\n");
        const std::string before = configShell("find '" + c.watched + "'" + snapshot);
        log_.clear();
        auto store = makeStore(ALL_PARTS, agent::AGENT_TYPE_NODEJS, group);
        store->loadFromDisk();
        // The planted file has revision 9, so a 0 here shows that it was not taken up.
        EXPECT_EQ(store->getUemConfiguration()->revision, 0);
        EXPECT_TRUE(store->getJsAgents()->empty());
        cfg::ConfigurationResponse response = everyPart(5);
        const std::string archive = jsAgentArchive(100, "ours();");
        addArchive(response, 100, &archive);
        respond(*store, response);
        // Applied in memory all the same, as with a folder that cannot be written.
        EXPECT_EQ(store->getRuntimeConfigurationRevision(), 5);
        // Compared after both the load and the response with all parts and an archive, so the
        // listing covers removal of files as well as writing.
        EXPECT_EQ(configShell("find '" + c.watched + "'" + snapshot), before);
        // Reported once per process.
        if (first) {
            // Later rounds use new stores, but the report is limited for the whole process and the
            // log is cleared in each round, so only the first can expect the folder's name.
            EXPECT_TRUE(log_.contains(group)) << log_.joined();
        }
        first = false;
    }
}
