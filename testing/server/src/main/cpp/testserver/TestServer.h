// The project's stand-in for the monitoring server: a loopback HTTP/1.1 server
// that accepts POSTs of protocols.dispatching.EnvelopeContainer at
// "/communication", decodes every routing header and content with the
// official protobuf library, records each message as one JSON line and answers
// from its Script. Runs in-process for tests and inside kestrova-test-server.
// Owned by its creator; start/stop from one thread, the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testserver/Connection.h"
#include "testserver/FileTransfers.h"
#include "testserver/Script.h"
#include "util/StdMutex.h"

namespace protocols {
namespace dispatching {
class Message;
}  // namespace dispatching
}  // namespace protocols

namespace testserver {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // Receives every recorded JSON line as it is recorded (the program prints them).
    std::function<void(const std::string&)> recordSink;
    // Called once the records of one post are all recorded: a sink that
    // buffers them flushes here, not per line.
    std::function<void()> recordFlush;
    // Receives the server's own log lines.
    std::function<void(const std::string&)> logSink;
    std::size_t maxBodyBytes = 64u << 20;
    // The status of the answer to a HEAD probe.
    int headStatus = 200;
    // With a 3xx head status: the Location header of that answer.
    std::string headLocation;
    // Completed file transfers are written here as "upload-<handle id>" (empty: kept in memory only).
    std::string uploadDirectory;
};

class TestServer {
public:
    using Options = ServerOptions;
    // Wraps an accepted socket; room for a TLS connection.
    using ConnectionFactory = std::function<std::unique_ptr<Connection>(int fd)>;

    explicit TestServer(Options options = Options());
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds, listens and starts accepting. Throws std::runtime_error.
    void start();
    // Stops accepting, ends stalls and connections, joins every thread.
    void stop();

    std::uint16_t port() const { return boundPort_; }
    // "http://127.0.0.1:<port>"; the agent appends "/communication".
    std::string url() const;
    Script& script() { return answers_; }
    // The file transfers the agent pushed in chunks, by handle id.
    const FileTransfers& fileTransfers() const { return fileTransfers_; }
    void setConnectionFactory(ConnectionFactory factory);

    // The recorded JSON lines, one per received message, in order.
    std::vector<std::string> records() const;
    // Waits until at least `count` lines are recorded.
    [[nodiscard]] bool waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t postCount() const { return posts_.load(); }
    void clearRecords();

    // The head of one received HTTP request, as the client sent it.
    struct HttpRequest {
        std::string method;
        std::string path;
        std::string version;
        // Header lines in arrival order, "Name: value" as received.
        std::vector<std::string> headers;
        // The value of the first header of that name (case-insensitive), or "".
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };
    std::vector<HttpRequest> httpRequests() const;

    // The answer to one POST body: HTTP status and body. Public for tests of
    // the decoding without sockets.
    struct Reply {
        int status = 200;
        std::string body;
        bool stall = false;
        std::string location;
    };
    Reply handlePost(const std::string& body);

private:
    // The JSON line recorded for one message of a post; any thread.
    std::string recordLine(const std::string& tenant, const protocols::dispatching::Message& message, std::size_t post);
    struct Worker {
        std::thread thread;
        std::unique_ptr<Connection> connection;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Worker* worker);
    [[nodiscard]] bool waitReadable(int fd);
    void log(const std::string& line);
    void record(const std::string& line);
    void reapWorkers(bool all);
    bool sleepUnlessStopped(std::chrono::milliseconds duration);

    Options options_;
    Script answers_;
    FileTransfers fileTransfers_;
    ConnectionFactory connectionFactory_;
    int listenSocket_ = -1;
    std::uint16_t boundPort_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    util::StdMutex workersMutex_;
    std::list<std::unique_ptr<Worker>> workers_;

    mutable util::StdMutex recordsMutex_;
    mutable std::condition_variable_any recordsChanged_;
    std::vector<std::string> lines_;
    std::vector<HttpRequest> heads_;
    std::atomic<std::size_t> posts_{0};
    std::atomic<std::uint32_t> serverMessageId_{1};

    util::StdMutex stopMutex_;
    // A post's messages are decoded on several threads, each of which may log.
    util::StdMutex logMutex_;
    std::condition_variable_any stopped_;
};

}  // namespace testserver
