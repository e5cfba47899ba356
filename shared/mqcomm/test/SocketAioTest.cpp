// What the writer relies on from glibc's asynchronous writes on a stream
// socket: a running write cannot be cancelled, a closed peer ends a write with
// EPIPE and no SIGPIPE reaches the process, and only shutdown (not close) ends
// a write that blocks.
#include <aio.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "mqcomm/QueueSupport.h"

namespace {

std::atomic<int> pipeSignals{0};

void countPipeSignal(int) { ++pipeSignals; }

struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends)); }
    ~SocketPair() {
        for (int end : ends) {
            if (end != -1) close(end);
        }
    }
};

struct aiocb writeBlock(int descriptor, std::vector<char>& bytes) {
    struct aiocb block = {};
    block.aio_fildes = descriptor;
    block.aio_buf = bytes.data();
    block.aio_nbytes = bytes.size();
    block.aio_sigevent.sigev_notify = SIGEV_NONE;
    return block;
}

TEST(SocketAioTest, RunningWriteIsNotCancelledCloseLeavesItShutdownEndsIt) {
    SocketPair pair;
    // Far more than the socket buffer, and nobody reads.
    std::vector<char> bytes(16 << 20, 'x');
    struct aiocb block = writeBlock(pair.ends[0], bytes);
    ASSERT_EQ(0, aio_write(&block));
    EXPECT_FALSE(mqcomm::waitForAioCompletion(&block, 200));
    EXPECT_EQ(AIO_NOTCANCELED, aio_cancel(pair.ends[0], &block));
    int keeper = dup(pair.ends[0]);
    close(pair.ends[0]);
    pair.ends[0] = -1;
    EXPECT_FALSE(mqcomm::waitForAioCompletion(&block, 300));
    EXPECT_EQ(EINPROGRESS, aio_error(&block));
    shutdown(keeper, SHUT_RDWR);
    EXPECT_TRUE(mqcomm::waitForAioCompletion(&block, 2000));
    int status = aio_error(&block);
    ssize_t written = aio_return(&block);
    EXPECT_TRUE(status == EPIPE || (status == 0 && written < static_cast<ssize_t>(bytes.size())))
        << status << " " << written;
    close(keeper);
}

TEST(SocketAioTest, ClosedPeerEndsWithEpipeWithoutSigpipe) {
    struct sigaction counting = {};
    counting.sa_handler = countPipeSignal;
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGPIPE, &counting, &previous));
    pipeSignals = 0;
    for (int round = 0; round < 20; ++round) {
        SocketPair pair;
        close(pair.ends[1]);
        pair.ends[1] = -1;
        std::vector<char> bytes(100, 'y');
        struct aiocb block = writeBlock(pair.ends[0], bytes);
        ASSERT_EQ(0, aio_write(&block));
        ASSERT_TRUE(mqcomm::waitForAioCompletion(&block, 2000));
        EXPECT_EQ(EPIPE, aio_error(&block));
        EXPECT_EQ(-1, aio_return(&block));
    }
    // A SIGPIPE goes to the thread that wrote, on its return from the write:
    // before the completion the loop saw.
    EXPECT_EQ(0, pipeSignals.load());
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
