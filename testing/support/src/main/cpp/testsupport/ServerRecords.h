// Readers of the test monitoring server's records (one JSON line per message
// it received), for the tests that run against it; they link the test server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "testserver/TestServer.h"

namespace testsupport {

// A text member of a record ("contentType", "mepType", "target"): its first
// occurrence, else empty. Found by plain search: a record may carry megabytes
// of base64, too much for a regular expression.
inline std::string field(const std::string& record, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t start = record.find(key);
    if (start == std::string::npos) return std::string();
    const std::size_t end = record.find('"', start + key.size());
    if (end == std::string::npos) return std::string();
    return record.substr(start + key.size(), end - start - key.size());
}

// The "content" object of a record (the last member before "post").
inline std::string content(const std::string& record) {
    const std::size_t start = record.find("\"content\":");
    const std::size_t end = record.rfind(",\"post\":");
    if (start == std::string::npos || end == std::string::npos) return std::string();
    return record.substr(start + 10, end - start - 10);
}

// The first record that satisfies the predicate within the time, else empty.
inline std::string awaitRecord(testserver::TestServer& server, const std::function<bool(const std::string&)>& wanted,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const std::string& record : server.records()) {
            if (wanted(record)) return record;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::string();
}

inline std::function<bool(const std::string&)> ofType(const std::string& contentType) {
    return [contentType](const std::string& record) { return field(record, "contentType") == contentType; };
}

// How many records of one content type.
inline std::size_t countOf(testserver::TestServer& server, const std::string& contentType) {
    std::size_t count = 0;
    for (const std::string& record : server.records()) count += field(record, "contentType") == contentType ? 1 : 0;
    return count;
}

}  // namespace testsupport
