/*
 * Prepares and checks what a Unix socket queue needs around its connection: path, address,
 * directory and peer ownership, error texts and asynchronous writes. The functions that fill an
 * address or look up an owner or a peer return false and leave the reason in errno. formatErrno
 * must therefore run before another call changes that value.
 */
#include "mqcomm/QueueSupport.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/stat.h>

#include "util/ConfigDirectory.h"

namespace mqcomm {

std::string getSocketPath(const std::string& queueName) {
    if (queueName == "discovery_entry_point") {
        return std::string(util::getAgentConfigDirectory()) + "/discovery_entry_point";
    }
    return queueName;
}

std::string formatErrorCode(int errorNumber) {
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    std::string result = "error code: " + std::to_string(errorNumber) + ", error message: ";
    if (text != nullptr) result += text;
    return result;
}

std::string formatErrno() { return formatErrorCode(errno); }

// Strictly less, so that one byte stays for the closing NUL.
bool fitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

bool makeSocketAddress(const std::string& path, struct sockaddr_un& address) {
    // The zero fill also ends the path, as the memcpy below copies no NUL.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (!fitsSocketAddress(path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool trustedSocketDirectoryOwner(const std::string& path, uid_t& owner) {
    std::string::size_type slash = path.rfind('/');
    // "q" gives ".", "/q" gives "/" and "/run/q" gives "/run".
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat status;
    // lstat does not follow a final symbolic link, so a directory reached through one fails the
    // S_ISDIR test.
    if (lstat(directory.c_str(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return false;
    }
    owner = status.st_uid;
    return true;
}

bool peerIsTrusted(int descriptor, uid_t owner, pid_t& pid) {
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    // Set before the user check, so the caller has the process id on EPERM too.
    pid = credentials.pid;
    if (credentials.uid != 0 && credentials.uid != owner) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool isBrokenConnection(int status) {
    return status == EPIPE || status == ECONNRESET || status == ENOTCONN || status == EBADF;
}

// The block only points at bytes, so block and bytes must both stay in place until the write has
// ended.
void prepareWriteBlock(struct aiocb& block, int descriptor, const uint8_t* bytes, uint64_t length) {
    std::memset(&block, 0, sizeof block);
    block.aio_fildes = descriptor;
    block.aio_lio_opcode = LIO_WRITE;
    block.aio_reqprio = 0;
    block.aio_buf = const_cast<uint8_t*>(bytes);
    block.aio_nbytes = length;
    block.aio_sigevent.sigev_notify = SIGEV_NONE;
    block.aio_offset = 0;
}

bool waitForAioCompletion(const struct aiocb* controlBlock, uint64_t timeoutMs) {
    const struct aiocb* list[1] = {controlBlock};
    timespec timeout;
    // 2500 ms becomes 2 s and 500000000 ns, which keeps tv_nsec below one second.
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    timeout.tv_nsec = static_cast<long>((timeoutMs % 1000) * 1000000);
    if (aio_suspend(list, 1, &timeout) != 0 && errno == EAGAIN) {
        return false;
    }
    // True does not mean that the write succeeded; aio_error tells that.
    return true;
}

}  // namespace mqcomm
