// One file of the browser agent as the configuration carries it: absent,
// gzip-compressed bytes, or plain text. A plain value owned by the
// configuration; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace technology {
namespace ws {
namespace config {

struct JsAgentVariant {
    enum Kind : std::int32_t { EMPTY = 0, GZIPPED = 1, PLAIN = 2 };

    std::int32_t kind = EMPTY;
    // Used by GZIPPED.
    std::vector<unsigned char> gzipped;
    // Used by PLAIN.
    std::string plain;

    static JsAgentVariant plainText(std::string text) {
        JsAgentVariant variant;
        variant.kind = PLAIN;
        variant.plain = std::move(text);
        return variant;
    }

    // Keeps the text as it is (PLAIN).
    void setPlain(const std::string& text);
    // Keeps the gzip compression of the text (GZIPPED); Gzip's exceptions
    // pass through.
    void setGzipped(const std::string& text);
    // "    ver. <version> feature '<name>' debug|mini: <kind> <bytes> B".
    std::string describe(std::int64_t version, bool debug, const std::string& featureName) const;

    // The most bytes a GZIPPED text may inflate to, far above any agent file:
    // the bytes may come from another process's shared memory.
    static constexpr std::size_t MAX_CONTENT_SIZE = 64u << 20;

    // The text: GZIPPED bytes decompressed, PLAIN text copied; EMPTY, any
    // other kind or bytes that do not decompress (or to more than
    // MAX_CONTENT_SIZE) give an empty text.
    std::string getContent() const;
    // The text if it takes at most `limit` bytes; false, with an empty text,
    // when it is longer or the bytes do not decompress. Never takes more
    // than limit + 1 bytes on the way.
    [[nodiscard]] bool readContent(std::size_t limit, std::string& text) const;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
