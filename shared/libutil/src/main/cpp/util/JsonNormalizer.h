// Reduces a JSON document inside an SQL statement to its shape: an object keeps
// its top-level member names with every value replaced by a marker, an array
// becomes the marker. Tolerant tokenizer, nothing decoded. One call at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/container/small_vector.hpp>

namespace util {

class JsonNormalizer {
public:
    enum Result { SUCCESS = 0, INCOMPLETE = 1, INVALID = 2, NO_TEXT = 3 };
    enum Kind : uint8_t { OBJECT = 0, ARRAY = 1, STRING = 2, PRIMITIVE = 3 };

    struct Token {
        const char* start;
        ptrdiff_t length;  // -1 while an object or array is open
        uint32_t size;
        Kind kind;
    };

    // Receives the reduced form.
    class IStringAppender {
    public:
        virtual ~IStringAppender() = default;
        virtual void append(const char* text, size_t length) = 0;
        virtual void append(char c) = 0;
    };

    // Tokenizes [begin, end) into the token list.
    int parse(const char* begin, const char* end);

    // Parses text; on success writes the reduced form and sets end one past the
    // root's closing bracket. A failure writes nothing and leaves end at text.
    int normalize(const char* text, size_t length, const char*& end, IStringAppender& appender, const char* marker);

    // Drops the token storage beyond the built-in places.
    void release();

    const Token* tokensBegin() const { return tokens.data(); }
    size_t tokenCount() const { return tokens.size(); }

    // Containers left open by the last failed parse, in document order: a parse
    // starting at one of them fails the same way.
    const boost::container::small_vector<const char*, 32>& openAtFailure() const { return failedOpen; }

private:
    int fail(int result);

    boost::container::small_vector<Token, 32> tokens;
    boost::container::small_vector<uint32_t, 32> openContainers;  // indices, innermost last
    boost::container::small_vector<const char*, 32> failedOpen;
};

}  // namespace util
