// Reduces a JSON document inside an SQL statement to its shape: an object keeps
// its top-level member names with every value replaced by a marker, an array
// becomes the marker. Tolerant tokenizer, nothing decoded. One call at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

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
    const std::vector<const char*>& openAtFailure() const { return failedOpen; }

private:
    // 32 places inside the object, then a growing heap vector.
    template <class T>
    class InlineVector {
    public:
        void push_back(const T& value) {
            if (count < kInline) {
                inlineItems[count++] = value;
                return;
            }
            if (count == kInline) heap.assign(inlineItems, inlineItems + kInline);
            heap.push_back(value);
            ++count;
        }
        T& operator[](size_t i) { return count <= kInline ? inlineItems[i] : heap[i]; }
        const T& operator[](size_t i) const { return count <= kInline ? inlineItems[i] : heap[i]; }
        T& back() { return (*this)[count - 1]; }
        void pop_back() {
            if (count > kInline) heap.pop_back();
            if (--count == kInline) heap.clear();
        }
        const T* data() const { return count <= kInline ? inlineItems : heap.data(); }
        size_t size() const { return count; }
        bool empty() const { return count == 0; }
        void clear() {
            heap.clear();
            count = 0;
        }
        void release() {
            clear();
            heap.shrink_to_fit();
        }

    private:
        static constexpr size_t kInline = 32;
        T inlineItems[kInline];
        std::vector<T> heap;
        size_t count = 0;
    };

    int fail(int result);

    InlineVector<Token> tokens;
    InlineVector<uint32_t> openContainers;  // indices, innermost last
    std::vector<const char*> failedOpen;    // filled only by failures
};

}  // namespace util
