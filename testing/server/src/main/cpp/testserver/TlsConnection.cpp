/*
 * Runs the server side of TLS with OpenSSL over a socket that is already accepted. A TlsContext
 * loads the certificate chain and key once, and connections share ownership of it. The handshake
 * runs inside the TlsConnection constructor, so an object that exists can read and write at once.
 */
#include "testserver/TlsConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace testserver {

namespace {
// Takes the oldest entry off this thread's OpenSSL error queue, so a second call reports the next
// one.
std::string lastError() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

// OpenSSL writes with plain write(): a client that hung up (after refusing our
// certificate, say) would kill the whole test process with SIGPIPE. The signal is
// blocked for this thread while OpenSSL runs and a pending one is taken away.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Pending standard signals do not queue up, so a SIGPIPE that was already waiting must be
        // left for its owner.
        hadPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_) return;
        const int savedErrno = errno;
        if (!hadPending_) {
            const timespec none{0, 0};
            // The zero timeout only polls: with nothing pending the call fails and sets errno,
            // hence the saved copy. This must come before the mask is restored, or the signal
            // would be delivered then.
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = savedErrno;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool hadPending_ = false;
    bool blocked_ = false;
};
}  // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile)
    : context_(SSL_CTX_new(TLS_server_method())) {
    if (context_ == nullptr) {
        throw std::runtime_error("SSL_CTX_new: " + lastError());
    }
    if (SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed by hand.
        const std::string error = lastError();
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot load the server certificate: " + error);
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

TlsConnection::TlsConnection(std::shared_ptr<TlsContext> context, int fd) : context_(std::move(context)), socket_(fd) {
    // A client that never completes the handshake does not hold the acceptor.
    timeval limit{3, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ssl_ = SSL_new(context_->get());
    bool accepted = false;
    if (ssl_ != nullptr && SSL_set_fd(ssl_, socket_) == 1) {
        SigpipeBlock noSigpipe;
        accepted = SSL_accept(ssl_) == 1;
    }
    if (!accepted) {
        const std::string error = lastError();
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
        // The caller still owns the descriptor when construction fails.
        throw std::runtime_error("TLS handshake failed: " + error);
    }
    timeval none{0, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

TlsConnection::~TlsConnection() {
    SigpipeBlock noSigpipe;
    // SSL_set_fd leaves the descriptor open on SSL_free, so it is closed separately.
    SSL_free(ssl_);
    ::close(socket_);
}

ssize_t TlsConnection::read(void* buffer, std::size_t size) {
    SigpipeBlock noSigpipe;  // reading may answer the peer
    const int got = SSL_read(ssl_, buffer, static_cast<int>(size));
    // 0 means the peer ended the TLS session properly; other failures give -1.
    return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
}

// On false, part of the data may already be sent. A size of 0 succeeds without writing.
bool TlsConnection::writeAll(const void* data, std::size_t size) {
    SigpipeBlock noSigpipe;
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const int written = SSL_write(ssl_, at, static_cast<int>(size));
        if (written <= 0) {
            return false;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Decrypted bytes held by OpenSSL do not make the socket readable: after reading 40 bytes of a
// 100-byte record, 60 wait here unseen by poll.
bool TlsConnection::pending() const { return SSL_pending(ssl_) > 0; }

// Ends both directions without a TLS close message; the descriptor stays open until destruction.
void TlsConnection::shutdown() { ::shutdown(socket_, SHUT_RDWR); }

}  // namespace testserver
