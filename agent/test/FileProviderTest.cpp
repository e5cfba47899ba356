// The classic-product mode's file provider: the list of the agent's log
// files, a log file sent as first chunk and chunk events, the refusal of
// anything outside the log directory, a file that shrinks while it is sent,
// and the chunk arithmetic of a file larger than 2 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>

#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "FileTransferTestSupport.h"
#include "agent/module/FileProviderImpl.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "protocols/messages/filetransfer.pb.h"

namespace {

namespace ac = agent::communication;
namespace pm = protocols::messages;
using agent::module::FileProviderImpl;
using agenttest::awaitRecord;
using agenttest::field;
using agenttest::ReceivedMessage;

// One mebibyte is two default chunks of 524288 bytes, so sizes of MIB + 1 below leave a third
// chunk of a single byte.
constexpr std::int64_t MIB = 1048576;

// The tests call the provider directly with a request context. The answer with the first chunk is
// the return value of the call, while the later chunks travel through the agent to the test server
// and are read back from its records.
class FileProviderTest : public agenttest::FileTransferTest {
protected:
    // The base class must run first, since it creates agent_ and opens the log. The log directory
    // is the path of the current log file cut before its last slash, so it has no trailing slash
    // and callers add one.
    void SetUp() override {
        agenttest::FileTransferTest::SetUp();
        provider_.setAgent(agent_.get());
        const std::string logPath = agent_->getLog()->getCurrentFilePath();
        ASSERT_FALSE(logPath.empty());
        logDirectory_ = logPath.substr(0, logPath.rfind('/'));
    }
    // The provider holds a raw pointer to the agent, so it is stopped before the base class shuts
    // the agent down and destroys it.
    void TearDown() override {
        provider_.stop(false);
        agenttest::FileTransferTest::TearDown();
    }
    // The answer to an upload request, as the official library reads it.
    pm::FileUploadResponse upload(const std::string& path, std::int32_t chunkSize = -1, std::int64_t handleId = 3) {
        // The request is built with the C++ library, serialized and handed over with the
        // protobuf-c descriptor, so both implementations of the format have to agree on the bytes.
        pm::FileUploadRequest request;
        request.set_filetypeid(pm::LOG_FILE);
        request.set_filedescriptor(path);
        // A negative size leaves the field out of the request, while 0 is sent explicitly. That
        // lets a test tell a missing chunk size from a zero one.
        if (chunkSize >= 0) request.set_chunksize(chunkSize);
        request.set_handleid(handleId);
        ReceivedMessage received(allocator(), &protocols__messages__file_upload_request__descriptor,
                                 request.SerializeAsString(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD);
        Protocols__Messages__FileUploadResponse* response =
            provider_.handleFileUploadRequest(received.context(), allocator());
        return repack<pm::FileUploadResponse>(&response->base);
    }
    // Takes over the protobuf-c message: it is packed, freed and then parsed by the C++ library,
    // so the caller must not use the pointer afterwards.
    template <class T>
    T repack(ProtobufCMessage* message) {
        // The buffer needs exactly the packed size, because protobuf_c_message_pack gets no length
        // and writes as many bytes as the message takes.
        std::string bytes(protobuf_c_message_get_packed_size(message), '\0');
        protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&bytes[0]));
        ac::MessageAllocator::freeUnpacked(message);
        T result;
        EXPECT_TRUE(result.ParseFromString(bytes));
        return result;
    }
    // The chunk event of a handle and chunk id that the server recorded.
    pm::FileChunkEvent chunkEvent(std::int64_t handleId, int chunkId) {
        // The JSON form of protobuf writes 64-bit integers as quoted strings and 32-bit ones as
        // bare numbers, hence the two search patterns. The comma or brace after the chunk id keeps
        // id 1 from matching 10.
        const std::string record = awaitRecord(server_, [&](const std::string& line) {
            return field(line, "contentType") == "FILE_UPLOAD_CHUNK" &&
                   line.find("\"handleid\":\"" + std::to_string(handleId) + "\"") != std::string::npos &&
                   (line.find("\"chunkid\":" + std::to_string(chunkId) + ",") != std::string::npos ||
                    line.find("\"chunkid\":" + std::to_string(chunkId) + "}") != std::string::npos);
        });
        pm::FileChunkEvent event;
        // The record carries a whole chunk as text, so only its first 600 characters go into a
        // failure message.
        EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(agenttest::content(record), &event).ok())
            << record.substr(0, 600);
        return event;
    }
    std::string logFile(const std::string& name, const std::string& bytes) {
        const std::string path = logDirectory_ + "/" + name;
        agenttest::writeBinary(path, bytes);
        return path;
    }

    FileProviderImpl provider_;
    std::string logDirectory_;
};

TEST_F(FileProviderTest, theListHoldsTheRegularFilesWithTheLogExtension) {
    logFile("a.log", "a");
    logFile("b.txt", "b");
    // A directory with the right extension shows that the name alone does not put an entry on the
    // list.
    ASSERT_EQ(0, mkdir((logDirectory_ + "/c.log").c_str(), 0700));
    pm::FileListRequest request;
    request.set_filetypeid(pm::LOG_FILE);
    ReceivedMessage received(allocator(), &protocols__messages__file_list_request__descriptor,
                             request.SerializeAsString(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_LIST);
    const pm::FileListResponse list =
        repack<pm::FileListResponse>(&provider_.handleFileListRequest(received.context(), allocator())->base);
    EXPECT_FALSE(list.has_errorcode());
    std::vector<std::string> names;
    for (const pm::FileMetaData& file : list.files()) names.push_back(file.filename().value());
    EXPECT_NE(std::find(names.begin(), names.end(), logDirectory_ + "/a.log"), names.end());
    // The log the agent is writing at this moment belongs on the list too.
    EXPECT_NE(std::find(names.begin(), names.end(), agent_->getLog()->getCurrentFilePath()), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), logDirectory_ + "/b.txt"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), logDirectory_ + "/c.log"), names.end());

    request.set_filetypeid(pm::SUPPORTARCHIVE);
    // The changed type needs a second ReceivedMessage, since the first was built from bytes
    // serialized before the change.
    ReceivedMessage other(allocator(), &protocols__messages__file_list_request__descriptor, request.SerializeAsString(),
                          PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_LIST);
    const pm::FileListResponse refused =
        repack<pm::FileListResponse>(&provider_.handleFileListRequest(other.context(), allocator())->base);
    EXPECT_EQ(refused.errorcode(), pm::UNSUPPORTED_FILETYPEID);
}

TEST_F(FileProviderTest, aLogFileIsAnsweredWithItsFirstChunkAndItsChunkCount) {
    const std::string big = agenttest::randomBytes(MIB + 1);
    // Chunk counts round up: 1048577 bytes at 524288 each make 3 chunks and exactly 524288 make 1.
    // An empty file has 0 chunks, yet its answer still carries a chunk field, which is empty.
    const struct {
        std::string name;
        std::string bytes;
        std::int32_t chunkSize;
        int chunks;
    } cases[] = {
        {"big.log", big, -1, 3},
        {"exact.log", big.substr(0, 524288), -1, 1},
        {"empty.log", "", -1, 0},
        {"zero.log", big.substr(0, 1000), 0, 1},  // 0 means the default chunk size
    };
    for (const auto& c : cases) {
        const std::string path = logFile(c.name, c.bytes);
        const pm::FileUploadResponse response = upload(path, c.chunkSize);
        EXPECT_FALSE(response.has_errorcode()) << c.name;
        EXPECT_EQ(response.totalchunkcount(), c.chunks) << c.name;
        EXPECT_EQ(response.handleid(), 3) << c.name;
        EXPECT_EQ(response.metadata().filename().value(), path);
        EXPECT_EQ(response.metadata().filesize(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_TRUE(response.has_chunk()) << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to half a megabyte of
        // random bytes. For files shorter than a chunk, substr simply yields the whole content.
        EXPECT_TRUE(response.chunk() == c.bytes.substr(0, 524288)) << c.name;
    }
    // The chunk in the answer counts as id 0, so the events start at 1. Handle 3 is shared by all
    // cases, but only big.log has more than one chunk, so these events can only be its own.
    EXPECT_TRUE(chunkEvent(3, 1).chunk() == big.substr(524288, 524288));
    // This chunk starts at offset 1048576 and holds the one remaining byte.
    EXPECT_TRUE(chunkEvent(3, 2).chunk() == big.substr(2 * 524288));
}

TEST_F(FileProviderTest, onlyRegularFilesInsideTheLogDirectoryAreServed) {
    const std::string outside = files_.write("secret.log", "secret");
    // The link lies in the log directory and has the right extension, but its target is outside,
    // so checking the literal path would not be enough to refuse it.
    ASSERT_EQ(0, symlink(outside.c_str(), (logDirectory_ + "/link.log").c_str()));
    for (const std::string& path : {std::string(), outside, logDirectory_ + "/link.log", logDirectory_ + "/missing.log",
                                    logDirectory_ + "/../" + outside.substr(outside.rfind('/') + 1), logDirectory_}) {
        const pm::FileUploadResponse response = upload(path);
        // A file outside and a missing one get the same error code, and the answer carries nothing
        // else about the file.
        EXPECT_EQ(response.errorcode(), pm::FILE_NOT_FOUND) << path;
        EXPECT_FALSE(response.has_handleid() || response.has_metadata() || response.has_chunk()) << path;
    }
}

TEST_F(FileProviderTest, aFileThatShrinksWhileSentEndsWithAnErrorEvent) {
    const std::string path = logFile("shrinking.log", agenttest::randomBytes(MIB + 1));
    testserver::Action slow;
    slow.delayMillis = 500;
    // The scripted delay slows down an answer of the server, which gives the test time to shorten
    // the file before the last chunk is read.
    server_.script().pushAction(slow);
    const pm::FileUploadResponse response = upload(path, -1, 9);
    ASSERT_EQ(response.totalchunkcount(), 3);
    // The new size of 524298 bytes ends 10 bytes into chunk 1. Chunk 2 would start at 1048576,
    // past the new end, so its event must carry the error.
    ASSERT_EQ(0, truncate(path.c_str(), 524288 + 10));
    const pm::FileChunkEvent failed = chunkEvent(9, 2);
    EXPECT_EQ(failed.errorcode(), pm::INTERNAL_ERROR);
    EXPECT_FALSE(failed.has_chunk());
    EXPECT_NE(logText().find("Exception uploading file chunks for '" + path + "'"), std::string::npos);
}

// Needs no agent, because the chunk arithmetic is reached through static functions.
TEST(FileProviderChunkTest, theLastChunkOfAFileBeyondTwoGibibytesIsItsLastByte) {
    testsupport::ScratchDirectory directory("kestrova-sparse");
    const std::string path = directory.at("sparse.log");
    // That is 2147483649 bytes, just above the largest signed 32-bit value of 2147483647.
    const std::int64_t size = 2 * 1024 * MIB + 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Writing one byte at the last offset sets the file size and leaves a hole before it, so a
    // file system with sparse files stores hardly any data.
    ASSERT_EQ(::pwrite(fd, "z", 1, size - 1), 1);
    ::close(fd);
    // 4096 full chunks cover 2147483648 bytes and the last byte needs one more. Chunk 4096
    // therefore starts at an offset that a signed 32-bit product could not hold.
    ASSERT_EQ(FileProviderImpl::chunkCount(size, 524288), 4097);
    EXPECT_EQ(FileProviderImpl::readChunk(path, 4096, 524288, size), "z");
    EXPECT_EQ(FileProviderImpl::readChunk(path, 4095, 524288, size).size(), 524288u);
}

}  // namespace
