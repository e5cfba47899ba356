// What the communication tests share: a thread-safe recording log, a stand-in
// for the agent object (its communication interface), test certificates made
// by openssl, and small readers of the test server's records.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/communication/ICommunication.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestCertificates.h"
#include "util/FlagRegistry.h"
#include "util/IClockProvider.h"
#include "util/Log.h"

namespace communicationtest {

using testsupport::RecordingLog;

// Cluster time that the test switches on.
class StandInClusterClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return 1700000000000000LL; }
    int64_t getTimeMillis() override { return 1700000000000LL; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return known.load(); }
    std::atomic<bool> known{true};
};

// Stands in for the agent object until the agent core exists.
class StandInAgent : public agent::communication::ICommunication {
public:
    util::Log* getLog() override { return &log; }
    util::FlagRegistry& getFlagRegistry() override { return flags; }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return 0x1a2b; }
    std::string getTenantUUID() const override { return tenantUUID; }
    std::string getTenant() const override { return tenantToken; }
    util::IClockProvider* getClusterTimeProvider() override { return &clusterClock; }
    std::uint16_t getCodePage() const override { return 1209; }
    std::string getHostName() const override { return "test-host"; }
    util::Version getAgentVersion() const override { return util::Version("1.20.3.20261213-000000"); }

    RecordingLog log{util::Log::LOG_INFO};
    util::FlagRegistry flags;
    StandInClusterClock clusterClock;
    std::string tenantUUID = "tenant-uuid";
    std::string tenantToken = "s3cr3t-token";
};

using testsupport::TestCertificates;

// The value of a numeric field ("messageId", "post", ...) of a recorded line; -1 without one.
inline long long recordNumber(const std::string& line, const std::string& field) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + field + "\":\"?(-?[0-9]+)"))) {
        return std::stoll(match[1]);
    }
    return -1;
}

inline std::string recordText(const std::string& line, const std::string& field) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + field + "\":\"([^\"]*)\""))) {
        return match[1];
    }
    return std::string();
}

}  // namespace communicationtest
