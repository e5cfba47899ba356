// The chunked upload of a ZIP archive to the test server: the archive
// arrives intact and checked by unzip and md5sum, the last chunk and the
// digests, the retry rules for refused chunks and transport failures, the
// keep-alive, cancellation and the error event of a failed job.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "AgentTestSupport.h"
#include "FileTransferTestSupport.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/communication/FileUploadStream.h"
#include "agent/communication/dispatcher/ISyncConnection.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "testsupport/Eventually.h"

namespace {

namespace ac = agent::communication;
using agenttest::awaitRecord;
using agenttest::content;
using agenttest::field;
using agenttest::FinishedWaiter;
using agenttest::randomBytes;
using agenttest::shellQuote;
using agenttest::writeBinary;

constexpr std::int32_t CHUNK = 524288;

// The tests follow one path: add files to a job, start it, wait for its finished callback and only
// then look at what the server put together. A FinishedWaiter keeps its result, so a test that
// runs several jobs gives each its own; a second wait on the same one would return at once with
// the old value.
class FileUploadJobTest : public agenttest::FileTransferTest {
protected:
    // The callback is bound to finished_, so this helper suits one awaited job per test. The
    // message id is 77, which a test can look for in the job's answer.
    std::unique_ptr<ac::FileUploadJob> makeJob(std::int64_t handleId, std::int32_t chunkSize,
                                               const ac::Target& target = ac::Target::Server(0)) {
        auto job = std::make_unique<ac::FileUploadJob>(*agent_, 77, handleId, target, chunkSize);
        job->setFinishedCallback(finished_.callback());
        return job;
    }
    // A FILE_UPLOAD record of the handle that satisfies the text.
    std::string uploadRecord(std::int64_t handleId, const std::string& text) {
        // The closing quote is part of the pattern, so handle 20 does not match a record of handle
        // 201.
        const std::string handle = "\"handleid\":\"" + std::to_string(handleId) + "\"";
        return awaitRecord(server_, [&](const std::string& record) {
            return field(record, "contentType") == "FILE_UPLOAD" && record.find(handle) != std::string::npos &&
                   record.find(text) != std::string::npos;
        });
    }

    FinishedWaiter finished_;
};

TEST_F(FileUploadJobTest, anArchiveOfSeveralChunksArrivesIntact) {
    // Random bytes do not compress, so the archive is larger than 1048576 bytes, which is two
    // chunks of 524288, and needs at least a third.
    const std::string big = randomBytes(1048577);
    writeBinary(files_.at("big.bin"), big);
    files_.write("a.txt", "hello");
    auto job = makeJob(42, CHUNK);
    job->setBaseDirectory("logs");
    ASSERT_TRUE(job->addFile(files_.at("a.txt"), "a.txt", 0, -1));
    ASSERT_TRUE(job->addFile(files_.at("big.bin"), "big.bin", 0, -1));
    ASSERT_TRUE(job->start(false));
    // The server's transfer is read only after the callback has reported the end, as the upload
    // runs beside the test until then.
    ASSERT_EQ(finished_.wait(), std::optional<bool>(true)) << logText();

    const auto transfer = server_.fileTransfers().transfer(42);
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->complete);
    EXPECT_TRUE(transfer->totalDigestMatches);
    EXPECT_EQ(transfer->digestMismatches, 0);
    // The digests and the order were checked by the server while it received the chunks; the tools
    // below check the finished archive independently.
    EXPECT_EQ(transfer->outOfOrderChunks, 0);
    EXPECT_GE(transfer->acceptedChunks, 3);
    const std::string archive = savedArchive(42);
    EXPECT_NE(agenttest::shellOutput("unzip -t " + shellQuote(archive)).find("No errors detected"), std::string::npos);
    EXPECT_EQ(agenttest::shellOutput("zipinfo -1 " + shellQuote(archive)), "logs/a.txt\nlogs/big.bin\n");
    EXPECT_TRUE(agenttest::shellOutput("unzip -p " + shellQuote(archive) + " logs/big.bin") == big);
    // md5sum prints 32 hexadecimal digits followed by a file name, so only the digits are
    // compared.
    EXPECT_EQ(agenttest::shellOutput("md5sum < " + shellQuote(archive)).substr(0, 32), transfer->md5Total);
    // The request is answered first, under its message id.
    EXPECT_FALSE(uploadRecord(42, "\"messageId\":77").empty());
}

TEST_F(FileUploadJobTest, entriesLieUnderTheBaseDirectory) {
    files_.write("a.txt", "a");
    const struct {
        const char* base;
        // A trailing slash on the base directory must not double the separator, and an empty base
        // must not leave a leading one.
        const char* entry;
    } cases[] = {{"logs", "logs/a.txt\n"}, {"logs/", "logs/a.txt\n"}, {"", "a.txt\n"}};
    // The increment before each use gives the jobs handles 101 to 103, which keeps their transfers
    // apart on the shared server.
    std::int64_t handleId = 100;
    for (const auto& c : cases) {
        // Declared before the job and so destroyed after it, because the callback holds a pointer
        // to the waiter.
        FinishedWaiter finished;
        auto job = std::make_unique<ac::FileUploadJob>(*agent_, 1, ++handleId, ac::Target::Server(0), CHUNK);
        job->setFinishedCallback(finished.callback());
        job->setBaseDirectory(c.base);
        ASSERT_TRUE(job->addFile(files_.at("a.txt"), "a.txt", 0, -1));
        ASSERT_TRUE(job->start(false));
        ASSERT_EQ(finished.wait(), std::optional<bool>(true));
        EXPECT_EQ(agenttest::shellOutput("zipinfo -1 " + shellQuote(savedArchive(handleId))), c.entry) << c.base;
    }
}

TEST_F(FileUploadJobTest, anExactMultipleOfTheChunkSizeEndsWithAnEmptyCompletingChunk) {
    writeBinary(files_.at("data.bin"), randomBytes(300000));
    // The archive size is not known beforehand, so a first upload measures it. 300000 random bytes
    // plus the ZIP headers fit into one chunk.
    auto measure = makeJob(1, CHUNK);
    ASSERT_TRUE(measure->addFile(files_.at("data.bin"), "data.bin", 0, -1));
    ASSERT_TRUE(measure->start(false));
    ASSERT_EQ(finished_.wait(), std::optional<bool>(true));
    const std::size_t archiveSize = server_.fileTransfers().transfer(1)->bytes.size();

    // The same archive in one chunk of exactly its size.
    FinishedWaiter finished;
    auto job = std::make_unique<ac::FileUploadJob>(*agent_, 2, 2, ac::Target::Server(0),
                                                   static_cast<std::int32_t>(archiveSize));
    job->setFinishedCallback(finished.callback());
    // The file, the entry name and the range must equal those of the measuring job, or the archive
    // would no longer have exactly the size of one chunk.
    ASSERT_TRUE(job->addFile(files_.at("data.bin"), "data.bin", 0, -1));
    ASSERT_TRUE(job->start(false));
    ASSERT_EQ(finished.wait(), std::optional<bool>(true));
    const auto transfer = server_.fileTransfers().transfer(2);
    ASSERT_TRUE(transfer);
    // One chunk carries the whole archive. The second is empty and only marks the transfer as
    // complete.
    EXPECT_EQ(transfer->acceptedChunks, 2);
    EXPECT_EQ(transfer->bytes.size(), archiveSize);
    EXPECT_FALSE(transfer->lastChunkHadBytes);
    EXPECT_TRUE(transfer->complete);
    EXPECT_TRUE(transfer->totalDigestMatches);
}

TEST_F(FileUploadJobTest, refusedChunksAreRetriedAsTheirErrorCodeSays) {
    // A request to resend is followed by up to ten retries, so 11 of the 20 queued refusals are
    // used before the job gives up. For FILE_NOT_FOUND a single refusal ends the upload without a
    // retry.
    const struct {
        int errorCode;
        int answers;
        int expectedRequests;
        const char* failure;
    } cases[] = {
        {PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__RESEND_CHUNK, 20, 11, "received errorcode: RESEND_CHUNK (10)"},
        {PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__FILE_NOT_FOUND, 1, 1,
         "received errorcode: FILE_NOT_FOUND (3)"},
    };
    files_.write("a.txt", "a");
    std::int64_t handleId = 200;
    for (const auto& c : cases) {
        ++handleId;
        for (int i = 0; i < c.answers; ++i)
            server_.script().pushChunkAnswer(testserver::ChunkAnswer{c.errorCode, 0, 0});
        FinishedWaiter finished;
        auto job = std::make_unique<ac::FileUploadJob>(*agent_, 1, handleId, ac::Target::Server(0), CHUNK);
        job->setFinishedCallback(finished.callback());
        ASSERT_TRUE(job->addFile(files_.at("a.txt"), "a.txt", 0, -1));
        ASSERT_TRUE(job->start(false));
        ASSERT_EQ(finished.wait(), std::optional<bool>(false)) << c.failure;
        EXPECT_EQ(server_.fileTransfers().transfer(handleId)->chunkRequests, c.expectedRequests) << c.failure;
        // Chunk ids of an upload job start at 1. Nothing counts as transferred while the first
        // chunk is still refused.
        EXPECT_NE(logText().find("Upload of zipped stream failed. handleId: " + std::to_string(handleId) +
                                 ", transferred: 0, chunkId: 1 - " + c.failure),
                  std::string::npos)
            << c.failure;
        // Any failure but a cancellation is reported as INTERNAL_ERROR.
        EXPECT_FALSE(uploadRecord(handleId, "\"errorCode\":\"INTERNAL_ERROR\"").empty()) << c.failure;
        // Refusals left in the queue would hit the next case, so they are drained here. The loop
        // ends because an exhausted queue yields an answer with error code 0.
        server_.script().clearActions();
        while (server_.script().nextChunkAnswer().errorCode != 0) {
        }
    }
}

TEST_F(FileUploadJobTest, aChunkIdMismatchIsRetried) {
    writeBinary(files_.at("data.bin"), randomBytes(200000));
    // The first answer accepts chunk 1 unchanged. The second one makes the server return id 3 for
    // chunk 2 without an error code, so only the comparison of the ids can reveal the problem.
    server_.script().pushChunkAnswer(testserver::ChunkAnswer{});
    server_.script().pushChunkAnswer(testserver::ChunkAnswer{0, 1, 0});
    auto job = makeJob(5, 65536);
    ASSERT_TRUE(job->addFile(files_.at("data.bin"), "data.bin", 0, -1));
    ASSERT_TRUE(job->start(false));
    ASSERT_EQ(finished_.wait(), std::optional<bool>(true));
    const auto transfer = server_.fileTransfers().transfer(5);
    EXPECT_TRUE(transfer->complete && transfer->totalDigestMatches);
    // 200000 random bytes need at least four chunks of 65536, and exactly one of them is sent
    // twice.
    EXPECT_EQ(transfer->chunkRequests, transfer->acceptedChunks + 1);
    EXPECT_NE(logText().find("Exception while sending chunk. handleId: 5, transferred: 65536, chunkId: 2, retries: 0 - "
                             "ChunkId mismatch received: 3, expected: 2"),
              std::string::npos);
}

// Drives the stream without a job around it, so that the pauses between the attempts can be
// recorded instead of waited for.
TEST_F(FileUploadJobTest, elevenTransportFailuresWaitTwentySecondsBeforeTheUploadFails) {
    files_.write("a.txt", "a");
    util::ZipStream zip(agent_.get());
    ASSERT_TRUE(zip.buffer().addSource(files_.at("a.txt"), "a.txt", 0, -1));
    // The zip has to know that no more sources will come, or it could not reach its end.
    zip.buffer().closeSources();
    ac::Dispatcher* dispatcher = agent_->getDispatcher();
    // Nothing listens on the discard port: every attempt fails in the transport.
    std::unique_ptr<ac::dispatcher::ISyncConnection> connection(
        dispatcher->createPinnedSyncConnection("http://127.0.0.1:9/communication"));
    ac::FileUploadStream stream(*agent_);
    std::vector<std::int64_t> sleeps;
    // Replaces the real pause, so the test learns the requested microseconds without spending
    // them.
    stream.setSleeperForTest([&](std::int64_t micros) { sleeps.push_back(micros); });
    stream.init(9, ac::Target::Server(0), CHUNK, connection.get());
    EXPECT_FALSE(stream.upload(zip, false));
    std::int64_t slept = 0;
    for (std::int64_t micros : sleeps) slept += micros;
    // Eleven attempts have ten gaps between them. Together the pauses come to at least 20000000
    // microseconds, which is 20 seconds.
    EXPECT_EQ(sleeps.size(), 10u);
    EXPECT_GE(slept, 20000000);
}

TEST_F(FileUploadJobTest, anIdleJobSendsKeepAlivesUntilItIsFinished) {
    auto job = makeJob(7, CHUNK);
    // The interval is replaced so that several keep-alives fall into the time this test waits.
    job->setKeepAliveIntervalForTest(100000);
    // The progress callback runs on the job's thread while the test reads the counter, hence the
    // atomic.
    std::atomic<int> progressCalls{0};
    job->setProgressCallback([&](std::int32_t kind, std::uint64_t transferred) {
        if (kind == 2 && transferred == 0) ++progressCalls;
    });
    // Starting with true keeps the job open for further files until finish() is called. With
    // false, as in the other tests, it ends by itself after the files added so far.
    ASSERT_TRUE(job->start(true));
    const auto keepAlives = [&] {
        int count = 0;
        for (const std::string& record : server_.records()) {
            // A keep-alive is recognised by its total chunk count of -1, as the total is not known
            // while the job is open. The bool adds 0 or 1 to the count.
            count += field(record, "contentType") == "FILE_UPLOAD" &&
                     record.find("\"totalChunkCount\":-1") != std::string::npos;
        }
        return count;
    };
    // The server may have a keep-alive before the job's thread has told the
    // callback of it: both are waited for.
    static_cast<void>(testsupport::eventually([&] { return keepAlives() >= 2 && progressCalls.load() >= 2; }));
    EXPECT_GE(keepAlives(), 2);
    EXPECT_GE(progressCalls.load(), 2);
    EXPECT_NE(logText().find("FileUploadJob: send upload alive handleId: 7, processing progress: -1"),
              std::string::npos);
    // Ends the idle state. A job that got no file at all still completes its transfer and reports
    // success.
    job->finish();
    ASSERT_EQ(finished_.wait(), std::optional<bool>(true));
    EXPECT_TRUE(server_.fileTransfers().transfer(7)->complete);
}

TEST_F(FileUploadJobTest, aCancelStopsBeforeTheNextChunkAndReportsCanceled) {
    writeBinary(files_.at("data.bin"), randomBytes(400000));
    auto job = makeJob(8, 65536);
    // The job owns the stream that keeps the callback, so the callback refers back to it through a
    // plain pointer.
    ac::FileUploadJob* raw = job.get();
    // The status is set from within the upload, at the first progress report. The job sees it
    // before sending another chunk, so one request is made although 400000 random bytes would need
    // seven chunks of 65536.
    job->getUploadStreamForTest().setProgressCallback(
        [raw] { raw->setStatus(PROTOCOLS__MESSAGES__FILEHANDLING__ERROR__CODE__CANCELED); });
    ASSERT_TRUE(job->addFile(files_.at("data.bin"), "data.bin", 0, -1));
    ASSERT_TRUE(job->start(false));
    ASSERT_EQ(finished_.wait(), std::optional<bool>(false));
    EXPECT_EQ(server_.fileTransfers().transfer(8)->chunkRequests, 1);
    EXPECT_FALSE(uploadRecord(8, "\"errorCode\":\"CANCELED\"").empty());
}

TEST_F(FileUploadJobTest, anUnknownCollectorFallsBackToAnOrdinaryConnection) {
    files_.write("a.txt", "a");
    // The agent knows no address for collector 31. The job logs that and uploads over an ordinary
    // connection instead of failing.
    auto job = makeJob(11, CHUNK, ac::Target::Collector(31));
    ASSERT_TRUE(job->addFile(files_.at("a.txt"), "a.txt", 0, -1));
    ASSERT_TRUE(job->start(false));
    ASSERT_EQ(finished_.wait(), std::optional<bool>(true));
    EXPECT_NE(logText().find("Could not find url for targetId: 31"), std::string::npos);
    EXPECT_TRUE(server_.fileTransfers().transfer(11)->complete);
}

}  // namespace
