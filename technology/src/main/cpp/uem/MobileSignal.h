// What the mobile signal message of a mobile app's request carries: the app's
// own data, unparsed, and what only the web server knows about the request.
// The texts are views of the caller's strings, which outlive the encoding. A
// plain value on the request's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace uem {

struct MobileSignal {
    // Why a crash report is or is not carried; NONE writes no state.
    enum CrashReportState : std::int32_t {
        NONE = 0,
        ATTACHED = 1,
        LIMIT_REACHED = 2,
        // The request context answered "no body" (status 2).
        BODY_UNAVAILABLE = 3,
        BODY_UNREADABLE = 4,
        TOO_LARGE = 5
    };

    // Scheme, host and path of the request, without the query.
    std::string_view requestUrl;
    std::string_view query;
    std::string_view applicationId;
    std::string_view remoteIp;
    // Cluster time when the message is built, in milliseconds.
    std::int64_t startTimeStamp = 0;
    CrashReportState crashReportState = NONE;
    // The app's payload, carried byte for byte; absent writes no field.
    std::optional<std::string_view> crashReport;

    // The encoded QvangMobileSignalMessage, fields on the wire from the
    // payload back to the request URL. Throws std::bad_alloc.
    std::vector<std::uint8_t> encode() const;
};

}  // namespace uem
