// What the UEM signal message of a browser agent beacon carries: the
// beacon's own data and what only the web server knows about it. The report
// beacon and the beacon NG write different fields in different orders; one
// encoder serves both. The texts are views of the caller's strings, which
// outlive the encoding. A plain value on the request's thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace uem {

struct UemSignal {
    // The beacon request the message is built for.
    enum class Beacon { REPORT, NG };
    // A captured request header or cookie: configured name and value.
    using Capture = std::pair<std::string_view, std::string_view>;

    Beacon beacon = Beacon::REPORT;
    std::uint32_t agentId = 0;
    // The session state names a mobile application: the visit runs inside a
    // mobile app.
    bool mobileVisit = false;
    // Cluster time of arrival, in milliseconds.
    std::int64_t receivedClusterTime = 0;
    // Report beacon only; -1 when the beacon has none.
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
    // The beacon NG writes the visit id only when the beacon names one.
    bool hasVisitId = true;
    std::string_view applicationId;
    // The selected application is the configuration's default one.
    bool defaultApplication = false;
    std::string_view postBody;
    // Beacon NG only, in the configured order, which the wire keeps.
    std::vector<Capture> requestHeaders;
    std::vector<Capture> cookies;

    // The encoded UemSignalMessage. On the wire the report beacon's fields
    // read from the body back to the agent id; the beacon NG's from the
    // captured cookies and headers back to the agent id. Throws std::bad_alloc.
    std::vector<std::uint8_t> encode() const;
};

// The message's applicationDetectionReason for a referer kind: 2 for the
// beacon itself (1), 1 for a request header (2), else 0.
std::int32_t applicationDetectionReason(std::int32_t refererKind);

}  // namespace uem
