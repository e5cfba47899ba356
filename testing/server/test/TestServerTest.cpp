// The test monitoring server driven over real loopback sockets by a client that
// posts envelopes packed with the agent's protobuf-c code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/TestPlaces.h"

namespace {

using testserver::Action;
using testserver::BodyKind;
using testserver::TestServer;

// Sizing the string first matters because protobuf_c_message_pack writes without a bounds check.
// Callers pass the address of a message's base member. A message with no field present packs to an
// empty string.
std::string pack(const ProtobufCMessage* message) {
    std::string out(protobuf_c_message_get_packed_size(message), '\0');
    protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&out[0]));
    return out;
}

// One message for envelope(), where content holds the inner message already packed. The tests fill
// it by brace lists, so the order of the fields matters. envelope() points into content instead of
// copying it, so the list has to live until envelope() returns.
struct Outgoing {
    Protocols__Dispatching__CONTENTTYPE contentType;
    Protocols__Dispatching__MEPTYPE mepType;
    std::uint32_t messageId;
    std::string content;
};

// One EnvelopeContainer with one tenant envelope, as the agent sends it.
std::string envelope(const std::vector<Outgoing>& outgoing, const char* tenantUUID = "tenant-a") {
    // Sized up front because pointers keeps the addresses of the elements; growing this vector
    // inside the loop would move them and leave those addresses dangling.
    std::vector<Protocols__Dispatching__Message> messages(outgoing.size());
    std::vector<Protocols__Dispatching__Message*> pointers;
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
        Protocols__Dispatching__Message& message = messages[i];
        // Init overwrites the whole struct, so it has to come before any field is set.
        protocols__dispatching__message__init(&message);
        // protobuf-c leaves out an optional scalar whose has_ flag is not set, so each of these
        // values is set together with its flag.
        message.has_sender = 1;
        message.sender = PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT;
        message.has_senderid64 = 1;
        // The server sends this id back as the target of its reply;
        // recordsDecodedMessagesAndAnswersRequests checks for the same 0x1234.
        message.senderid64 = 0x1234;
        message.has_contenttype = 1;
        message.contenttype = outgoing[i].contentType;
        message.has_meptype = 1;
        message.meptype = outgoing[i].mepType;
        message.has_messageid = 1;
        message.messageid = outgoing[i].messageId;
        // Length and pointer are borrowed from outgoing. The const_cast only satisfies the
        // non-const field type, as packing just reads the bytes.
        message.messagecontent.len = outgoing[i].content.size();
        message.messagecontent.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(outgoing[i].content.data()));
        pointers.push_back(&message);
    }
    Protocols__Dispatching__TenantEnvelope tenant;
    protocols__dispatching__tenant_envelope__init(&tenant);
    // protobuf-c packs the bytes up to the terminating NUL without checking that they are UTF-8,
    // which lets a test send a malformed tenant name.
    tenant.tenantuuid = const_cast<char*>(tenantUUID);
    // For an empty list this is 0, and the container still carries one tenant envelope, without
    // messages.
    tenant.n_message = pointers.size();
    tenant.message = pointers.data();
    Protocols__Dispatching__TenantEnvelope* tenants[] = {&tenant};
    Protocols__Dispatching__EnvelopeContainer container;
    protocols__dispatching__envelope_container__init(&container);
    container.n_envelope = 1;
    container.envelope = tenants;
    // Everything packed here is a local or borrowed, so it must be packed before the return.
    // protobuf-c allocated none of it, so there is nothing to release with free_unpacked.
    return pack(&container.base);
}

// Tests reuse one response over several posts. A successful read() replaces both fields; a read
// that fails before the header is complete leaves the earlier values in place.
struct HttpResponse {
    int status = 0;
    std::string body;
};

// A blocking HTTP client that owns one loopback connection. post() sends and then calls read(),
// which calls fill() until a whole response is there. Bytes received past the end of one response
// stay in buffer for the next read(), so several requests can share the connection.
class Client {
public:
    // The outcome of connect is kept in a member because gtest's ASSERT macros cannot be used in a
    // constructor; the tests can check it afterwards.
    explicit Client(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd); }

    // MSG_NOSIGNAL turns a send on a connection the server has closed into an error return;
    // without it SIGPIPE would end the whole test program.
    void sendRaw(const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    bool post(const std::string& path, const std::string& body, HttpResponse& response, int timeoutMillis = 30000) {
        // The length counts bytes, and a packed body may contain NULs, so it is handled as a
        // std::string throughout. No Connection header is sent, which in HTTP/1.1 means the
        // connection may be used again.
        sendRaw("POST " + path +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        // The timeout applies to each wait for more bytes, not to the response as a whole.
        return read(response, timeoutMillis);
    }

    // Reads one response with its Content-Length body.
    bool read(HttpResponse& response, int timeoutMillis) {
        std::size_t headerEnd;
        // The header may arrive in pieces, or may already be in buffer from an earlier read, so
        // the buffer is searched before anything is received.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(timeoutMillis)) {
                return false;
            }
        }
        const std::string head = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);
        // In "HTTP/1.1 200 OK" the version takes eight characters and the space one, so the status
        // is the three characters from index 9.
        response.status = std::atoi(head.substr(9, 3).c_str());
        // A response without this header counts as having an empty body. The name is matched in
        // exactly this spelling and is 16 characters long with its space; stoul then stops at the
        // end of the line.
        const std::size_t at = head.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        while (buffer.size() < length) {
            if (!fill(timeoutMillis)) {
                return false;
            }
        }
        response.body = buffer.substr(0, length);
        buffer.erase(0, length);
        return true;
    }

    // Appends what a single recv delivers, at most 4096 bytes. It returns false alike for a
    // timeout, an error and a connection closed by the server, so a caller cannot tell these apart
    // from the result.
    bool fill(int timeoutMillis) {
        // The socket is blocking, so recv alone could wait forever; poll sets the limit.
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMillis) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd;
    bool connected;
    std::string buffer;
};

// Returns null when the bytes do not parse, which the tests of garbage and truncated answers rely
// on. Any other result belongs to the caller, who releases it with
// protocols__dispatching__envelope_container__free_unpacked and the same null allocator.
Protocols__Dispatching__EnvelopeContainer* unpackContainer(const std::string& body) {
    return protocols__dispatching__envelope_container__unpack(nullptr, body.size(),
                                                              reinterpret_cast<const std::uint8_t*>(body.data()));
}

// Gives each test a server of its own, reached through server_->port(), and collects its log
// lines. The log members are declared after server_ and so are destroyed before it, while the sink
// writes to them; the server therefore has to be stopped in TearDown.
class TestServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestServer::Options options;
        // The server's threads can log while the test reads the lines, so both sides take
        // logMutex_.
        options.logSink = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex_);
            logLines_.push_back(line);
        };
        server_ = std::make_unique<TestServer>(options);
        server_->start();
    }
    void TearDown() override {
        // Stopping first lets lines logged during the stop appear in the output below. The stall
        // test has already stopped the server by then, so stop() must accept a second call.
        server_->stop();
        if (HasFailure()) {
            for (const std::string& line : logged()) {
                std::printf("server log: %s\n", line.c_str());
            }
        }
    }

    // Returns a copy, so that a caller can go through the lines without holding the lock while the
    // server goes on logging.
    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> guard(logMutex_);
        return logLines_;
    }

    std::unique_ptr<TestServer> server_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

// One post carries a request, a one-way message and a response. All three must be recorded, but
// only the request may be answered.
TEST_F(TestServerTest, recordsDecodedMessagesAndAnswersRequests) {
    Protocols__Messages__Shared__ClusterTimeRequest timeRequest;
    protocols__messages__shared__cluster_time_request__init(&timeRequest);
    Protocols__Messages__Shared__HeartbeatMessage heartbeat;
    protocols__messages__shared__heartbeat_message__init(&heartbeat);
    Protocols__Messages__Identification identification;
    protocols__messages__identification__init(&identification);
    identification.has_pid = 1;
    identification.pid = 4242;
    Protocols__Dispatching__String hostName;
    protocols__dispatching__string__init(&hostName);
    hostName.has_value = 1;
    // The length 4 leaves out the literal's NUL. The value is a bytes field, so the record shows
    // "host" as base64, the "aG9zdA==" expected below.
    hostName.value = ProtobufCBinaryData{4, reinterpret_cast<std::uint8_t*>(const_cast<char*>("host"))};
    // Only a pointer is stored, so hostName must stay alive until identification is packed in the
    // post below.
    identification.hostname = &hostName;

    Client client(server_->port());
    ASSERT_TRUE(client.connected);
    HttpResponse response;
    ASSERT_TRUE(client.post("/communication",
                            envelope({{PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, 7, pack(&timeRequest.base)},
                                      {PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY, 8, pack(&heartbeat.base)},
                                      {PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE, 9, pack(&identification.base)}}),
                            response));
    EXPECT_EQ(response.status, 200);

    // The checks below index records[0] to records[2], so the test must not go on with fewer than
    // three.
    ASSERT_TRUE(server_->waitForRecords(3, std::chrono::seconds(30)));
    const std::vector<std::string> records = server_->records();
    EXPECT_NE(records[0].find("\"contentType\":\"CLUSTER_TIME\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"tenantUUID\":\"tenant-a\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"messageType\":\"protocols.messages.shared.ClusterTimeRequest\""), std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("\"messageId\":7"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"contentType\":\"HEARTBEAT\""), std::string::npos) << records[1];
    // The decoded content, as the official library prints it (bytes in base64).
    EXPECT_NE(records[2].find("\"messageType\":\"protocols.messages.Identification\""), std::string::npos)
        << records[2];
    EXPECT_NE(records[2].find("\"pid\":4242"), std::string::npos) << records[2];
    EXPECT_NE(records[2].find("\"hostName\":{\"value\":\"aG9zdA==\"}"), std::string::npos) << records[2];

    // The answer pairs with the request and carries the cluster time.
    Protocols__Dispatching__EnvelopeContainer* answer = unpackContainer(response.body);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->n_envelope, 1u);
    // The heartbeat is one-way and the identification is itself a response, so message 7 is the
    // only one that gets a reply.
    ASSERT_EQ(answer->envelope[0]->n_message, 1u);
    const Protocols__Dispatching__Message* reply = answer->envelope[0]->message[0];
    EXPECT_EQ(reply->meptype, PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE);
    EXPECT_EQ(reply->messageid, 7u);
    EXPECT_EQ(reply->targetid64, 0x1234);
    auto* clusterTime = protocols__messages__shared__cluster_time_response__unpack(nullptr, reply->messagecontent.len,
                                                                                   reply->messagecontent.data);
    ASSERT_NE(clusterTime, nullptr);
    EXPECT_GT(clusterTime->clustertime, 1600000000000LL);
    // The cluster time was unpacked into a message of its own, so it is released separately from
    // the container that carried its bytes.
    protocols__messages__shared__cluster_time_response__free_unpacked(clusterTime, nullptr);
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
}

// A post of many messages (decoded on several threads) is recorded in the
// order sent, and every request in it is answered.
TEST_F(TestServerTest, aLargePostIsRecordedInOrderAndEveryRequestAnswered) {
    Protocols__Messages__Shared__ClusterTimeRequest timeRequest;
    protocols__messages__shared__cluster_time_request__init(&timeRequest);
    Protocols__Messages__Shared__HeartbeatMessage heartbeat;
    protocols__messages__shared__heartbeat_message__init(&heartbeat);
    std::vector<Outgoing> outgoing;
    for (std::uint32_t id = 1; id <= 1000; ++id) {
        // Ids 100, 200 up to 1000 are requests, which makes 10 requests among 990 one-way
        // heartbeats.
        if (id % 100 == 0) {
            outgoing.push_back({PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME,
                                PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, id, pack(&timeRequest.base)});
        } else {
            outgoing.push_back({PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT,
                                PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY, id, pack(&heartbeat.base)});
        }
    }
    Client client(server_->port());
    ASSERT_TRUE(client.connected);
    HttpResponse response;
    ASSERT_TRUE(client.post("/communication", envelope(outgoing), response));
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(server_->waitForRecords(1000, std::chrono::seconds(30)));
    const std::vector<std::string> records = server_->records();
    ASSERT_EQ(records.size(), 1000u);
    for (std::uint32_t id = 1; id <= 1000; ++id) {
        // Ids start at 1 and records at 0, so in the order sent message 1 is records[0] and
        // message 1000 is records[999].
        const std::string& record = records[id - 1];
        // The comma after the number keeps id 1 from matching 10 or 100. This is an ASSERT so that
        // the first misplaced record ends the test, instead of one shift being reported for
        // hundreds of records.
        ASSERT_NE(record.find("\"messageId\":" + std::to_string(id) + ","), std::string::npos) << record;
        EXPECT_NE(record.find(id % 100 == 0 ? "\"contentType\":\"CLUSTER_TIME\"" : "\"contentType\":\"HEARTBEAT\""),
                  std::string::npos)
            << record;
    }
    Protocols__Dispatching__EnvelopeContainer* answer = unpackContainer(response.body);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->n_envelope, 1u);
    ASSERT_EQ(answer->envelope[0]->n_message, 10u);
    // Replies keep the order of their requests: index 0 answers id 100 and index 9 answers id
    // 1000.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(answer->envelope[0]->message[i]->messageid, 100u * (i + 1));
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
}

// Posts the same body five times, and each post uses up the next entry of "actions": status 503,
// garbage, truncated, a delay, then unanswered. The scripted response and the server request show
// only in the fourth answer, the first one that can be unpacked.
TEST_F(TestServerTest, scriptedResponsesServerRequestsAndActions) {
    std::string error;
    ASSERT_TRUE(server_->script().loadJson(R"({
        "responses": [{"contentType": "HEARTBEAT", "content": {}, "errorCode": "REQUEST_REJECTED"}],
        "serverRequests": [{"contentType": "PING"}],
        "actions": [{"status": 503}, {"body": "garbage"}, {"body": "truncated"}, {"delayMillis": 20},
                    {"unanswered": true}]
    })",
                                           error))
        << error;
    // The heartbeat is sent as a request here, not one-way as in the other tests, so that the
    // scripted error response has something to answer.
    const std::string body = envelope({{PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT,
                                        PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, 1, std::string()}});
    Client client(server_->port());
    HttpResponse response;
    ASSERT_TRUE(client.post("/communication", body, response));
    EXPECT_EQ(response.status, 503);
    ASSERT_TRUE(client.post("/communication", body, response));
    EXPECT_EQ(response.status, 200);
    // Garbage arrives with status 200, so only the failed unpacking reveals it.
    EXPECT_EQ(unpackContainer(response.body), nullptr);
    ASSERT_TRUE(client.post("/communication", body, response));
    EXPECT_EQ(unpackContainer(response.body), nullptr);
    // This post also shows that the server takes envelopes under a second path.
    ASSERT_TRUE(client.post("/agent/communication", body, response));
    EXPECT_EQ(response.status, 200);
    Protocols__Dispatching__EnvelopeContainer* answer = unpackContainer(response.body);
    ASSERT_NE(answer, nullptr);
    // The rejected heartbeat, then the server request that waited for a readable answer.
    ASSERT_EQ(answer->envelope[0]->n_message, 2u);
    // Replies come before server requests in the envelope, so index 0 is the scripted rejection
    // and index 1 the PING.
    EXPECT_EQ(answer->envelope[0]->message[0]->errorcode, PROTOCOLS__DISPATCHING__ERROR__CODE__REQUEST_REJECTED);
    EXPECT_EQ(answer->envelope[0]->message[1]->contenttype, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING);
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
    // Unanswered: a readable answer without a response.
    ASSERT_TRUE(client.post("/communication", body, response));
    answer = unpackContainer(response.body);
    ASSERT_NE(answer, nullptr);
    // The container still holds its tenant envelope, only without messages. That differs from the
    // zero-byte body that a post without any request gets in the next test.
    ASSERT_EQ(answer->n_envelope, 1u);
    EXPECT_EQ(answer->envelope[0]->n_message, 0u);
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
    // Posts answered with an error status or an unreadable body count as well.
    EXPECT_EQ(server_->postCount(), 5u);

    std::string bad;
    // An unknown type name makes loadJson return false, and the message has to name the value so
    // that a mistyped script can be found.
    EXPECT_FALSE(server_->script().loadJson(R"({"responses": [{"contentType": "NO_SUCH_TYPE"}]})", bad));
    EXPECT_NE(bad.find("NO_SUCH_TYPE"), std::string::npos);
}

// A server request queued before the first post has to survive an answer that cannot carry it and
// then arrive with the next one that can.
TEST_F(TestServerTest, deliversServerRequestsWithTheNextAnswer) {
    server_->script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION, std::string());
    Client client(server_->port());
    HttpResponse response;
    // Events and responses alone (the agent's asynchronous channel) get an
    // empty answer, which holds no server request either.
    ASSERT_TRUE(client.post("/communication",
                            envelope({{PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY, 1, std::string()},
                                      {PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__RESPONSE, 2, std::string()}}),
                            response));
    EXPECT_EQ(response.status, 200);
    // The body is zero bytes long, so there is no container in which the queued request could have
    // been delivered.
    EXPECT_EQ(response.body, std::string());
    ASSERT_TRUE(client.post("/communication",
                            envelope({{PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT,
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, 3, std::string()}}),
                            response));
    Protocols__Dispatching__EnvelopeContainer* answer = unpackContainer(response.body);
    ASSERT_NE(answer, nullptr);
    // The reply to heartbeat 3 comes first, then the queued request, hence index 1 below.
    ASSERT_EQ(answer->envelope[0]->n_message, 2u);
    const Protocols__Dispatching__Message* request = answer->envelope[0]->message[1];
    EXPECT_EQ(request->meptype, PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST);
    EXPECT_EQ(request->contenttype, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION);
    EXPECT_EQ(request->priority, PROTOCOLS__DISPATCHING__PRIORITY__HIGH);
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
}

// Sends broken input at several levels: the protobuf body, the announced length and the request
// line. Most cases open a connection of their own, so that an error in one leaves nothing behind
// for the next.
TEST_F(TestServerTest, garbageAndMalformedRequestsGetErrorsNotCrashes) {
    HttpResponse response;
    {
        Client client(server_->port());
        // The 11 bytes are three 0xff, a space and seven letters. The low three bits of the first
        // byte give wire type 7, which protobuf does not define, so the body cannot parse.
        ASSERT_TRUE(client.post("/communication", std::string("\xff\xff\xff garbage", 11), response));
        EXPECT_EQ(response.status, 400);
        // The connection stays usable.
        ASSERT_TRUE(client.post("/other", std::string(), response));
        EXPECT_EQ(response.status, 404);
    }
    {
        Client client(server_->port());
        // No body follows the header, so the 413 has to come from the announced length alone,
        // before the server waits for any content.
        client.sendRaw("POST /communication HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_EQ(response.status, 413);
    }
    // Empty, not a number, negative, and digits followed by a letter. With "12x" a parser that
    // stops at the first non-digit would accept 12 and wait for bytes that are never sent.
    for (const char* length : {"", "abc", "-1", "12x"}) {
        Client client(server_->port());
        client.sendRaw(std::string("POST /communication HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_EQ(response.status, 400) << "Content-Length: " << length;
    }
    {
        Client client(server_->port());
        client.sendRaw("nonsense\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_EQ(response.status, 400);
    }
    {
        Client client(server_->port());
        // read() would wait for any body length announced here, although a HEAD answer carries no
        // body, so the test also needs the answer to announce none.
        client.sendRaw("HEAD /communication HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_EQ(response.status, 200);
    }
    bool loggedGarbage = false;
    for (const std::string& line : logged()) {
        loggedGarbage = loggedGarbage || line.find("garbage request body") != std::string::npos;
    }
    EXPECT_TRUE(loggedGarbage);
    // None of the requests above held a readable envelope, so none may leave a record.
    EXPECT_TRUE(server_->records().empty());
}

// HTTP/1.0 closes the connection after an answer by default, the opposite of 1.1, and a client has
// to ask for it to stay open. Both cases are driven with HEAD requests.
TEST_F(TestServerTest, http10ClosesAfterTheAnswerUnlessAskedToKeepAlive) {
    HttpResponse response;
    {
        Client client(server_->port());
        client.sendRaw("HEAD /communication HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_FALSE(client.fill(2000)) << "the connection is closed";
    }
    {
        Client client(server_->port());
        client.sendRaw("HEAD /communication HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        // A second request on the same connection is what shows that the server kept it open.
        client.sendRaw("HEAD /communication HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        ASSERT_TRUE(client.read(response, 30000));
        EXPECT_EQ(response.status, 200);
    }
}

// Uses a content type number that has no enum name and a tenant name that is not valid UTF-8.
// Neither may make the server drop the message: it is recorded and answered like any other.
TEST_F(TestServerTest, unknownContentTypesAndInvalidUtf8AreRecordedAsSent) {
    Client client(server_->port());
    HttpResponse response;
    // In the tenant name the hyphen ends the last hex escape; a hex digit in its place would be
    // read as part of it.
    ASSERT_TRUE(client.post("/communication",
                            envelope({{static_cast<Protocols__Dispatching__CONTENTTYPE>(999),
                                       PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST, 7, std::string()}},
                                     "ten\xff\xfe-a"),
                            response));
    ASSERT_EQ(response.status, 200);
    const auto records = server_->records();
    ASSERT_EQ(records.size(), 1u);
    // A type without a name is recorded as its number, still as a JSON string.
    EXPECT_NE(records[0].find("\"contentType\":\"999\""), std::string::npos) << records[0];
    // Each four backslashes in this literal are two in the record, which JSON reads as one. The
    // decoded name therefore shows the bad bytes as the visible text \xff\xfe.
    EXPECT_NE(records[0].find("\"tenantUUID\":\"ten\\\\xff\\\\xfe-a\""), std::string::npos) << records[0];
    // Records are JSON objects, so an opening brace in a log line would mean that message content
    // had got into the log.
    for (const std::string& line : logged()) {
        EXPECT_EQ(line.find("{"), std::string::npos) << "no JSON in the log: " << line;
    }
    Protocols__Dispatching__EnvelopeContainer* answer = protocols__dispatching__envelope_container__unpack(
        nullptr, response.body.size(), reinterpret_cast<const std::uint8_t*>(response.body.data()));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->envelope[0]->n_message, 1u);
    EXPECT_EQ(static_cast<int>(answer->envelope[0]->message[0]->contenttype), 999);
    EXPECT_EQ(answer->envelope[0]->message[0]->messageid, 7u);
    protocols__dispatching__envelope_container__free_unpacked(answer, nullptr);
}

// A stalled post must get no answer, neither while the server runs nor when it stops.
TEST_F(TestServerTest, stallHoldsTheAnswerUntilTheServerStops) {
    Action stall;
    stall.stall = true;
    server_->script().pushAction(stall);
    Client client(server_->port());
    HttpResponse response;
    // The short timeout of 300 ms is meant to run out, since the stalled server sends nothing.
    EXPECT_FALSE(client.post("/communication", envelope({}), response, 300));
    server_->stop();  // ends the stalled connection and joins its thread
    // Once the server has stopped, this read has to fail as well: stopping must not release a late
    // answer.
    EXPECT_FALSE(client.read(response, 5000));
}

// Runs the server as a separate program and checks what it prints: a line with its port, then a
// line for a recorded message.
TEST(TestServerProgramTest, programPrintsItsPortAndRecords) {
    // echo $! reports the pid of the background program, which is needed to end it. wait keeps the
    // shell running until that program exits, so pclose has something to wait for.
    FILE* pipe = popen((testsupport::buildPath("testing/kestrova-test-server") + " & echo $! ; wait").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const int pid = std::atoi(line);
    // A destructor does this because a failing ASSERT returns from the test at once. The signal
    // must come before pclose: pclose waits for the shell, which waits for the program, so the
    // other order would hang.
    struct Ender {
        int pid;
        FILE* pipe;
        ~Ender() {
            kill(pid, SIGTERM);
            pclose(pipe);
        }
    } ender{pid, pipe};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const std::string listening = line;
    const std::size_t at = listening.find("\"port\":");
    ASSERT_NE(at, std::string::npos) << listening;
    // "port": with its quotes and colon is seven characters, hence at + 7; atoi stops at the first
    // character after the digits.
    const auto port = static_cast<std::uint16_t>(std::atoi(listening.c_str() + at + 7));
    {
        Client client(port);
        HttpResponse response;
        ASSERT_TRUE(client.post("/communication",
                                envelope({{PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                           PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY, 5, std::string()}}),
                                response));
        EXPECT_EQ(response.status, 200);
    }
    // fgets has no time limit here, so the program must flush each record while it is running; a
    // line left in its buffer would block the test.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    EXPECT_NE(std::string(line).find("\"contentType\":\"PING\""), std::string::npos) << line;
}

}  // namespace
