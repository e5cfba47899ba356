// Small routines that every socket queue shares: the socket path of a queue
// name, the texts of error numbers, and the bounded wait for an asynchronous
// write. Stateless; any thread.
#pragma once

#include <aio.h>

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

// Waits up to timeoutMs for the write of one control block: false only when
// the time ran out (EAGAIN); an interrupted or failed wait counts as done.
[[nodiscard]] bool waitForAioCompletion(const struct aiocb* controlBlock, uint64_t timeoutMs);

}  // namespace mqcomm
