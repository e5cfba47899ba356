// The beacon parser as the report beacon drives it: the query alone with the
// suffix "$", then the query with the request body. The first byte chooses
// the cookie names (bit 0: the earlier "qjsession"/"qjlatency") and the mode
// (bit 1):
// - raw: the rest is the query, then the body after the first NUL. A "$"
//   suffix reads like no suffix; a split-form query ignores the body; the
//   server id is the last "svrid=" piece of the classic form's '$' section
//   that is an optional sign and decimal digits within 32 bits.
// - built: the rest gives (NUL-separated) the session, latency, referer,
//   visit id and application values, a piece of body text and four bytes of
//   server id; they are form-encoded into a classic query and body, and the
//   parser must give every value back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BeaconFuzzPeers.h"
#include "BeaconParserFields.h"
#include "uem/JSBeaconParser.h"

namespace {

using beaconfuzz::parsedFields;
using beaconfuzz::split;

std::string formEncode(const std::string& text) { return beaconfuzz::formEncode(text, true); }

void checkRaw(bool earlierNames, const std::string& query, const std::string& body) {
    uem::JSBeaconParser parser(earlierNames ? "qjsession" : "qvCookie", earlierNames ? "qjlatency" : "qvLatC");
    parser.parse(nullptr, query, "");
    const std::string plain = parsedFields(parser);
    parser.parse(nullptr, query, "$");
    const std::string first = parsedFields(parser);
    if (first != plain) abort();
    parser.parse(nullptr, query, body);
    const bool splitForm = query.find(';') == std::string::npos && query.find('&') != std::string::npos;
    if (splitForm) {
        if (parsedFields(parser) != first) abort();
        return;
    }
    const std::string signal = query + body;
    const std::size_t dollar = signal.find('$');
    std::int32_t expected = 0;
    if (dollar != std::string::npos) {
        for (const std::string& piece : split(signal.substr(dollar), '$')) {
            if (piece.compare(0, 6, "svrid=") == 0)
                static_cast<void>(beaconfuzz::readServerId(piece.substr(6), expected));
        }
    }
    if (parser.getServerId() != expected) abort();
}

void checkBuilt(bool earlierNames, const std::string& rest) {
    std::vector<std::string> values = split(rest, '\0');
    values.resize(7);
    const std::string& session = values[0];
    const std::string& latency = values[1];
    const std::string& referer = values[2];
    const std::string& visitId = values[3];
    const std::string& app = values[4];
    std::string junk = values[5];
    for (char& c : junk) {
        if (c == '$') c = '_';
    }
    std::int32_t serverId = 0;
    std::memcpy(&serverId, (values[6] + std::string(4, '\0')).data(), 4);
    const std::string sessionName = earlierNames ? "qjsession" : "qvCookie";
    const std::string latencyName = earlierNames ? "qjlatency" : "qvLatC";
    const std::string query = sessionName + "=" + formEncode(session) + ";" + latencyName + "=" + formEncode(latency) +
                              ";referer=" + formEncode(referer) + ";visitID=" + formEncode(visitId) +
                              ";app=" + formEncode(app);
    const std::string body = "$" + junk + "$svrid=" + std::to_string(serverId);

    uem::JSBeaconParser parser(sessionName.c_str(), latencyName.c_str());
    parser.parse(nullptr, query, "$");
    const bool nullSession = session == "null";
    const auto same = [&](std::int32_t id) {
        return parser.getServerId() == id && parser.getSessionCookie() == (nullSession ? "" : session) &&
               parser.hasSessionCookie() && parser.getLatencyCookie() == latency && parser.getReferer() == referer &&
               parser.getVisitId() == visitId && parser.getApp() == app && parser.hasApp();
    };
    if (!same(0)) abort();
    parser.parse(nullptr, query, body);
    if (!same(serverId)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool earlierNames = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 2) != 0) {
        checkBuilt(earlierNames, rest);
        return 0;
    }
    const std::size_t split = rest.find('\0');
    checkRaw(earlierNames, rest.substr(0, split), split == std::string::npos ? std::string() : rest.substr(split + 1));
    return 0;
}
