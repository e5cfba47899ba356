/*
 * Makes session ids and browser agent URIs, and escapes text for four different targets: HTML
 * attributes, script strings, log lines and JSON. The escapers are not interchangeable, since each
 * one handles just the characters that matter to its target. The get forms of location and URI
 * wrap the append forms, which add to whatever the caller's string already holds. Session ids draw
 * on a random pool per thread and a fork count for the whole process; the other functions keep no
 * state between calls.
 */
#include "uem/TextHelpers.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "technology/ws/config/ToplevelDomainRegistry.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "util/RandomGenerator.h"
#include "util/Utf8Sequence.h"

namespace uem {

namespace {

// A system call per session id costs an injected request more than the id's
// other work, so the kernel's bytes come 256 at a time into a pool per
// thread. A forked child starts with a copy of the parent's pool: the fork
// count makes it refill before handing out bytes the parent hands out too.
std::atomic<unsigned> forkCount{0};

// The unused bytes are the last `left` ones of the block, so zero forces a fill on first use.
// `forks` is the fork count at the last successful fill.
struct KernelRandomPool {
    unsigned char bytes[256];
    std::size_t left = 0;
    unsigned forks = 0;
};

// count must be at most 256, because one refill provides no more than that and the copy does not
// check again. Returns false when the kernel does not deliver the full amount, and the caller then
// needs another source.
bool takeKernelRandom(unsigned char* out, std::size_t count) {
    // Runs once per process, at the first call; the handler is registered for the child side only.
    // If registration fails, forks would go unnoticed, so the pool is bypassed and each call asks
    // the kernel directly.
    static const bool forksCounted =
        ::pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1, std::memory_order_relaxed); }) == 0;
    if (!forksCounted) {
        return ::getrandom(out, count, GRND_NONBLOCK) == static_cast<ssize_t>(count);
    }
    thread_local KernelRandomPool pool;
    const unsigned forks = forkCount.load(std::memory_order_relaxed);
    // A refill discards what was left. At 16 bytes per session id one fill serves 16 ids.
    if (pool.forks != forks || pool.left < count) {
        // Emptied before the call, so that after a failed fill the next call tries again instead
        // of handing out inherited or partly overwritten bytes.
        pool.left = 0;
        if (::getrandom(pool.bytes, sizeof(pool.bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(pool.bytes))) {
            return false;
        }
        pool.left = sizeof(pool.bytes);
        pool.forks = forks;
    }
    // With 240 bytes left, the next one is at offset 16.
    unsigned char* next = pool.bytes + sizeof(pool.bytes) - pool.left;
    std::memcpy(out, next, count);
    // Handed-out bytes do not stay behind in memory.
    ::explicit_bzero(next, count);
    pool.left -= count;
    return true;
}

}  // namespace

std::string generateSessionId(util::RandomGenerator& random) {
    static const char digits[] = "0123456789ABCDEF";
    unsigned char bytes[16];
    // Session ids must not be guessable from earlier ones: the kernel's
    // generator, the agent's own only when that fails.
    if (!takeKernelRandom(bytes, sizeof(bytes))) {
        random.nextBytes(bytes, sizeof(bytes));
    }
    std::string id(2 * sizeof(bytes), '0');
    for (std::size_t i = 0; i < sizeof(bytes); ++i) {
        // High half first, so byte 0xAF becomes "AF".
        id[2 * i] = digits[bytes[i] >> 4];
        id[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return id;
}

bool isPrintableText(const std::string& text) {
    // Read as unsigned, so the bytes of multi-byte UTF-8 characters, 0x80 and above, pass; as
    // negative signed values they would fail the test against 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string getCookieDomain(const technology::ws::config::UemApplicationConfiguration& application,
                            const technology::ws::config::ToplevelDomainRegistry& topLevelDomains,
                            const std::string& host) {
    if (!application.domain.get().empty()) return application.domain.get();
    return topLevelDomains.getCookieDomain(host);
}

std::string getJsAgentLocation(const technology::ws::config::UemApplicationConfiguration& application,
                               const std::string& base, bool debug) {
    std::string location;
    appendJsAgentLocation(location, application, base, debug);
    return location;
}

void appendJsAgentLocation(std::string& location,
                           const technology::ws::config::UemApplicationConfiguration& application,
                           const std::string& base, bool debug) {
    const std::string& configured = debug ? application.debugAgentLocation.get() : application.agentLocation.get();
    if (!configured.empty()) {
        // Taken exactly as configured, with no slash added: appendJsAgentUri puts the file name
        // directly behind it.
        location += configured;
        return;
    }
    location += base;
    // The test looks at base and not at location, which may hold earlier text of the caller. An
    // empty base adds just "/".
    if (base.empty() || base.back() != '/') location += '/';
}

std::string getJsAgentUri(const technology::ws::config::UemApplicationConfiguration& application,
                          const std::string& base, bool debug) {
    std::string uri;
    appendJsAgentUri(uri, application, base, debug);
    return uri;
}

void appendJsAgentUri(std::string& uri, const technology::ws::config::UemApplicationConfiguration& application,
                      const std::string& base, bool debug) {
    appendJsAgentLocation(uri, application, base, debug);
    uri += debug ? application.jsAgentFilenameDebug.get() : application.jsAgentFilename.get();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would be found at every position without moving forward, and the loop below
    // would never end.
    if (from.empty()) return;
    std::size_t position = text.find(from);
    if (position == std::string::npos) return;
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    while (position != std::string::npos) {
        result.append(text, start, position - start);
        result += to;
        start = position + from.size();
        // The search goes on behind the match in the original text: replacing "aa" by "b" in "aaa"
        // gives "ba". The text itself does not change before the final swap.
        position = text.find(from, start);
    }
    result.append(text, start, std::string::npos);
    text.swap(result);
}

std::string escapeHtmlAttribute(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    // The runs between the characters to escape go over whole.
    std::size_t start = 0;
    // The index works on bytes; all characters to escape are ASCII, so a multi-byte UTF-8
    // character is never split.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&#39;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                break;
        }
        if (entity == nullptr) continue;
        result.append(text, start, i - start).append(entity);
        start = i + 1;
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string escapeScriptString(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8, and older JavaScript engines end a
        // string literal at them. The length test comes first, so a cut-off sequence at the end is
        // copied byte by byte.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            result += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '`') {
            // A \x escape takes exactly two digits, so both are written even for small values: a
            // tab becomes \x09 and "<" becomes \x3C.
            result += "\\x";
            result += hex[c >> 4];
            result += hex[c & 0xF];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

std::string quoteForLog(const std::string& text, std::size_t limit) {
    std::string out;
    // The limit counts bytes of the input. The output can be longer, as a control character grows
    // to four characters and the length note comes on top. A backslash is not escaped, so the
    // result is for reading, not for decoding back.
    const std::size_t shown = text.size() < limit ? text.size() : limit;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for the backslash, the x, two digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (shown < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

bool isSecretHeader(const std::string& name) {
    return strcasecmp(name.c_str(), "Cookie") == 0 || strcasecmp(name.c_str(), "Authorization") == 0 ||
           strcasecmp(name.c_str(), "Proxy-Authorization") == 0;
}

void appendJsonString(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // The loop header has no increment: every branch moves i forward by what it consumed, one byte
    // or a whole UTF-8 sequence.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
            ++i;
        } else {
            const std::size_t length = util::utf8SequenceLength(text, i);
            // Length 0 means no valid sequence starts here. Only one byte is skipped, so each bad
            // byte gets its own replacement and the next valid character is kept.
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    out += '"';
}

}  // namespace uem
