// Runs testing/metadata/metadata_server.py (found below KESTROVA_SOURCE_DIR)
// as a child on 127.0.0.1 for the tests and benchmarks of the detections,
// over HTTP or (given a certificate and key) HTTPS; the server ends when the
// object closes its standard input. One thread at a time.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "testsupport/TestPlaces.h"
#include "util/http.h"

class MetadataServer {
public:
    // certificate and key (PEM files) make it an HTTPS server.
    explicit MetadataServer(const std::string& certificate = std::string(), const std::string& key = std::string())
        : scheme_(certificate.empty() ? "http" : "https") {
        const std::string script = testsupport::sourcePath("testing/metadata/metadata_server.py");
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (certificate.empty()) {
                execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            } else {
                execlp("python3", "python3", script.c_str(), "--tls", certificate.c_str(), key.c_str(),
                       static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("metadata server did not start");
    }
    ~MetadataServer() {
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    MetadataServer(const MetadataServer&) = delete;
    MetadataServer& operator=(const MetadataServer&) = delete;

    std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    int port() const { return port_; }

    // Makes GET <path> answer with this body, status, content type and delay
    // (seconds), ahead of every built-in route; with requiredHeader ("Name:
    // value") only requests that carry it, others get 401.
    void set(const std::string& path, const std::string& body, int status = 200, const std::string& type = "text/plain",
             double delay = 0, const std::string& requiredHeader = std::string()) {
        util::http::HttpRequest request;
        request.setMethod(util::http::POST)
            .setProxy("")
            .setVerifyPeer(false)  // the test's own control request
            .setUrl(url("/set" + path + "?status=" + std::to_string(status) + "&type=" + encoded(type) +
                        "&delay=" + std::to_string(delay) + "&require=" + encoded(requiredHeader)));
        if (request.perform(body.data(), body.size()).getStatusCode() != 200) throw std::runtime_error("set " + path);
    }

private:
    static std::string encoded(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        return out;
    }

    std::string scheme_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// The one server of the test program, started on first use.
inline MetadataServer& metadataServer() {
    static MetadataServer instance;
    return instance;
}

// Makes GET <path> on the test program's server answer with this body,
// status, content type and delay (seconds), ahead of every built-in route.
inline void setItem(const std::string& path, const std::string& body, int status = 200,
                    const std::string& type = "text/plain", double delay = 0) {
    metadataServer().set(path, body, status, type, delay);
}

// How many requests an EC2 or GCE mode of the server has served.
inline int requestsOf(const std::string& mode) {
    util::http::HttpRequest request;
    request.setProxy("").setUrl(metadataServer().url("/requests/" + mode));
    const util::http::HttpResponse response = request.execute();
    return std::stoi(std::string(reinterpret_cast<const char*>(response.getBody()), response.getBodySize()));
}

// A port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
