// What the UEM signal message of a browser agent report beacon carries: the
// beacon's own data and what only the web server knows about it. The texts
// are views of the caller's strings, which outlive the encoding. A plain
// value on the request's thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace uem {

struct ReportBeaconSignal {
    std::uint32_t agentId = 0;
    // The session state names a mobile application: the visit runs inside a
    // mobile app.
    bool mobileVisit = false;
    // Cluster time of arrival, in milliseconds.
    std::int64_t receivedClusterTime = 0;
    // -1 when the beacon has none.
    std::int32_t latency = -1;
    std::string_view queryString;
    // The session state's report text.
    std::string_view sessionText;
    std::string_view referer;
    // Where the referer came from (AppDetectionInfo::refererKind) and, for a
    // request header, its name.
    std::int32_t refererKind = 0;
    std::string_view detectionHeader;
    std::string_view remoteIp;
    std::string_view userAgent;
    std::string_view visitId;
    std::string_view applicationId;
    // The selected application is the configuration's default one.
    bool defaultApplication = false;
    std::string_view postBody;

    // The encoded UemSignalMessage, fields on the wire from the body back to
    // the agent id. Throws std::bad_alloc.
    std::vector<std::uint8_t> encode() const;
};

// The message's applicationDetectionReason for a referer kind: 2 for the
// beacon itself (1), 1 for a request header (2), else 0.
std::int32_t applicationDetectionReason(std::int32_t refererKind);

}  // namespace uem
