// URL parsing, host/port splitting and pattern matching of arbitrary bytes. A
// URL that parses writes itself as a text that parses to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/Url.h"
#include "util/UrlPattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::Url url;
    if (url.parse(text)) {
        std::string host;
        int port;
        // Either answer will do: the target looks for faults, not results.
        static_cast<void>(url.parseWithDefaults(host, port));
        url.getHostWithoutPort();
        url.setPath(url.getPath());
        const std::string written = url.toString();
        util::Url again;
        if (!again.parse(written) || again.getScheme() != url.getScheme() || again.getHost() != url.getHost() ||
            again.getPath() != url.getPath() || again.getQuery() != url.getQuery() ||
            again.getFragment() != url.getFragment()) {
            std::abort();
        }
    }
    const std::size_t split = text.find('\n');
    const std::string pattern = split == std::string::npos ? text : text.substr(0, split);
    const std::string subject = split == std::string::npos ? text : text.substr(split + 1);
    for (int kind = 1; kind <= 5; ++kind) {
        util::UrlPattern matcher;
        matcher.set(pattern, kind, kind % 2 == 0, kind == 5 ? 2 : 1);
        matcher.matches(subject);
    }
    return 0;
}
