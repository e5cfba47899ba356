// The agent's identity: agent and tenant ids, the common agent properties
// checked against the system's own tools, and the Identification message as
// the official protobuf library decodes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "RecordingAgent.h"
#include "agent/Configuration.h"
#include "agent/StandardIdentificationMessageFactory.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/impl/AgentIdentity.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ServerSession.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprPool.h"
#include "util/Environment.h"
#include "util/IllegalArgumentException.h"
#include "util/Properties.h"

namespace {

using agent::communication::MessageAllocator;
using agenttest::RecordingAgent;

// What the official library reads from our encoding of the message.
protocols::messages::Identification decode(const ProtobufCMessage* message) {
    // protobuf_c_message_pack writes without a limit, so the buffer has to be sized from the same
    // message first. The decoded object is a copy and stays valid after the message is freed.
    std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(message));
    protobuf_c_message_pack(message, bytes.data());
    protocols::messages::Identification decoded;
    EXPECT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return decoded;
}

// Turns the repeated key and value pairs into a map for lookup by name. If a key came twice, the
// later value would win.
std::map<std::string, std::string> properties(const protocols::messages::Identification& identification) {
    std::map<std::string, std::string> result;
    for (const auto& attribute : identification.agentproperties()) {
        result[attribute.key().value()] = attribute.value().value();
    }
    return result;
}

// Drops the newlines at the end of a tool's output so that it can be compared with a property
// value. A tool that prints nothing gives an empty text.
std::string identificationShell(const std::string& command) {
    std::string output = testsupport::runShell(command).output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(AgentIdTest, followsTheDocumentedExample) {
    // With a start time of 0 the result shows its parts: 0x61 is the letter a, and process id 1
    // appears as the top bit.
    EXPECT_EQ(agent::impl::computeAgentId(0, 1, "a", ""), 0x80000061u);
    // Only the low 32 bits of the start time count; the namespace text hashes on.
    EXPECT_EQ(agent::impl::computeAgentId(0x100000000LL, 1, "a", ""), 0x80000061u);
    // With start time and process id 0 only the text hash is left. It runs on from host name to
    // namespace: 97 for a, times 31, plus 98 for b, gives 3105.
    EXPECT_EQ(agent::impl::computeAgentId(0, 0, "a", "b"), 97u * 31u + 98u);
}

TEST(TenantIdTest, foldsTheMd5DigestAndMasksNonAscii) {
    // An empty tenant is a case of its own and gives 0, not the folded digest of an empty text.
    EXPECT_EQ(agent::impl::computeTenantId(""), 0u);
    // md5("abc") = 90015098 3cd24fb0 d6963f7d 28e17f72
    EXPECT_EQ(agent::impl::computeTenantId("abc"), 0x90015098u ^ 0x3cd24fb0u ^ 0xd6963f7du ^ 0x28e17f72u);
    // The replacement works on bytes, so the accented letter, two bytes in UTF-8, becomes two
    // question marks.
    EXPECT_EQ(agent::impl::replaceNonAscii("t\xc3\xa9n"), "t??n");
}

// The installer version of the home's file: a text that is no version of at
// most four parts is the broken version, three numbers -1 and the text -1.
TEST(InstallerVersionTest, aBrokenFileIsTheBrokenVersion) {
    testsupport::ScratchDirectory home("kestrova-identity", 0755);
    home.makeDirectory("agent", 0755);
    // Has to be set before the configuration and the identity are built in the loop, as they look
    // for the version file under this home.
    util::environment::setenv("QV_HOME", home.path().c_str(), 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.5.0.20210101-000000\n", "1.5.0.20210101-000000"},
        {"1.2.3.4.5\n", "-1.-1.-1.-1"},
        {"abc\n", "-1"},
    };
    // Each round builds a new configuration and identity, so a version read in an earlier round
    // cannot carry over.
    for (const auto& c : cases) {
        testsupport::writeFile(home.path() + "/agent/installer.version", c.first);
        testsupport::RecordingLog log;
        agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, nullptr, agent::ProcessGroupFacts());
        util::AprPool pool;
        agent::impl::AgentIdentity identity("node", agent::AGENT_TYPE_NODEJS);
        identity.complete(configuration, "host", pool.get());
        const util::Version& version = identity.getInstallerVersion();
        const std::string parts = std::to_string(version.getMajor()) + "." + std::to_string(version.getMinor()) + "." +
                                  std::to_string(version.getRevision()) + "." + version.getTimestamp();
        // The case with five parts is compared through its four fields, which proves that the
        // numbers and the timestamp are all -1. The other two cases are compared through their
        // text form.
        EXPECT_EQ(c.second == "-1.-1.-1.-1" ? parts : version.toString(), c.second) << c.first;
        // Both broken inputs must also share the one text form, -1, whatever their fields were
        // compared with above.
        if (c.second != "1.5.0.20210101-000000") {
            EXPECT_EQ(version.toString(), "-1") << c.first;
        }
    }
    // The variable belongs to the whole process; left set, it would point later tests to a scratch
    // directory.
    util::environment::unsetenv("QV_HOME");
}

TEST(IdentificationTest, agentTypesOutsideTheProtocolListAreZero) {
    // Pairs of an agent type and the number sent for it. 16 is a gap inside the list, 21 and 22
    // lie beyond its end and -1 below its start; these must all become 0 and not travel as unknown
    // numbers.
    const std::vector<std::pair<int, int>> cases = {{0, 0},   {1, 1},   {11, 11}, {15, 15}, {16, 0},
                                                    {17, 17}, {20, 20}, {21, 0},  {22, 0},  {-1, 0}};
    for (const auto& entry : cases) {
        EXPECT_EQ(agent::StandardIdentificationMessageFactory::toProtocolAgentType(entry.first), entry.second)
            << entry.first;
    }
}

class SetUpAgentTest : public ::testing::Test {
protected:
    // The options have to be in place before setUp, because the ids are computed there once and a
    // later change would not reach them. The tenant holds a two-byte letter to show the masking.
    void SetUp() override {
        agent_.options["tenant"] = "t\xc3\xa9nant";
        agent_.options["tenanttoken"] = "";
        agent_.setUp();
    }
    RecordingAgent agent_;
};

TEST_F(SetUpAgentTest, setUpComputesTheIdsOnce) {
    // The agent id is a signed 32-bit number while computeAgentId yields an unsigned one, so it is
    // cast before comparing; an id with the top bit set would otherwise differ.
    EXPECT_EQ(static_cast<std::uint32_t>(agent_.getAgentId()),
              agent::impl::computeAgentId(agent_.getStartTimeMillis(), getpid(), agent_.getHostName(),
                                          agent::impl::readPidNamespace()));
    EXPECT_EQ(agent_.getTenantUUID(), "t??nant");
    EXPECT_EQ(agent_.getTenant(), "t??nant");
    // The tenant id is computed from the masked text, not from the configured one. Hashing before
    // masking would give a different number.
    EXPECT_EQ(agent_.getTenantId(), agent::impl::computeTenantId("t??nant"));
    EXPECT_EQ(agent_.getProcessId(), getpid());
    const std::int32_t id = agent_.getAgentId();
    // A second setUp must leave the id as it is, since it is how the agent is addressed.
    agent_.setUp();
    EXPECT_EQ(agent_.getAgentId(), id);
}

TEST_F(SetUpAgentTest, commonPropertiesAgreeWithTheSystemTools) {
    MessageAllocator allocator(1 << 20);
    agent::StandardIdentificationMessageFactory factory(agent_);
    // The message lives in the allocator and must be given back through freeUnpacked. All later
    // checks use the decoded copy.
    Protocols__Messages__Identification* message = factory.createIdentification(allocator);
    const protocols::messages::Identification identification = decode(&message->base);
    MessageAllocator::freeUnpacked(&message->base);
    const std::map<std::string, std::string> values = properties(identification);
    // at() throws for a missing key, so an absent property fails the test and is not compared as
    // an empty text.
    EXPECT_EQ(values.at("runtime.processors"), identificationShell("nproc --all"));
    EXPECT_EQ(values.at("os.arch"), identificationShell("uname -m"));
    EXPECT_EQ(values.at("os.name"), identificationShell("uname -s"));
    EXPECT_EQ(values.at("os.version"), identificationShell("uname -r"));
    EXPECT_EQ(values.at("os.user"), identificationShell("id -un"));
    EXPECT_EQ(values.at("agent.host"), identificationShell("hostname"));
    EXPECT_EQ(values.at("agent.start.date"), std::to_string(agent_.getStartTimeMillis()));
    // Converting to a number and back must give the same text, which rules out units, signs,
    // blanks and leading zeros without fixing the value.
    EXPECT_EQ(std::to_string(std::stoull(values.at("runtime.maxmemory"))), values.at("runtime.maxmemory"));
    const std::string container = values.at("container.type");
    EXPECT_TRUE(container == "Docker" || container == "LXC" || container == "unknown") << container;
    // The text is one or more groups such as "[ a, b ][ c ]", with a blank inside each bracket. A
    // group may be empty and then holds just the two blanks.
    EXPECT_TRUE(std::regex_match(values.at("host.addresses"), std::regex(R"((\[ ([^ \]]+(, [^ \]]+)*)? \])+)")))
        << values.at("host.addresses");
    // Every address of the interfaces the OS layer reports is in the text.
    const std::string addresses = values.at("host.addresses");
    // The command prints the first global IPv4 address of the machine. It prints nothing where
    // there is none, and the check is then skipped.
    for (const std::string& address :
         {identificationShell("ip -4 -o addr show scope global | awk '{print $4}' | cut -d/ -f1 | head -1")}) {
        if (!address.empty()) {
            EXPECT_NE(addresses.find(address), std::string::npos) << address << " in " << addresses;
        }
    }
    // The name of the test program is expected in its own command line, so renaming the program
    // means changing this text.
    EXPECT_NE(values.at("agent.environment.commandLine").find("kestrova_agent_tests"), std::string::npos);
    EXPECT_EQ(values.at("agent.environment.commandLineMayBeTruncated"), "false");
    EXPECT_GE(values.size(), 14u);
}

TEST_F(SetUpAgentTest, identificationLeavesZeroIdsAndEmptyTextsOut) {
    MessageAllocator allocator(1 << 20);
    agent::StandardIdentificationMessageFactory factory(agent_);
    // Taken before the message is built. The equal value after freeUnpacked shows that each nested
    // part and text was returned too.
    const std::uint64_t before = allocator.getUsedBytes();
    Protocols__Messages__Identification* message = factory.createIdentification(allocator);
    const protocols::messages::Identification identification = decode(&message->base);
    MessageAllocator::freeUnpacked(&message->base);
    EXPECT_EQ(allocator.getUsedBytes(), before);

    // The default settings compute no process-group id.
    EXPECT_FALSE(identification.has_processgroupid());
    // Absence is tested with the has_ methods because reading an absent number gives 0, the same
    // as one that was sent as 0.
    EXPECT_FALSE(identification.has_osiid());
    EXPECT_FALSE(identification.has_nodeid());
    EXPECT_FALSE(identification.has_processgroupinstanceid());
    EXPECT_FALSE(identification.has_hostgroup());
    EXPECT_FALSE(identification.has_technologyversion());
    EXPECT_FALSE(identification.has_additionalinfo());
    EXPECT_FALSE(identification.has_installationtime());
    ASSERT_TRUE(identification.has_name());
    EXPECT_EQ(identification.name().value(), agent_.getConfiguration().getAgentName().toStdString());
    EXPECT_EQ(identification.agenttype(), protocols::global::AGENT_TYPE_NODEJS);
    EXPECT_EQ(identification.pid(), getpid());
    // This and the next two values hold for a 64-bit x86 Linux build; on another platform the
    // expectations have to change with it.
    EXPECT_EQ(identification.abibits(), protocols::messages::ABI_64);
    EXPECT_EQ(identification.ostype(), protocols::global::OS_TYPE_LINUX);
    EXPECT_EQ(identification.osarchitecture(), protocols::global::OS_ARCHITECTURE_X86);
    EXPECT_EQ(identification.startuptime(), agent_.getStartTimeMillis());
    // The host name field carries getHostId, whereas the agent id is computed from getHostName.
    EXPECT_EQ(identification.hostname().value(), agent_.getHostId());
    EXPECT_EQ(identification.operatingsystem().value(), identificationShell("uname -s"));
    EXPECT_TRUE(identification.has_version());
    EXPECT_FALSE(identification.version().has_build());
    EXPECT_EQ(identification.injectionmode(), protocols::global::INJECTION_MODE_MANUALLY_INJECTED);
    EXPECT_EQ(identification.installerversion().major_(),
              static_cast<std::uint32_t>(agent_.getInstallerVersion().getMajor()));
}

TEST(IdentificationSettingsTest, technologyVersionAndTypeFollowTheSettings) {
    agent::AgentSettings settings;
    // The settings are read when the agent is built, so they must be filled in before the next
    // line.
    settings.technologyVersion = "48";
    RecordingAgent agent("http://127.0.0.1:9", settings, agent::AGENT_TYPE_PYTHON);
    agent.setUp();
    MessageAllocator allocator(1 << 20);
    agent::StandardIdentificationMessageFactory factory(agent);
    Protocols__Messages__Identification* message = factory.createIdentification(allocator);
    const protocols::messages::Identification identification = decode(&message->base);
    MessageAllocator::freeUnpacked(&message->base);
    EXPECT_EQ(identification.technologyversion().value(), "48");
    // The type given here has no number in the protocol list and becomes 0. Unlike the zero ids,
    // which are left out, this 0 is still sent, so presence is checked as well as value.
    ASSERT_TRUE(identification.has_agenttype());
    EXPECT_EQ(identification.agenttype(), 0);
}

TEST_F(SetUpAgentTest, propertiesGrowTheArrayInStepsOfEight) {
    // This is the agent's own property map and not a copy, so entries added here show up in the
    // next message.
    util::Properties* map = agent_.getAgentProperties();
    ASSERT_NE(map, nullptr);
    // Each key takes its number from the current size, so keys never repeat and the last one,
    // added at size 16, is extra.16. Seventeen entries do not fit into two steps of eight and
    // force the array to grow past 16.
    while (map->size() < 17)
        static_cast<void>(map->put(util::String(("extra." + std::to_string(map->size())).c_str()), util::String("x")));
    MessageAllocator allocator(1 << 20);
    agent::StandardIdentificationMessageFactory factory(agent_);
    Protocols__Messages__Identification* message = factory.createIdentification(allocator);
    EXPECT_EQ(message->n_agentproperties, 17u);
    const protocols::messages::Identification identification = decode(&message->base);
    // The last entry must survive the growth and not only be counted.
    EXPECT_EQ(properties(identification).at("extra.16"), "x");
    MessageAllocator::freeUnpacked(&message->base);
}

TEST_F(SetUpAgentTest, anExhaustedAllocatorLeavesNothingBehind) {
    // The three sizes are all too small, but they run out at different depths: the larger ones let
    // more nested parts be built before bad_alloc. Whatever was built by then has to be released,
    // so usage returns to 0.
    for (std::uint64_t capacity : {64u, 512u, 2048u}) {
        MessageAllocator allocator(capacity);
        agent::StandardIdentificationMessageFactory factory(agent_);
        EXPECT_THROW(factory.createIdentification(allocator), std::bad_alloc) << capacity;
        EXPECT_EQ(allocator.getUsedBytes(), 0u) << capacity;
    }
}

// A received IdentificationRequest addressed to target / targetId.
class ReceivedRequest {
public:
    // Builds the routing header and an empty request, and ties both into the context that the
    // session expects. Passing target and targetId separately allows a right id with a wrong
    // target kind.
    ReceivedRequest(MessageAllocator& allocator, Protocols__Dispatching__ENTITYTYPE target, std::int32_t targetId)
        : header_(agenttest::RoutingHeader::create(allocator)) {
        header_->contenttype = PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION;
        // In protobuf-c an optional number counts as absent until its has_ flag is set, even when
        // the value itself is filled in.
        header_->has_target = 1;
        header_->target = target;
        // The field is marked deprecated, yet servers still address a sub-agent through it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        header_->has_targetid = 1;
        header_->targetid = targetId;
#pragma GCC diagnostic pop
        using Request = agent::communication::Message<Protocols__Messages__IdentificationRequest,
                                                      protocols__messages__identification_request__init>;
        // The context gets a plain pointer to the header, so header_ must be created first and
        // stay alive as long as the context.
        context_ = std::make_unique<agent::communication::BaseMessageContext>(Request::create(allocator).base(),
                                                                              allocator, header_.get());
    }
    ~ReceivedRequest() {
        // The context is dropped before the header it points to is freed; in the other order it
        // would be left with a dangling pointer while it is destroyed.
        context_.reset();
        MessageAllocator::freeUnpacked(header_.base());
    }
    const agent::communication::BaseMessageContext& context() const { return *context_; }

private:
    // Declared before context_ because the constructor body needs it to build the context.
    agenttest::RoutingHeader header_;
    std::unique_ptr<agent::communication::BaseMessageContext> context_;
};

TEST_F(SetUpAgentTest, identificationRequestsAnswerOnlyForThisAgent) {
    MessageAllocator allocator(1 << 20);
    agent::impl::ServerSession& session = agent_.getImplForTest().getServerSession();
    {
        // The blocks end each request before the next one starts, so its memory is back in the
        // shared allocator.
        ReceivedRequest own(allocator, PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT, agent_.getAgentId());
        Protocols__Messages__Identification* answer = session.handleIdentification(own.context(), allocator);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->pid, getpid());
        // The answer belongs to the caller, who has to free it.
        MessageAllocator::freeUnpacked(&answer->base);
    }
    {
        // One above the own id stands for a different agent. A request for it is normal and is
        // passed over with null, without an exception.
        ReceivedRequest other(allocator, PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT, agent_.getAgentId() + 1);
        EXPECT_EQ(session.handleIdentification(other.context(), allocator), nullptr);
    }
    for (auto target :
         {PROTOCOLS__DISPATCHING__ENTITY__TYPE__COLLECTOR, PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER}) {
        ReceivedRequest wrong(allocator, target, agent_.getAgentId());
        // A request to an entity that is not an agent is an error, even though the id matches this
        // agent; the target kind counts before the id.
        EXPECT_THROW(session.handleIdentification(wrong.context(), allocator), util::IllegalArgumentException);
    }
}

}  // namespace
