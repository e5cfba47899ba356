/*
 * Runs an HTTP server on an IPv4 socket that takes the agent's posts, writes each protobuf message
 * down as a JSON line and answers as the script says. start() binds the socket and launches
 * acceptLoop(), which gives every accepted connection a Worker with a thread of its own running
 * serve(). serve() parses requests from a byte buffer and passes each accepted body to
 * handlePost(), which takes the next scripted action, records the messages and builds the answer
 * container. stop() sets stopping_, wakes the waiting threads, then joins the acceptor before the
 * workers. Records and request heads share one mutex, while log calls, the worker list and the
 * stop signal have their own.
 */
#include "testserver/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/wrappers.pb.h>

#include "protocols/dispatching.pb.h"
#include "testserver/MessageCatalog.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace testserver {

namespace gp = google::protobuf;
namespace pd = protocols::dispatching;

namespace {

// Compared with the buffer only while the blank line that ends the header is still missing, so
// body bytes do not count against it.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
// Waits are cut into slices of this length, so a blocked thread notices stopping_ within about 100
// ms. The accept loop also clears finished workers when a slice passes without a new connection.
constexpr int POLL_MILLIS = 100;
// The longest wait for more bytes in one fill; it starts anew with each one, so it limits silence
// and not the whole request.
constexpr std::chrono::seconds IDLE_TIMEOUT(60);

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for bytes from 0x80.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // "\r" is stripped only at the end. For a lone "\r" first is 0 and last is npos, so the length
    // last - first + 1 wraps to 0 and the result is empty.
    const std::size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

const char* reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            // Any other scripted status still needs some phrase in the status line; the number is
            // what counts.
            return "Status";
    }
}

gp::util::JsonPrintOptions jsonOptions() {
    gp::util::JsonPrintOptions options;
    // Keeps the schema's own field names in the records; the printer would otherwise turn them
    // into lowerCamelCase.
    options.preserve_proto_field_names = true;
    return options;
}

std::string jsonString(const std::string& text) {
    // Printing a Value that holds a string leaves the quotes and escapes to the library. The text
    // must be valid UTF-8, which is why recordLine() escapes the tenant first.
    gp::Value value;
    value.set_string_value(text);
    std::string out;
    (void)gp::util::MessageToJsonString(value, &out);
    return out;
}

// The CONTENT_TYPE number the client sent: the official parser keeps a number
// the enumeration does not know among the unknown fields.
int sentContentType(const pd::Message& message) {
    if (message.has_contenttype()) {
        return message.contenttype();
    }
    const gp::UnknownFieldSet& unknown = message.GetReflection()->GetUnknownFields(message);
    for (int i = 0; i < unknown.field_count(); ++i) {
        if (unknown.field(i).number() == pd::Message::kContentTypeFieldNumber &&
            unknown.field(i).type() == gp::UnknownField::TYPE_VARINT) {
            return static_cast<int>(unknown.field(i).varint());
        }
    }
    // Neither a known nor an unknown number was sent, so this yields the field's default.
    return message.contenttype();
}

// Whether the official library kept fields it does not know anywhere in the
// message (the attachments of sub-path nodes): the record then carries the
// raw content as well, for a decoder that knows them.
bool hasUnknownFields(const gp::Message& message) {
    const gp::Reflection* reflection = message.GetReflection();
    // Checks this level first, then descends only into message fields that are set, and stops at
    // the first hit.
    if (reflection->GetUnknownFields(message).field_count() > 0) return true;
    std::vector<const gp::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const gp::FieldDescriptor* field : fields) {
        if (field->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (!field->is_repeated()) {
            if (hasUnknownFields(reflection->GetMessage(message, field))) return true;
            continue;
        }
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
            if (hasUnknownFields(reflection->GetRepeatedMessage(message, field, i))) return true;
        }
    }
    return false;
}

// The bytes as a JSON string in base64.
std::string jsonBytes(const std::string& bytes) {
    gp::BytesValue value;
    value.set_value(bytes);
    std::string out;
    (void)gp::util::MessageToJsonString(value, &out);
    return out;
}

// A string with its invalid UTF-8 bytes written as \xNN, so the record keeps them.
std::string escapeInvalidUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xc3 >> 5 is 6, so 2 bytes; 0xe2 >> 4 is 14, so
        // 3; 0xf0 >> 3 is 30, so 4. A stray continuation byte such as 0x80 matches none and gets
        // 0, which means invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        }
        if (valid && length > 1) {
            const std::string sequence = text.substr(i, length);
            // The bit patterns alone let overlong forms such as c0 80 through; the library's check
            // rejects them.
            valid = gp::internal::IsStructurallyValidUTF8(sequence.data(), static_cast<int>(sequence.size()));
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only the one bad byte is escaped and scanning goes on with the next, so the valid
            // text after it survives. The bytes 61 ff 62 become the six characters a\xffb. An
            // escape takes four characters and a terminator, which fits the array.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

// Escapes the invalid UTF-8 of every string field, recursively, before the
// message is printed as JSON (the printer would drop those bytes).
void escapeStrings(gp::Message* message) {
    const gp::Reflection* reflection = message->GetReflection();
    std::vector<const gp::FieldDescriptor*> fields;
    // ListFields returns only fields that are set, so the Mutable calls below never create a
    // submessage that was not sent.
    reflection->ListFields(*message, &fields);
    for (const gp::FieldDescriptor* field : fields) {
        if (field->type() == gp::FieldDescriptor::TYPE_STRING) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
                    const std::string value = reflection->GetRepeatedString(*message, field, i);
                    // Valid strings are left untouched, so the rewriting costs nothing in the
                    // usual case.
                    if (!gp::internal::IsStructurallyValidUTF8(value.data(), static_cast<int>(value.size()))) {
                        reflection->SetRepeatedString(message, field, i, escapeInvalidUtf8(value));
                    }
                }
            } else {
                const std::string value = reflection->GetString(*message, field);
                if (!gp::internal::IsStructurallyValidUTF8(value.data(), static_cast<int>(value.size()))) {
                    reflection->SetString(message, field, escapeInvalidUtf8(value));
                }
            }
        } else if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
                    escapeStrings(reflection->MutableRepeatedMessage(message, field, i));
                }
            } else {
                escapeStrings(reflection->MutableMessage(message, field));
            }
        }
    }
}

// libprotobuf's own complaints go to the server's log, never into the records.
util::StdMutex protobufLogMutex;
// Shared by the whole process, as libprotobuf has a single log handler: with several servers, the
// one started last receives the lines.
std::function<void(const std::string&)> protobufLogSink;

void protobufLogHandler(gp::LogLevel, const char* file, int line, const std::string& message) {
    // The library may call this from any thread that parses or prints, and start() may be
    // replacing the sink at that moment.
    util::LockGuard guard(protobufLogMutex);
    if (protobufLogSink) {
        protobufLogSink("libprotobuf " + std::string(file) + ":" + std::to_string(line) + ": " + message);
    }
}

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A configuration request lists the browser-agent versions the agent holds; a
// server that has nothing new confirms them (each version without data), as
// the agent keeps only the versions a response lists.
void confirmHeldVersions(const std::string& requestContent, gp::Message* response) {
    const gp::FieldDescriptor* confirmed = response->GetDescriptor()->FindFieldByName("jsAgentMultiBinaries");
    // Response types without this field are left alone, which lets defaultResponse() call this for
    // every content type.
    if (confirmed == nullptr || confirmed->message_type() == nullptr) return;
    const MessageCatalog& catalog = MessageCatalog::instance();
    std::unique_ptr<gp::Message> request =
        catalog.newMessage(catalog.findMessage("protocols.messages.configuration.ConfigurationRequest"));
    // Partial parsing accepts a request with missing required fields, as only the version list
    // matters here. A request that cannot be parsed at all confirms nothing.
    if (request == nullptr || !request->ParsePartialFromString(requestContent)) return;
    const gp::FieldDescriptor* held = request->GetDescriptor()->FindFieldByName("jsAgentMultiBinaryVersions");
    const gp::FieldDescriptor* version = confirmed->message_type()->FindFieldByName("version");
    if (held == nullptr || version == nullptr) return;
    const gp::Reflection* requestReflection = request->GetReflection();
    // Adds one entry per held version with only the version set: a request that lists 5 and 7 gets
    // two entries, 5 and 7.
    for (int i = 0; i < requestReflection->FieldSize(*request, held); ++i) {
        gp::Message* binary = response->GetReflection()->AddMessage(response, confirmed);
        binary->GetReflection()->SetInt64(binary, version, requestReflection->GetRepeatedInt64(*request, held, i));
    }
}

// The content the server answers a request with when the script has none: an
// empty message of the response type, with the cluster time filled in where
// the agent needs it (and the held browser-agent versions confirmed).
std::string defaultResponse(int contentType, const std::string& requestContent) {
    const MessageCatalog& catalog = MessageCatalog::instance();
    std::unique_ptr<gp::Message> message = catalog.newMessage(catalog.responseType(contentType));
    if (message == nullptr) {
        return std::string();
    }
    const gp::Reflection* reflection = message->GetReflection();
    const gp::Descriptor* type = message->GetDescriptor();
    // Finds the field by name, so one lambda serves both the response itself and a nested cluster
    // time response. Types without an int64 clusterTime are left unchanged.
    auto setClusterTime = [](gp::Message* target) {
        const gp::FieldDescriptor* field = target->GetDescriptor()->FindFieldByName("clusterTime");
        if (field != nullptr && field->cpp_type() == gp::FieldDescriptor::CPPTYPE_INT64) {
            target->GetReflection()->SetInt64(target, field, nowMillis());
        }
    };
    setClusterTime(message.get());
    confirmHeldVersions(requestContent, message.get());
    if (const gp::FieldDescriptor* nested = type->FindFieldByName("clusterTimeResponse")) {
        // MutableMessage creates the nested message, so it is present in the answer even though
        // nothing else sets it.
        setClusterTime(reflection->MutableMessage(message.get(), nested));
    }
    // A type with required fields that were not filled in above cannot be serialized whole, so the
    // request then gets empty content.
    return message->IsInitialized() ? message->SerializeAsString() : std::string();
}

}  // namespace

TestServer::TestServer(Options options)
    : options_(std::move(options)),
      connectionFactory_([](int fd) { return std::unique_ptr<Connection>(new PlainConnection(fd)); }) {
    fileTransfers_.setDirectory(options_.uploadDirectory);
}

TestServer::~TestServer() { stop(); }

// acceptLoop() reads the factory without a lock, so it has to be set before start().
void TestServer::setConnectionFactory(ConnectionFactory factory) { connectionFactory_ = std::move(factory); }

// The port is known only once start() has bound the socket.
std::string TestServer::url() const { return "http://" + options_.host + ":" + std::to_string(boundPort_); }

void TestServer::start() {
    if (listenSocket_ >= 0) {
        throw std::runtime_error("test server already started");
    }
    // Builds the catalog now, before any connection thread needs it, so that the first post does
    // not pay for it.
    MessageCatalog::instance();
    {
        util::LockGuard guard(protobufLogMutex);
        protobufLogSink = options_.logSink;
    }
    gp::SetLogHandler(&protobufLogHandler);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // Lets a restarted server bind the same port while connections of the previous run are still
    // in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        // Saved before close(), which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + options_.host + ": " + error);
    }
    // With port 0 in the options the kernel picks a free port; reading the address back gives
    // url() the real one.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort_ = ntohs(address.sin_port);
    // Set only after listen() has succeeded, so a start() that throws does not count as started.
    // stopping_ has to be cleared before the thread starts, or acceptLoop() would end at once.
    listenSocket_ = fd;
    stopping_ = false;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void TestServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (listenSocket_ < 0) {
        return;
    }
    {
        // Holding stopMutex_ while the flag changes closes the gap between a waiter's check of
        // stopping_ and its sleep; otherwise the notification could be missed.
        util::LockGuard guard(stopMutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listenSocket_, SHUT_RDWR);
    if (acceptor_.joinable()) {
        // The acceptor goes first, so no new worker can join the list while the connections below
        // are shut down.
        acceptor_.join();
    }
    {
        util::LockGuard guard(workersMutex_);
        for (auto& worker : workers_) {
            // Shutting the connections down ends reads and writes that are in progress, so the
            // joins that follow do not hang on a silent client.
            worker->connection->shutdown();
        }
    }
    // Called after the block above has released workersMutex_, because reapWorkers() locks it
    // again.
    reapWorkers(true);
    ::close(listenSocket_);
    listenSocket_ = -1;
}

void TestServer::reapWorkers(bool all) {
    // Workers are moved out under the lock and joined after it is released, so a slow thread does
    // not keep the list locked.
    std::list<std::unique_ptr<Worker>> finished;
    {
        util::LockGuard guard(workersMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // done is the last thing a connection thread sets, so joining such a worker returns
            // almost at once. With all set, the join waits for threads that are still running.
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& worker : finished) {
        worker->thread.join();
    }
}

void TestServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listenSocket_, POLLIN, 0};
        // Covers both a timeout and a poll error; either way finished workers are cleared and
        // stopping_ is checked again.
        if (::poll(&waiting, 1, POLL_MILLIS) <= 0) {
            reapWorkers(false);
            continue;
        }
        const int fd = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        auto worker = std::make_unique<Worker>();
        // When the factory throws, no Connection has been handed back, so the descriptor is closed
        // here and the loop goes on with other clients.
        try {
            worker->connection = connectionFactory_(fd);
        } catch (const std::exception& error) {
            log(std::string("connection refused: ") + error.what());
            ::close(fd);
            continue;
        }
        // The list owns the Worker and the thread uses the raw pointer. It stays valid because
        // reapWorkers() joins the thread before the Worker is destroyed.
        Worker* raw = worker.get();
        util::LockGuard guard(workersMutex_);
        workers_.push_back(std::move(worker));
        raw->thread = std::thread([this, raw] {
            // An exception that left the thread function would end the whole process, so it is
            // logged and only this connection ends. done is set after the handler in both cases.
            try {
                serve(raw);
            } catch (const std::exception& error) {
                log(std::string("connection failed: ") + error.what());
            }
            raw->done = true;
        });
    }
}

bool TestServer::waitReadable(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + IDLE_TIMEOUT;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, POLL_MILLIS);
        if (ready > 0) {
            return true;
        }
        // A signal that interrupts poll() is no reason to give up the connection; other errors
        // are.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

bool TestServer::sleepUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock<util::StdMutex> lock(stopMutex_);
    // wait_for returns the predicate's value, so this is true when the whole delay has passed and
    // false when the server is stopping.
    return !stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// HTTP/1.1 with keep-alive: Content-Length bodies, "Expect: 100-continue",
// HEAD probes answered with the configured status (200), POST to a path ending in "/communication".
void TestServer::serve(Worker* worker) {
    Connection& connection = *worker->connection;
    // Lives as long as the connection: bytes that arrive beyond one request stay here and begin
    // the next one.
    std::string buffer;
    char chunk[16384];
    auto fill = [&]() {
        // Polling is skipped when the connection reports pending bytes; otherwise fill() waits
        // until the socket is readable, the server stops or the idle limit passes.
        if (!connection.pending() && !waitReadable(connection.fd())) {
            return false;
        }
        const ssize_t got = connection.read(chunk, sizeof chunk);
        // 0 means that the client closed its side and a negative value is an error; both end the
        // connection without an answer.
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    };
    auto respond = [&](int status, const std::string& body, bool keepAlive, bool headOnly,
                       const std::string& location = std::string()) {
        std::string head =
            "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
            (location.empty() ? std::string() : "\r\nLocation: " + location) +
            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
        // An answer to HEAD must not carry a body, only the header that describes one.
        if (!headOnly) {
            head += body;
        }
        return connection.writeAll(head.data(), head.size());
    };

    while (!stopping_) {
        std::size_t headerEnd;
        // Runs again after each fill(), since the blank line can arrive split over several reads.
        // It is skipped when the buffer already holds a complete header.
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > MAX_HEADER_BYTES) {
                log("request header too large");
                respond(400, std::string(), false, false);
                return;
            }
            if (!fill()) {
                return;
            }
        }
        const std::string head = buffer.substr(0, headerEnd);
        buffer.erase(0, headerEnd + 4);

        // npos when the request has no header lines; substr() then takes the whole head, and the
        // header scan further down starts at its end.
        const std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const std::size_t firstSpace = requestLine.find(' ');
        const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
            log("malformed request line");
            respond(400, std::string(), false, false);
            return;
        }
        const std::string method = requestLine.substr(0, firstSpace);
        std::string path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // Drops the query, so "/x/communication?id=1" is matched as "/x/communication". Without a
        // '?' find() gives npos and the path stays whole.
        path = path.substr(0, path.find('?'));
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.version = requestLine.substr(secondSpace + 1);

        std::size_t contentLength = 0;
        bool hasLength = false;
        bool chunked = false;
        bool expectContinue = false;
        // HTTP/1.0 closes after the answer unless the client asks to keep alive.
        bool keepAlive = request.version != "HTTP/1.0";
        std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            std::size_t end = head.find("\r\n", at);
            if (end == std::string::npos) {
                end = head.size();
            }
            const std::string line = head.substr(at, end - at);
            // After the last line this points past the end of head, which ends the loop.
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            // Keeps the line as received; HttpRequest::header() and hasHeader() trim and ignore
            // case when they search.
            request.headers.push_back(line);
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string value = trim(line.substr(colon + 1));
            if (name == "content-length") {
                char* parsedEnd = nullptr;
                const unsigned long long parsed = std::strtoull(value.c_str(), &parsedEnd, 10);
                // strtoull would accept a sign or leading blanks, so the first character must be a
                // digit, and parsing must reach the end: "-1", "12x" and an empty value all get
                // 400.
                if (value.empty() || *parsedEnd != '\0' || !std::isdigit(static_cast<unsigned char>(value[0]))) {
                    log("malformed request body length: " + value);
                    respond(400, std::string(), false, false);
                    return;
                }
                // Refused before any of the body is awaited. A number too large for the type makes
                // strtoull return its maximum, which exceeds any smaller limit.
                if (parsed > options_.maxBodyBytes) {
                    log("request body length refused: " + value);
                    respond(413, std::string(), false, false);
                    return;
                }
                contentLength = static_cast<std::size_t>(parsed);
                hasLength = true;
            } else if (name == "transfer-encoding") {
                chunked = lower(value).find("chunked") != std::string::npos;
            } else if (name == "expect") {
                expectContinue = lower(value) == "100-continue";
            } else if (name == "connection") {
                // HTTP/1.1 stays open unless the value is "close"; HTTP/1.0 stays open only for
                // "keep-alive". Without this header the default set above applies.
                keepAlive = lower(value) == "keep-alive" || (request.version != "HTTP/1.0" && lower(value) != "close");
            }
        }
        {
            // Stored before the checks below, so httpRequests() also shows requests that are then
            // answered with 501, 411, 404 or 405.
            util::LockGuard guard(recordsMutex_);
            heads_.push_back(request);
        }
        if (chunked) {
            log("chunked request bodies are not supported");
            // The end of a chunked body is not looked for, so the next request could not be
            // located; the connection closes after this answer.
            respond(501, std::string(), false, false);
            return;
        }
        // Answered for every path and before any body is read, so a HEAD probe takes no scripted
        // action.
        if (method == "HEAD") {
            if (!respond(options_.headStatus, std::string(), keepAlive, true, options_.headLocation) || !keepAlive) {
                return;
            }
            continue;
        }
        // Without a length the end of the body is unknown, so this answer closes the connection
        // too.
        if (method == "POST" && !hasLength) {
            respond(411, std::string(), false, false);
            return;
        }
        // The client holds its body back until told to proceed. If the whole body has already
        // arrived, the interim answer is left out.
        if (expectContinue && contentLength > buffer.size()) {
            const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!connection.writeAll(proceed.data(), proceed.size())) {
                return;
            }
        }
        while (buffer.size() < contentLength) {
            if (!fill()) {
                return;
            }
        }
        const std::string body = buffer.substr(0, contentLength);
        // Removes exactly this body. The refusals below can keep the connection open because the
        // buffer now starts at the next request.
        buffer.erase(0, contentLength);

        const std::string suffix = "/communication";
        // The size check comes first, as path.size() - suffix.size() would wrap around for a
        // shorter path.
        const bool communication =
            path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!communication) {
            if (!respond(404, std::string(), keepAlive, false) || !keepAlive) {
                return;
            }
            continue;
        }
        if (method != "POST") {
            if (!respond(405, std::string(), keepAlive, false) || !keepAlive) {
                return;
            }
            continue;
        }
        const Reply reply = handlePost(body);
        if (reply.stall) {
            // Keeps the connection open and silent until stop(), then returns without an answer;
            // the client sees a server that never replies.
            std::unique_lock<util::StdMutex> lock(stopMutex_);
            stopped_.wait(lock, [this] { return stopping_.load(); });
            return;
        }
        if (!respond(reply.status, reply.body, keepAlive, false, reply.location) || !keepAlive) {
            return;
        }
    }
}

// The JSON line recorded for one message of a post.
std::string TestServer::recordLine(const std::string& tenant, const pd::Message& message, std::size_t post) {
    // handlePost() runs this on several threads at once. It reads only its arguments and the
    // read-only catalog, and log() does its own locking.
    const MessageCatalog& catalog = MessageCatalog::instance();
    // A copy, so the packed content can be blanked for printing while the original message stays
    // intact for the answer.
    pd::Message header = message;
    const int contentType = sentContentType(message);
    std::string line = "{\"tenantUUID\":" + jsonString(escapeInvalidUtf8(tenant)) +
                       ",\"contentType\":" + jsonString(catalog.contentTypeName(contentType));
    const gp::Descriptor* type = catalog.agentMessageType(contentType, message.meptype());
    std::unique_ptr<gp::Message> content = catalog.newMessage(type);
    bool parsed = content != nullptr && content->ParseFromString(message.messagecontent());
    if (content != nullptr && !(parsed && content->IsInitialized())) {
        // Another type of the content type may fit (a response sent as an event).
        for (const gp::Descriptor* other : catalog.messageTypes(contentType)) {
            std::unique_ptr<gp::Message> candidate = catalog.newMessage(other);
            // The first other type that parses completely wins, in schema order. When none fits,
            // the first choice stays, and its parse result decides what is recorded.
            if (other != type && candidate->ParseFromString(message.messagecontent()) && candidate->IsInitialized()) {
                type = other;
                content = std::move(candidate);
                parsed = true;
                break;
            }
        }
    }
    std::string contentJson;
    std::string rawContent;
    // The comma expression runs escapeStrings() between parsing and printing, and only when
    // parsing succeeded, without changing the condition's outcome.
    if (parsed && (escapeStrings(content.get()), true) &&
        gp::util::MessageToJsonString(*content, &contentJson, jsonOptions()).ok()) {
        if (hasUnknownFields(*content)) rawContent = message.messagecontent();
        header.set_messagecontent(std::string());  // shown decoded below; required, so kept empty
    } else {
        // Printing can fail after writing part of the text. An empty string makes the line leave
        // out messageType and content, and the header then still holds the packed content.
        contentJson.clear();
        log("message content of " + catalog.contentTypeName(message.contenttype()) + " not decoded");
    }
    std::string headerJson;
    (void)gp::util::MessageToJsonString(header, &headerJson, jsonOptions());
    line += ",\"header\":" + headerJson;
    if (!contentJson.empty()) {
        line += ",\"messageType\":" + jsonString(type->full_name()) + ",\"content\":" + contentJson;
    }
    if (!rawContent.empty()) line += ",\"contentBytes\":" + jsonBytes(rawContent);
    line += ",\"post\":" + std::to_string(post) + "}";
    return line;
}

TestServer::Reply TestServer::handlePost(const std::string& body) {
    // One number for the whole post: it goes into every record line and is later compared with
    // fromPost of the queued server requests.
    const std::size_t post = ++posts_;
    // Taken before the body is parsed, so a post with an unreadable body uses up an action as
    // well.
    const Action action = answers_.nextAction();
    Reply reply;
    reply.location = action.location;
    if (action.stall) {
        // serve() then waits for stop(). The body is neither decoded nor recorded.
        reply.stall = true;
        return reply;
    }
    if (action.delayMillis > 0 && !sleepUnlessStopped(std::chrono::milliseconds(action.delayMillis))) {
        // The delay was cut short by stop(). Reported as a stall, it makes serve() find stopping_
        // already set and close without an answer.
        reply.stall = true;
        return reply;
    }
    pd::EnvelopeContainer container;
    if (!container.ParseFromString(body)) {
        log("garbage request body: " + std::to_string(body.size()) + " bytes are no EnvelopeContainer");
        // An unreadable container gets 400 whatever status was scripted, and nothing is recorded
        // for it.
        reply.status = 400;
        return reply;
    }

    // Large posts (the agent's sub-paths at full load) decode on several
    // threads, each message apart; their lines are recorded in order below.
    std::vector<std::pair<const std::string*, const pd::Message*>> messages;
    for (const pd::TenantEnvelope& envelope : container.envelope()) {
        for (const pd::Message& message : envelope.message()) messages.emplace_back(&envelope.tenantuuid(), &message);
    }
    // Sized up front, so every thread writes to a slot of its own and the vector never
    // reallocates. No lock is needed.
    std::vector<std::string> lines(messages.size());
    auto decode = [&](std::size_t first, std::size_t step) {
        // Threads take every step-th message: with 4 workers, worker 1 handles 1, 5, 9 and so on,
        // which spreads runs of large messages.
        for (std::size_t i = first; i < messages.size(); i += step) {
            lines[i] = recordLine(*messages[i].first, *messages[i].second, post);
        }
    };
    // hardware_concurrency() may return 0, hence the lower bound of 1. 255 messages stay on this
    // thread; 300 use 2 threads on two cores and 4 on eight.
    const std::size_t workers =
        messages.size() < 256 ? 1 : std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    // Starts at 1 because this thread takes share 0 itself. All helpers are joined before
    // container, which the pointers lead into, goes out of use.
    for (std::size_t worker = 1; worker < workers; ++worker) helpers.emplace_back(decode, worker, workers);
    decode(0, workers);
    for (std::thread& helper : helpers) helper.join();

    pd::EnvelopeContainer answer;
    pd::TenantEnvelope* answerEnvelope = answer.add_envelope();
    bool sawRequest = false;
    bool carriedRequest = false;
    // Advances in the same nested order in which messages was filled, so lines[index] belongs to
    // the message at hand.
    std::size_t index = 0;
    for (const pd::TenantEnvelope& envelope : container.envelope()) {
        // The single answer envelope carries the first tenant id found in the post, even when
        // later envelopes name others.
        if (!answerEnvelope->has_tenantuuid() && envelope.has_tenantuuid()) {
            answerEnvelope->set_tenantuuid(envelope.tenantuuid());
        }
        for (const pd::Message& message : envelope.message()) {
            const int contentType = sentContentType(message);
            record(lines[index++]);

            // Events and responses are recorded but get no answer.
            if (message.meptype() != pd::REQUEST) {
                continue;
            }
            carriedRequest = true;
            // Skipped before sawRequest is set, so the container goes out without responses and
            // queued server requests wait for a later post.
            if (action.unanswered) continue;
            sawRequest = true;
            pd::Message* response = answerEnvelope->add_message();
            response->set_sender(pd::SERVER);
            response->set_target(pd::AGENT);
            if (message.has_senderid64()) {
                response->set_targetid64(message.senderid64());
            }
            response->set_meptype(pd::RESPONSE);
            response->set_priority(message.priority());
            // Echoes the request's id, so the answer can be matched to it.
            response->set_messageid(message.messageid());
            if (pd::CONTENT_TYPE_IsValid(contentType)) {
                response->set_contenttype(static_cast<pd::CONTENT_TYPE>(contentType));
            } else {
                // Answer with the number the client sent.
                response->mutable_unknown_fields()->AddVarint(pd::Message::kContentTypeFieldNumber,
                                                              static_cast<std::uint64_t>(contentType));
            }
            CannedMessage canned;
            // A canned response comes first, also for file chunks; such a chunk then never reaches
            // fileTransfers_ and uses up no scripted chunk answer.
            if (answers_.responseFor(contentType, canned)) {
                response->set_messagecontent(canned.content);
                if (canned.errorCode != 0) {
                    response->set_errorcode(static_cast<pd::ERROR_CODE>(canned.errorCode));
                }
            } else if (contentType == pd::FILE_UPLOAD_FIRST_CHUNK || contentType == pd::FILE_UPLOAD_CONTINUED_CHUNK) {
                const std::optional<std::string> chunkAnswer = fileTransfers_.answer(
                    contentType == pd::FILE_UPLOAD_FIRST_CHUNK, message.messagecontent(), answers_.nextChunkAnswer());
                // A chunk request that does not decode yields no answer; the response still goes
                // out, with empty content.
                response->set_messagecontent(chunkAnswer ? *chunkAnswer : std::string());
            } else {
                response->set_messagecontent(defaultResponse(contentType, message.messagecontent()));
            }
        }
    }
    // Called once per post, after its last record and before the answer is sent.
    if (options_.recordFlush) options_.recordFlush();
    // Server requests leave only with an answer that the agent can read.
    if (sawRequest && action.status == 200 && action.body == BodyKind::NORMAL) {
        for (const CannedMessage& request : answers_.takeServerRequests(post)) {
            pd::Message* message = answerEnvelope->add_message();
            message->set_sender(pd::SERVER);
            message->set_target(pd::AGENT);
            // Deprecated in the schema, yet still how a server addresses a sub-agent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            if (request.targetId != 0) message->set_targetid(request.targetId);
            if (request.senderId != 0) message->set_senderid(request.senderId);
#pragma GCC diagnostic pop
            message->set_meptype(pd::REQUEST);
            message->set_priority(pd::HIGH);
            message->set_messageid(serverMessageId_++);
            message->set_contenttype(static_cast<pd::CONTENT_TYPE>(request.contentType));
            message->set_messagecontent(request.content);
        }
    }

    reply.status = action.status;
    // Any other status is sent with an empty body, whatever body kind was scripted.
    if (reply.status == 200) {
        switch (action.body) {
            case BodyKind::NORMAL:
                // A post of events and responses only (the agent's asynchronous
                // channel) gets an empty answer: the agent reads nothing there.
                if (carriedRequest) reply.body = answer.SerializeAsString();
                break;
            case BodyKind::GARBAGE:
                // The length is given explicitly: 4 bytes, 9 characters of " garbage " and 2 bytes
                // make 15.
                reply.body = std::string("\xff\xff\xff\xff garbage \x0b\x0c", 15);
                break;
            case BodyKind::TRUNCATED:
                reply.body = answer.SerializeAsString();
                // Cuts the last byte, so the body ends early while Content-Length still matches
                // what is sent: the HTTP exchange is intact and only the container is damaged. The
                // test keeps an empty body from wrapping to a huge size.
                reply.body.resize(reply.body.size() > 1 ? reply.body.size() - 1 : 0);
                break;
            case BodyKind::EMPTY:
                break;
        }
    }
    return reply;
}

void TestServer::log(const std::string& line) {
    if (options_.logSink) {
        // Connection threads and decoding helpers log at the same time; the lock passes one line
        // at a time to the sink.
        util::LockGuard guard(logMutex_);
        options_.logSink(line);
    }
}

void TestServer::record(const std::string& line) {
    {
        util::LockGuard guard(recordsMutex_);
        lines_.push_back(line);
    }
    recordsChanged_.notify_all();
    // Called without recordsMutex_, so a sink may call records() itself. Posts on different
    // connections can reach it at the same time.
    if (options_.recordSink) {
        options_.recordSink(line);
    }
}

std::vector<std::string> TestServer::records() const {
    util::LockGuard guard(recordsMutex_);
    // Returns a copy, so the caller can go through it while connections add more.
    return lines_;
}

void TestServer::clearRecords() {
    util::LockGuard guard(recordsMutex_);
    // Only the stored lines and heads go; the post counter runs on, so later records keep rising
    // numbers.
    lines_.clear();
    heads_.clear();
}

std::vector<TestServer::HttpRequest> TestServer::httpRequests() const {
    util::LockGuard guard(recordsMutex_);
    return heads_;
}

bool TestServer::HttpRequest::hasHeader(const std::string& name) const {
    for (const std::string& line : headers) {
        const std::size_t colon = line.find(':');
        if (lower(trim(line.substr(0, colon))) == lower(name)) {
            return true;
        }
    }
    return false;
}

std::string TestServer::HttpRequest::header(const std::string& name) const {
    for (const std::string& line : headers) {
        const std::size_t colon = line.find(':');
        if (lower(trim(line.substr(0, colon))) == lower(name)) {
            // The first matching header wins when a name is repeated.
            return trim(line.substr(colon + 1));
        }
    }
    // An absent header and one with an empty value look the same here; hasHeader() tells them
    // apart.
    return std::string();
}

bool TestServer::waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<util::StdMutex> lock(recordsMutex_);
    // Counts every line stored since the last clearRecords(), so lines already there can satisfy
    // the wait at once. False means that the timeout passed with fewer.
    return recordsChanged_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

}  // namespace testserver
