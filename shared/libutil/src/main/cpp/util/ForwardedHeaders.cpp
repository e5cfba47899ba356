/*
 * Turns proxy header text into client addresses in two separate ways. The parse functions fill
 * IpContainer objects: the two list parsers split their text and hand each address to
 * parseHTTPHeaderRemoteAddress, collecting into a local vector that is swapped into the output
 * only once the whole text has passed. The functions in namespace forwarded work on plain strings
 * instead: getForwardedFor cuts out the first element, parseForValue finds the node in it and
 * unquotes strips the node down. They return text without checking that it is a valid address.
 */
#include "util/ForwardedHeaders.h"

#include <cstring>

#include "util/AsciiCase.h"
#include "util/IpAddress.h"

namespace util {

namespace {

// Reads a port the way atoi would, but only inside [begin, end); values
// outside 1..65535 are no port (0).
int readPort(const char* begin, const char* end) {
    const char* p = begin;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Leaving at the first value above 65535 keeps the sum small: at most 65535 * 10 + 9 is
        // ever computed, so a long run of digits cannot overflow.
        if (value > 65535) return 0;
    }
    // The sign is accepted but a negative number is no port; text without digits also ends as 0.
    if (negative) return 0;
    return static_cast<int>(value);
}

const char* findLast(const char* begin, const char* end, char c) {
    for (const char* p = end; p > begin; --p) {
        if (p[-1] == c) return p - 1;
    }
    return nullptr;
}

// strchr also matches the terminator of the separator list, so a zero byte in the text is excluded
// first and stays part of its piece.
bool isSeparator(char c, const char* separators) { return c != '\0' && std::strchr(separators, c) != nullptr; }

// Splits [data, data + length) at any of the separators, dropping empty pieces.
std::vector<EncodedTextView> split(const EncodedTextView& text, const char* separators) {
    std::vector<EncodedTextView> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is closed too; the length test
    // comes first, so data[length] is not read.
    for (std::size_t i = 0; i <= text.length; ++i) {
        if (i == text.length || isSeparator(text.data[i], separators)) {
            if (i > start) pieces.emplace_back(text.ccsid, text.data + start, i - start);
            start = i + 1;
        }
    }
    return pieces;
}

// Position of the first case-insensitive occurrence of the lower-case needle.
const char* findIgnoreCase(const EncodedTextView& text, const char* needle) {
    const std::size_t n = std::strlen(needle);
    if (text.length < n) return nullptr;
    for (std::size_t i = 0; i + n <= text.length; ++i) {
        std::size_t k = 0;
        while (k < n && asciiToLower(text.data[i + k]) == needle[k]) ++k;
        if (k == n) return text.data + i;
    }
    return nullptr;
}

}  // namespace

bool parseHTTPHeaderRemoteAddress(const EncodedTextView& text, IpContainer& container) {
    const char* begin = text.data;
    const char* end = text.data + text.length;
    if (begin == nullptr) return false;
    IpAddress address;
    int port = 0;
    const char* lastColon = findLast(begin, end, ':');
    if (lastColon == nullptr) {
        if (!address.parse(begin, text.length)) return false;
    } else if (std::memchr(begin, ':', static_cast<std::size_t>(lastColon - begin)) == nullptr) {
        if (!address.parse(begin, static_cast<std::size_t>(lastColon - begin))) return false;
        port = readPort(lastColon + 1, end);
    } else {
        const char* bracket = findLast(begin, end, ']');
        if (bracket == nullptr || *begin != '[') {
            if (!address.parse(begin, text.length)) return false;
        } else {
            // For "[::1]:443" the bracket is at index 4, so the 3 characters "::1" are parsed.
            if (!address.parse(begin + 1, static_cast<std::size_t>(bracket - begin - 1))) return false;
        }
        // In "[::1]" the last colon lies inside the brackets, not right after them, so no port is
        // read.
        if (bracket != nullptr && lastColon == bracket + 1) port = readPort(lastColon + 1, end);
    }
    // An unusable port does not fail the parse; the container is merely left without one.
    if (port > 0) container.setPort(port);
    if (address.getFamily() == 6) {
        container.addAddress(IpContainer::Address::IPv6, address.getBytes());
    } else {
        // IpAddress keeps an IPv4 address in the last four of its 16 bytes.
        container.addAddress(IpContainer::Address::IPv4, address.getBytes() + 12);
    }
    return true;
}

bool parseHTTPHeaderXForwardedFor(const EncodedTextView& text, std::vector<IpContainer>& output) {
    std::vector<IpContainer> result;
    if (text.data != nullptr) {
        for (const EncodedTextView& piece : split(text, ", \t")) {
            IpContainer container;
            // One entry that is no address, such as "unknown", rejects the whole list. Null text
            // or text of separators alone succeeds with an empty list.
            if (!parseHTTPHeaderRemoteAddress(piece, container)) return false;
            result.push_back(std::move(container));
        }
    }
    output.swap(result);
    return true;
}

bool parseHTTPHeaderForwarded(const EncodedTextView& text, std::vector<IpContainer>& output) {
    std::vector<IpContainer> result;
    if (text.data != nullptr) {
        for (const EncodedTextView& piece : split(text, ",; \t\n")) {
            const char* pieceEnd = piece.data + piece.length;
            const char* forKey = findIgnoreCase(piece, "for=");
            if (forKey != nullptr) {
                const char* value = forKey + 4;
                const char* valueEnd = pieceEnd;
                if (value == valueEnd) return false;
                if (*value == '"') {
                    ++value;
                    // Cut at the closing quote; an unterminated quote is refused.
                    const char* closing = findLast(value, valueEnd, '"');
                    if (closing == nullptr) return false;
                    valueEnd = closing;
                }
                // Catches an empty quoted value, for="".
                if (value == valueEnd) return false;
                IpContainer container;
                if (!parseHTTPHeaderRemoteAddress(
                        EncodedTextView(text.ccsid, value, static_cast<std::size_t>(valueEnd - value)), container)) {
                    return false;
                }
                result.push_back(std::move(container));
            } else if (findIgnoreCase(piece, "by=") == nullptr && findIgnoreCase(piece, "host=") == nullptr &&
                       findIgnoreCase(piece, "proto=") == nullptr) {
                return false;
            }
        }
    }
    output.swap(result);
    return true;
}

namespace forwarded {

// Without a comma find gives npos, and substr then takes the whole value.
std::string getForwardedFor(const std::string& value) { return parseForValue(value.substr(0, value.find(','))); }

// The element is lower-cased as a whole so that the key matches in any case; the returned text is
// therefore lower case too: "For=2001:DB8::1" gives "2001:db8::1".
std::string parseForValue(const std::string& element) {
    const std::string text = asciiToLower(element);
    const std::size_t forKey = text.find("for=");
    if (forKey != std::string::npos) {
        const std::size_t start = forKey + 4;
        const std::size_t semicolon = text.find(';', start);
        return unquotes(text.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
    }
    // Text without any "=" is taken as a bare entry; pairs without a for key, such as
    // "proto=http", give an empty text.
    if (text.find('=') == std::string::npos) return unquotes(text);
    return std::string();
}

// Peels the node from the outside in, so the order matters: quotes must go before the tests for
// "_", "unknown" and "[" can see the first character. "[2001:db8::1]:4711" in quotes loses them,
// then the closing bracket at index 12 leaves the 11 characters "2001:db8::1".
std::string unquotes(const std::string& input) {
    std::string node = input;
    const bool openingQuote = !node.empty() && node.front() == '"';
    if (node.size() >= 2 && openingQuote && node.back() == '"') {
        node = node.substr(1, node.size() - 2);
        if (!node.empty() && node.front() == '_') return std::string();
    } else if (!openingQuote && !node.empty() && node.front() == '_') {
        return std::string();
    }
    if (node == "unknown") return std::string();
    if (!node.empty() && node.front() == '[') {
        const std::size_t close = node.find(']');
        return node.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const std::size_t colon = node.find(':');
    // A single colon separates a port, which is cut off; two or more belong to an unbracketed IPv6
    // address, which is returned whole.
    if (colon == std::string::npos || node.find(':', colon + 1) == std::string::npos) {
        return node.substr(0, colon);
    }
    return node;
}

}  // namespace forwarded
}  // namespace util
