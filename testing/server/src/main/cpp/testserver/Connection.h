// One accepted client connection of the test server. The plain form reads and
// writes the socket; a TLS form can wrap the same descriptor later. Owned and
// used by one connection thread; shutdown() may come from the stopping thread.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace testserver {

class Connection {
public:
    virtual ~Connection() = default;
    // Bytes read, 0 at end of stream, -1 on error. Requires: poll said readable.
    virtual ssize_t read(void* buffer, std::size_t size) = 0;
    [[nodiscard]] virtual bool writeAll(const void* data, std::size_t size) = 0;
    virtual int fd() const = 0;
    // True when bytes are buffered above the socket (TLS), so a reader need not poll.
    virtual bool pending() const { return false; }
    // Wakes a blocked reader or writer for good.
    virtual void shutdown() = 0;
};

class PlainConnection : public Connection {
public:
    explicit PlainConnection(int fd) : socket_(fd) {}
    ~PlainConnection() override;
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    ssize_t read(void* buffer, std::size_t size) override;
    [[nodiscard]] bool writeAll(const void* data, std::size_t size) override;
    int fd() const override { return socket_; }
    void shutdown() override;

private:
    int socket_;
};

}  // namespace testserver
