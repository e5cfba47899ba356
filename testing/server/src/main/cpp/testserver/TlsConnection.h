// TLS for the test server: a server context from a certificate and key file
// (made by the tests with openssl), and the connection that wraps an accepted
// socket in it. A context is shared by the connection threads; a connection
// belongs to one thread, shutdown() may come from the stopping thread.
#pragma once

#include <memory>
#include <string>

#include "testserver/Connection.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace testserver {

class TlsContext {
public:
    // Throws std::runtime_error when the files do not load.
    TlsContext(const std::string& certificateFile, const std::string& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    SSL_CTX* get() const { return context_; }

private:
    SSL_CTX* context_;
};

class TlsConnection : public Connection {
public:
    // Runs the handshake (at most a few seconds); throws std::runtime_error
    // when it fails. Takes the descriptor.
    TlsConnection(std::shared_ptr<TlsContext> context, int fd);
    ~TlsConnection() override;

    ssize_t read(void* buffer, std::size_t size) override;
    [[nodiscard]] bool writeAll(const void* data, std::size_t size) override;
    int fd() const override { return socket_; }
    bool pending() const override;
    void shutdown() override;

private:
    std::shared_ptr<TlsContext> context_;
    int socket_;
    SSL* ssl_ = nullptr;
};

}  // namespace testserver
