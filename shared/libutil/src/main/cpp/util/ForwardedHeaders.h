// Parsers of the client address behind proxies: the connection's remote
// address, X-Forwarded-For lists and Forwarded headers. Pure functions of
// their input; any thread. Malformed input gives false or an empty text.
#pragma once

#include <string>
#include <vector>

#include "util/EncodedTextView.h"
#include "util/IpContainer.h"

namespace util {

// One address with an optional port ("10.0.0.1:80", "[::1]:443", "::1").
[[nodiscard]] bool parseHTTPHeaderRemoteAddress(const EncodedTextView& text, IpContainer& container);
// A list of such addresses separated by commas, blanks or tabs. On success the
// output is replaced; on failure it is left untouched.
[[nodiscard]] bool parseHTTPHeaderXForwardedFor(const EncodedTextView& text, std::vector<IpContainer>& output);
// A Forwarded header: one container per for= pair; by, host and proto pairs
// are skipped; anything else fails. Output as above.
[[nodiscard]] bool parseHTTPHeaderForwarded(const EncodedTextView& text, std::vector<IpContainer>& output);

namespace forwarded {

// The client address text of the first element of a header value.
std::string getForwardedFor(const std::string& value);
// The node text of an element's for value (or of a bare X-Forwarded-For entry).
std::string parseForValue(const std::string& element);
// The address part of a node: quotes, brackets and port removed; obfuscated
// and "unknown" nodes give an empty text.
std::string unquotes(const std::string& node);

}  // namespace forwarded
}  // namespace util
