// Method metadata and strings sent ahead of the sub-paths: the bytes of both
// bodies against goldens and protoc, the switches of the runtime
// configuration with their default, the queueing rules, and the order in
// which the test monitoring server receives them before a sub-path.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PathAgentTestSupport.h"
#include "agent/PreemptiveResolutionHandler.h"
#include "agent/communication/Dispatcher.h"
#include "agent/config/structured/ConfigHub.h"
#include "instrumentation/core/MethodDescriptor.h"
#include "protocols/messages.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/Base64.h"
#include "util/Environment.h"
#include "util/IStringCache.h"

namespace {

using agent::PreemptiveResolutionHandler;
using pathagenttest::awaitRecord;
using pathagenttest::content;
using pathagenttest::field;
using pathagenttest::TestPathAgent;
using Bytes = std::vector<std::uint8_t>;

// Checks on two levels how methods and strings go to the server ahead of the sub-paths. The
// encoding tests call the handler's static encoders with entries made by hand and compare the
// bytes, or protoc's reading of them, without any agent. The fixture tests run an agent against
// the test server: JSON updates flip the handler's switches, entries come in through its callbacks
// or through the agent's method registry and string cache, and the server's records show what left
// and in which order. The tests that decode need a protoc the shell can find, with this directory
// as its import root.
std::string protoRoot() { return testsupport::sourcePath("shared/libprotostream/proto"); }

// A descriptor whose every part the test chooses.
struct Method : instrumentation::core::MethodDescriptor {
    std::uint64_t id = 1;
    util::EncodedString methodName, className, fileName, returnType;
    bool noReturnValue = true, noParameters = true, agentMethod = false;
    std::vector<util::EncodedString> parameterTypes;

    std::uint64_t getMethodId() const override { return id; }
    // This getter and the two after it return references to the members, so a descriptor must
    // outlive what was read from it.
    const util::EncodedString& getClassName() const override { return className; }
    const util::EncodedString& getMethodName() const override { return methodName; }
    const util::EncodedString& getFileName() const override { return fileName; }
    bool hasNoReturnValue() const override { return noReturnValue; }
    util::EncodedString getReturnType() const override { return returnType; }
    bool hasNoParameters() const override { return noParameters; }
    bool isAgentMethod() const override { return agentMethod; }
    // Replaces what the caller's vector held instead of appending to it.
    void getParameterTypes(std::vector<util::EncodedString>& types) const override { types = parameterTypes; }
    // basePath_ is inherited and not one of the fields above, so it needs a setter here while the
    // tests assign the others directly.
    void setBasePath(const util::EncodedString& path) { basePath_ = path; }
};

// The encoder is static and takes the entries as an argument, so no handler, queue or switch has a
// part in the result.
Bytes methodsBody(const PreemptiveResolutionHandler::PendingMethods& methods) {
    protostream::ProtobufOutputStream stream;
    PreemptiveResolutionHandler::encodeMethods(stream, methods);
    return stream.toMessage();
}

Bytes stringsBody(const PreemptiveResolutionHandler::PendingStrings& strings) {
    protostream::ProtobufOutputStream stream;
    PreemptiveResolutionHandler::encodeStrings(stream, strings);
    return stream.toMessage();
}

// The hash given here belongs to the string itself and is not the id it is sent under: {9,
// text("second", 1208, 0x77)} leaves with hash 9.
PreemptiveResolutionHandler::StringPtr text(const std::string& value, std::uint16_t ccsid = 1209,
                                            util::HashableString::Key hash = 0, bool truncated = false) {
    return std::make_shared<const util::HashableString>(value, ccsid, hash, truncated);
}

// A recorded message; one the server took for the request of the same content
// type (a string response) is read from its raw bytes.
bool parseRecorded(const std::string& record, google::protobuf::Message& message) {
    // The field holds the raw body in Base64. Without it, the record's JSON content is the
    // message. Bytes that fail to decode are not parsed, and either failure gives false.
    const std::string encoded = field(record, "contentBytes");
    if (encoded.empty()) return google::protobuf::util::JsonStringToMessage(content(record), &message).ok();
    std::string bytes;
    return util::Base64::decode(encoded, bytes) && message.ParseFromString(bytes);
}

// protoc's text form of a body of the given protocols.messages type.
std::string decode(const std::string& type, const Bytes& body) {
    testsupport::ScratchDirectory directory("kestrova-preemption");
    const std::string path = directory.at("body.bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // An ASSERT cannot be used in a function that returns a value, so the null check below leaves
    // by hand.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return std::string();
    std::fwrite(body.data(), 1, body.size(), file);
    // Closing writes out the buffered bytes; protoc, started next, would otherwise read a short or
    // empty file.
    std::fclose(file);
    const testsupport::ChildResult result =
        testsupport::runShell("protoc --decode=protocols.messages." + type + " -I '" + protoRoot() +
                              "' protocols/messages.proto < '" + path + "'");
    // When protoc fails or is not found, its output explains the failed test, and the returned
    // text will not match either.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST(PreemptiveResolutionEncodingTest, aBareMethodHoldsExactlyItsAlwaysWrittenFields) {
    auto method = boost::make_shared<Method>();  // id 1, empty texts with CCSID 0
    // Length 0x24 = 36: isAgentMethod, isNoReturnValueMethod, isNoParamMethod,
    // className, classId (MD5 of no bytes), methodName, methodId.
    const Bytes expected = {0x12, 0x24, 0x50, 0x00, 0x28, 0x01, 0x38, 0x01, 0x22, 0x04, 0x08, 0x00, 0x12,
                            0x00, 0x19, 0x04, 0xb2, 0x00, 0x8f, 0xd9, 0x8c, 0x1d, 0xd4, 0x12, 0x04, 0x08,
                            0x00, 0x12, 0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The length adds up from three flags of 2 bytes, two texts of 6 and two ids of 9: 6 + 12 + 18
    // = 36. Comparing bytes also fixes the order in which the fields are written, which a parser
    // would not notice.
    EXPECT_EQ(expected, methodsBody({method}));
}

TEST(PreemptiveResolutionEncodingTest, optionalPartsAreWrittenWhenSetAndParametersKeepTheirOrder) {
    auto method = boost::make_shared<Method>();
    // In decimal this is the 1234605616436508552 expected below. Its eight bytes all differ, so a
    // wrong byte order would show.
    method->id = 0x1122334455667788ULL;
    method->methodName = util::EncodedString("handle", 1209);
    method->className = util::EncodedString("Server", 1209);
    method->fileName = util::EncodedString("server.js", 0);  // set by its text alone
    method->setBasePath(util::EncodedString("/srv", 1209));
    method->noReturnValue = false;
    method->returnType = util::EncodedString("Promise", 1209);
    method->noParameters = false;
    method->parameterTypes = {util::EncodedString("req", 1209), util::EncodedString("res", 1209),
                              util::EncodedString("next", 1209)};
    method->agentMethod = true;
    const std::string decoded = decode("MethodMetaDataResponse", methodsBody({method}));
    char text[2048];
    // protoc prints fields by ascending number, whatever order the encoder wrote them in. Only
    // classId is filled in at run time, from computeClassId, so this test checks that it is
    // carried over; the bare method above pins an actual value.
    std::snprintf(text, sizeof text,
                  "methodMetadata {\n"
                  "  methodId: 1234605616436508552\n"
                  "  methodName {\n    ccsid: 1209\n    value: \"handle\"\n  }\n"
                  "  classId: %llu\n"
                  "  className {\n    ccsid: 1209\n    value: \"Server\"\n  }\n"
                  "  isNoReturnValueMethod: false\n"
                  "  returnType {\n    ccsid: 1209\n    value: \"Promise\"\n  }\n"
                  "  isNoParamMethod: false\n"
                  "  signature {\n    ccsid: 1209\n    value: \"req\"\n  }\n"
                  "  signature {\n    ccsid: 1209\n    value: \"res\"\n  }\n"
                  "  signature {\n    ccsid: 1209\n    value: \"next\"\n  }\n"
                  "  fileName {\n    ccsid: 0\n    value: \"server.js\"\n  }\n"
                  "  isAgentMethod: true\n"
                  "  basePath {\n    ccsid: 1209\n    value: \"/srv\"\n  }\n"
                  "}\n",
                  static_cast<unsigned long long>(instrumentation::core::computeClassId(*method)));
    EXPECT_EQ(std::string(text), decoded);

    // Parameters announced but none given: no signature at all.
    method->parameterTypes.clear();
    EXPECT_EQ(std::string::npos, decode("MethodMetaDataResponse", methodsBody({method})).find("signature"));
}

TEST(PreemptiveResolutionEncodingTest, stringsGoOutByIdWithTheirFlags) {
    const std::string longText(200, 'x');
    // The ids are signed keys and are deliberately given out of order; -3 tests the sign, the
    // empty text a missing value, and the 0x77 a hash that must not replace the id.
    const Bytes body =
        stringsBody({{5, text("", 0)}, {-3, text(longText, 1209, 0, true)}, {9, text("second", 1208, 0x77)}});
    // Written in ascending id order, read in descending order.
    const std::string decoded = decode("StringResponse", body);
    // Highest id first: 9, 5, -3. The field is unsigned, so -3 appears as 2^64 - 3 =
    // 18446744073709551613, yet it comes last because the order follows the signed key.
    EXPECT_EQ(
        "message {\n  ccsid: 1208\n  value: \"second\"\n  hash: 9\n}\n"
        "message {\n  hash: 5\n}\n"
        "message {\n  ccsid: 1209\n  value: \"" +
            longText + "\"\n  truncated: true\n  hash: 18446744073709551613\n}\n",
        decoded);
    // A string without hash and text is its id alone.
    const Bytes bare = {0x1a, 0x09, 0x21, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Nine bytes remain, one for the tag and eight for the id. An empty text is left out here,
    // whereas a method's empty class name is still written as an empty value.
    EXPECT_EQ(bare, stringsBody({{5, text("", 0)}}));
    // 200 bytes of text need a two-byte length (c8 01); the String around it too.
    const Bytes longBody = stringsBody({{1, text(longText)}});
    // d7 01 is 87 + 128 = 215: 9 bytes for the id, 3 for the CCSID, 3 for the tag and length of
    // the text, and 200 of text. With the 3 bytes in front the body has 218, the 18 of this head
    // and the text.
    const Bytes head = {0x1a, 0xd7, 0x01, 0x21, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x08, 0xb9, 0x09, 0x12, 0xc8, 0x01};
    // Checked first, since the copy of the head below would run past the end of a shorter body.
    ASSERT_GE(longBody.size(), head.size());
    EXPECT_EQ(head, Bytes(longBody.begin(), longBody.begin() + head.size()));
    EXPECT_EQ(head.size() + 200, longBody.size());
}

class PreemptiveResolutionTest : public ::testing::Test {
protected:
    PreemptiveResolutionTest() {
        pathagenttest::scriptServerId(server_);
        server_.start();
    }
    ~PreemptiveResolutionTest() override { server_.stop(); }

    // The tests read the handler's switches or add entries right after this returns, so they rely
    // on the update having reached the handler by then.
    static void updateRuntimeConfiguration(agent::PathAgent& agent, const std::string& json) {
        agent.getConfiguration().getConfigHub().resolveHive(1).updateFromJson(json);
    }

    // The server's records of the two resolution types and sub-paths, in arrival order.
    std::vector<std::string> resolutionRecords() {
        // Heartbeats and other traffic are left out, so that positions in the result compare only
        // these three types.
        std::vector<std::string> found;
        for (const std::string& record : server_.records()) {
            const std::string type = field(record, "contentType");
            if (type == "METHOD_METADATA_RESOLUTION" || type == "STRING_RESOLUTION" || type == "SUB_PATH") {
                found.push_back(record);
            }
        }
        return found;
    }

    testserver::TestServer server_;
};

// A standalone agent that may run in an AWS Lambda function.
class LambdaAgent : public TestPathAgent {
public:
    using TestPathAgent::TestPathAgent;
    // Goes together with the two environment variables the test sets: with both in place
    // preemptsByDefault must be true.
    bool isStandalone() const override { return true; }
};

// Counts occurrences that do not overlap, as the search goes on behind each match. The part must
// not be empty, or the search would stay where it is.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_F(PreemptiveResolutionTest, theSwitchesFollowTheRuntimeConfigurationOverTheDefault) {
    struct Case {
        bool lambda;
        const char* json;
        bool methods;
        bool strings;
    };
    // A key in the JSON decides only its own switch, and a missing key leaves the default. In the
    // last row the default is on, methods are turned off by their key, and strings stay on.
    const Case cases[] = {
        {false, "{}", false, false},
        {false, R"({"booleanMap":{"subpathsender.preemptMethods":true}})", true, false},
        {true, "{}", true, true},
        {true, R"({"booleanMap":{"subpathsender.preemptMethods":false}})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json) + (c.lambda ? " in a Lambda function" : ""));
        // The variables are set before the agent is built and removed at the end of the round, so
        // they do not reach the next row.
        if (c.lambda) {
            util::environment::setenv("AWS_LAMBDA_FUNCTION_NAME", "fn", 1);
            util::environment::setenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "256", 1);
        }
        std::unique_ptr<TestPathAgent> agent(c.lambda ? new LambdaAgent(server_.url())
                                                      : new TestPathAgent(server_.url()));
        ASSERT_TRUE(agent->initialize());
        EXPECT_EQ(c.lambda, agent->preemptsByDefault());
        // The handler belongs to the sender, so this borrowed pointer is used only before
        // shutdown.
        PreemptiveResolutionHandler* handler = agent->getSubPathSender()->getPreemptiveResolution();
        ASSERT_NE(handler, nullptr);
        // Registration alone switches nothing on; the next update does, and
        // an update that changes nothing logs nothing.
        for (int round = 0; round < 2; ++round) {
            updateRuntimeConfiguration(*agent, c.json);
            EXPECT_EQ(c.methods, handler->isPreemptingMethods());
            EXPECT_EQ(c.strings, handler->isPreemptingStrings());
        }
        const std::string log = agent->logText();
        EXPECT_EQ(c.methods ? 1u : 0u, occurrences(log, "Preempting method metadata enabled"));
        EXPECT_EQ(c.strings ? 1u : 0u, occurrences(log, "Preempting strings enabled"));
        // Both sides are truth values: a Lambda row needs this line at least twice, any other row
        // must have it fewer than two times.
        EXPECT_EQ(c.lambda, occurrences(log, "Preempting string and method metadata.") >= 2);

        // Methods and strings are queued exactly while their switch is on.
        updateRuntimeConfiguration(*agent, R"({"booleanMap":{"subpathsender.preemptMethods":true,)"
                                           R"("subpathsender.preemptStrings":false}})");
        // Every row ends in this same state, whichever switches it had before.
        EXPECT_TRUE(handler->isPreemptingMethods());
        EXPECT_FALSE(handler->isPreemptingStrings());
        // Rows two and three had methods on already and logged the line then; rows one and four
        // log it with this update. Either way it is there once.
        EXPECT_EQ(1u, occurrences(agent->logText(), "Preempting method metadata enabled"));
        agent->shutdown(false);
        util::environment::unsetenv("AWS_LAMBDA_FUNCTION_NAME");
        util::environment::unsetenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE");
    }
}

TEST_F(PreemptiveResolutionTest, queuedEntriesLeaveAsOneMessageOfEachKindMethodsFirst) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    // A handler of its own, not the sender's: this test decides when it sends.
    PreemptiveResolutionHandler handler(&agent);
    auto shared = boost::make_shared<Method>();
    shared->id = 7;
    shared->methodName = util::EncodedString("handle", 1209);
    // The same id in another object. Methods are told apart by object and not by id, so this one
    // is queued as well.
    auto sameId = boost::make_shared<Method>();
    sameId->id = 7;
    // Four calls leave two entries: the three for the same object count once, and sameId is the
    // second.
    for (int i = 0; i < 3; ++i) handler.onMethodAdded(shared);
    handler.onMethodAdded(sameId);
    handler.onStringAdded(9, text("first"));
    // Strings are told apart by id, and the later text wins: 9 goes out once, as "second".
    handler.onStringAdded(9, text("second"));
    handler.onStringAdded(4, text("other"));
    handler.sendPending();
    // Nothing queued: nothing sent.
    handler.sendPending();
    agent.getDispatcher()->flush();

    // Waiting for the strings covers both kinds, because the methods are sent before them.
    const std::string strings = awaitRecord(
        server_, [](const std::string& record) { return field(record, "contentType") == "STRING_RESOLUTION"; });
    ASSERT_FALSE(strings.empty());
    const std::vector<std::string> records = resolutionRecords();
    // A third record would mean that the second sendPending sent again or that a kind was split.
    // No path is traced here, so no sub-path adds to the count.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("METHOD_METADATA_RESOLUTION", field(records[0], "contentType"));

    protocols::messages::MethodMetaDataResponse methods;
    ASSERT_TRUE(parseRecorded(records[0], methods)) << records[0];
    ASSERT_EQ(2, methods.methodmetadata_size());
    EXPECT_EQ(7u, methods.methodmetadata(0).methodid());
    EXPECT_EQ(7u, methods.methodmetadata(1).methodid());
    protocols::messages::StringResponse response;
    ASSERT_TRUE(parseRecorded(strings, response)) << strings;
    ASSERT_EQ(2, response.message_size());
    // The higher id comes first, as in the encoding test.
    EXPECT_EQ(9u, response.message(0).hash());
    EXPECT_EQ("second", response.message(0).value());
    EXPECT_EQ(4u, response.message(1).hash());
    agent.shutdown(false);
}

TEST_F(PreemptiveResolutionTest, theServerLearnsMethodsAndStringsBeforeTheSubPathUsingThem) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    ASSERT_TRUE(agent.awaitServerId());
    // The switches must be on before the method and the string are added, since entries are queued
    // only while their switch is on.
    updateRuntimeConfiguration(agent, R"({"booleanMap":{"subpathsender.preemptMethods":true,)"
                                      R"("subpathsender.preemptStrings":true}})");
    auto method = boost::make_shared<Method>();
    // 77 is the outer method of the trace below. The inner one is 78 and is not registered, so
    // just one method is expected in the message.
    method->id = 77;
    method->methodName = util::EncodedString("outer", 1209);
    agent.getMethodRegistry().addMethod(method);
    const util::HashableString::Key key = 0x5151;
    // The cache takes ownership of the string. The trace does not refer to this key, so the string
    // goes out because it was put in the cache and not because a path uses it.
    static_cast<void>(agent.getStringCache()->put(
        key, std::unique_ptr<const util::HashableString>(new util::HashableString("GET /", 1209))));
    ASSERT_TRUE(pathagenttest::traceOnePath(agent.requireCorrelation(), 77));

    // The sub-path is expected last, so once it has arrived the two messages before it are
    // recorded too.
    ASSERT_FALSE(awaitRecord(server_, [](const std::string& record) {
                     return field(record, "contentType") == "SUB_PATH";
                 }).empty());
    const std::vector<std::string> records = resolutionRecords();
    std::vector<std::string> types;
    for (const std::string& record : records) types.push_back(field(record, "contentType"));
    ASSERT_GE(types.size(), 3u);
    // Only the first three records are compared; more may have arrived by now.
    EXPECT_EQ((std::vector<std::string>{"METHOD_METADATA_RESOLUTION", "STRING_RESOLUTION", "SUB_PATH"}),
              std::vector<std::string>(types.begin(), types.begin() + 3));
    protocols::messages::MethodMetaDataResponse methods;
    ASSERT_TRUE(parseRecorded(records[0], methods)) << records[0];
    ASSERT_EQ(1, methods.methodmetadata_size());
    EXPECT_EQ(77u, methods.methodmetadata(0).methodid());
    EXPECT_EQ("outer", methods.methodmetadata(0).methodname().value());
    protocols::messages::StringResponse strings;
    ASSERT_TRUE(parseRecorded(records[1], strings)) << records[1];
    // The entry is searched for by id and text, because the message may hold other strings and its
    // position is not fixed.
    bool found = false;
    for (const auto& message : strings.message())
        found = found || (message.hash() == key && message.value() == "GET /");
    EXPECT_TRUE(found) << records[1];
    agent.shutdown(false);
}

}  // namespace
