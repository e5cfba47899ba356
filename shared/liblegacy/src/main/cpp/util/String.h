// The reference-counted, copy-on-write string of the legacy containers. Copies
// share one heap representation (an atomic count); every write first makes the
// writer the sole owner, so a write is never seen through another copy. Shared
// representations may be copied and released on any thread; one String object
// is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace util {

class String {
public:
    String() : rep_(nullptr) {}
    String(const char* text);  // implicit: legacy callers pass literals where a String is expected
    explicit String(const std::string& text);
    // Copies `length` characters into a buffer reserved for `capacityHint`.
    // Requires: capacityHint >= length.
    String(const char* chars, int32_t length, int32_t capacityHint);
    explicit String(long value);
    explicit String(int value);
    String(const String& other);
    String& operator=(const String& other);
    String& operator=(const char* text);
    ~String();

    int32_t length() const { return rep_ == nullptr ? 0 : rep_->length; }
    bool isEmpty() const { return length() == 0; }
    // Zero-terminated text; "" for the empty string.
    const char* c_str() const { return rep_ == nullptr ? "" : rep_->data; }
    std::string toStdString() const { return std::string(c_str(), static_cast<size_t>(length())); }

    // Throws util::OutOfRangeException "Out of range" unless 0 <= index < length.
    void AssertIndexInRange(int32_t index) const;
    char charAt(int32_t index) const;
    void setCharAt(int32_t index, char value);

    bool equals(const String& other) const;
    bool equals(const char* text) const;
    bool equalsIgnoreCase(const String& other) const;
    bool equalsIgnoreCase(const char* text) const;
    bool equalsPrefix(const char* prefix) const;
    [[nodiscard]] bool startsWith(const String& other, int32_t offset) const;
    bool startsWith(const String& other) const { return startsWith(other, 0); }
    bool endsWith(const char* chars, int32_t count) const;
    int32_t indexOf(char character, int32_t from) const;
    int32_t indexOf(char character) const { return indexOf(character, 0); }
    int32_t strstr(const char* text, int32_t from) const;
    int32_t lastIndexOf(const char* text) const;
    String substring(int32_t begin, int32_t end) const;
    String substring(int32_t begin) const { return substring(begin, length()); }
    String concat(const char* text) const;

    [[nodiscard]] static bool parseBool(const char* text, bool& out);
    [[nodiscard]] static bool parseInt(const char* text, int32_t& out);
    [[nodiscard]] static bool parseInt(const char* text, uint32_t& out);

    // Makes this string the sole owner of a buffer that holds n characters;
    // never shrinks. Callers set the length afterwards.
    void prepareWrite(int32_t n);
    void assign(const char* chars, int32_t count);
    void append(const char* bytes, int32_t count);
    void append(const String& other);
    void append(const char* text);
    void fill(char character, int32_t count);
    void toLowerCase();
    void trim();
    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vformat(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    void split(char separator, bool trimPieces, std::vector<String>& out) const;

    // Introspection for tests and diagnostics.
    int32_t capacity() const { return rep_ == nullptr ? 0 : rep_->capacity; }
    bool hasRepresentation() const { return rep_ != nullptr; }
    int32_t referenceCount() const { return rep_ == nullptr ? 0 : rep_->refcount.load(std::memory_order_acquire); }

    bool operator==(const String& other) const { return equals(other); }
    bool operator!=(const String& other) const { return !equals(other); }

    // The buffer size rule: n characters need n + 1 bytes, rounded up to 32 or
    // the next power of two. Throws std::bad_alloc past what 32 bits can hold.
    static int32_t capacityFor(int32_t n);

private:
    struct Representation {
        char* data;
        int32_t capacity;
        int32_t length;
        std::atomic<int32_t> refcount;
    };

    static Representation* allocate(int32_t n);
    static void release(Representation* rep);
    void assignReserved(const char* chars, int32_t count, int32_t reserve);

    Representation* rep_;
};

}  // namespace util
