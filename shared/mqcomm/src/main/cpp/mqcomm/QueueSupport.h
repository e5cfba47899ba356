// Small routines that every socket queue shares: the socket path of a queue
// name, the texts of error numbers, and the bounded wait for an asynchronous
// write. Stateless; any thread.
#pragma once

#include <aio.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

namespace mqcomm {

// The queue name itself, except "discovery_entry_point", which stands for the
// file of that name in the host-agent configuration directory.
std::string getSocketPath(const std::string& queueName);

// "error code: <n>, error message: <strerror text>".
std::string formatErrorCode(int errorNumber);
// formatErrorCode of the calling thread's errno.
std::string formatErrno();

// The path of a Unix socket fits the address (at most 107 bytes): a longer
// one is refused rather than cut.
bool fitsSocketAddress(const std::string& path);

// Fills a Unix socket address; false (errno ENAMETOOLONG) when the path does
// not fit.
[[nodiscard]] bool makeSocketAddress(const std::string& path, struct sockaddr_un& address);

// The owner of the directory that holds path; false (errno set) when the
// directory is missing or others than its owner may write into it, so that
// nobody else could have placed or replaced the socket there.
[[nodiscard]] bool trustedSocketDirectoryOwner(const std::string& path, uid_t& owner);

// Whether the peer of a connected Unix socket runs as root or as the given
// owner; pid receives its process id. False (errno EPERM or the failure)
// otherwise.
[[nodiscard]] bool peerIsTrusted(int descriptor, uid_t owner, pid_t& pid);

// A status that says the peer has gone: EPIPE, ECONNRESET, ENOTCONN, EBADF.
bool isBrokenConnection(int status);

// Clears the control block and fills it for one write of length bytes to
// descriptor, completion found by polling (no notification).
void prepareWriteBlock(struct aiocb& block, int descriptor, const uint8_t* bytes, uint64_t length);

// Waits up to timeoutMs for the write of one control block: false only when
// the time ran out (EAGAIN); an interrupted or failed wait counts as done.
[[nodiscard]] bool waitForAioCompletion(const struct aiocb* controlBlock, uint64_t timeoutMs);

}  // namespace mqcomm
