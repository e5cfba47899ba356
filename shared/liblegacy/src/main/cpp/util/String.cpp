/*
 * Implements a shared text buffer that is copied only when one of its owners writes. Copying a
 * String adds to refcount, and release gives a share back and frees the buffer with the last one.
 * In-place writers first call prepareWrite, which detaches or grows the buffer, and those that
 * change the size then set length and the closing zero. Formatting builds a fresh buffer and swaps
 * it in instead. A null rep_ is an empty string without an allocation, so code must rule it out
 * before it touches rep_->data. Sizes above maximumCharacters end in std::bad_alloc.
 */
#include "util/String.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>

#include "util/AprFormat.h"
#include "util/LegacyErrors.h"

namespace util {

namespace {

// Past this a power-of-two capacity no longer fits the signed 32-bit field.
const int32_t maximumCharacters = (1 << 30) - 1;

}  // namespace

// Doubles from 32 until the text and its closing zero fit: n = 31 needs 32 bytes and gets 32, n =
// 32 needs 33 and gets 64.
int32_t String::capacityFor(int32_t n) {
    // This test must come first: n + 1 would overflow at the largest int32_t, and the doubling
    // below would overflow once more than 2^30 bytes were needed.
    if (n < 0 || n > maximumCharacters) throw std::bad_alloc();
    int32_t needed = n + 1;
    int32_t capacity = 32;
    while (capacity < needed) capacity *= 2;
    return capacity;
}

// Returns an empty, terminated representation that already counts one owner, the caller. The
// header and the text are two separate blocks, so the text can later be replaced without moving
// the header that other code points to.
String::Representation* String::allocate(int32_t n) {
    int32_t capacity = capacityFor(n);
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
    if (data == nullptr) throw std::bad_alloc();
    Representation* created = static_cast<Representation*>(std::malloc(sizeof(Representation)));
    if (created == nullptr) {
        // The text block has no owner yet, so it must be freed here before throwing.
        std::free(data);
        throw std::bad_alloc();
    }
    created->data = data;
    created->capacity = capacity;
    created->length = 0;
    // malloc runs no constructors, so the atomic is built in place; release ends its lifetime by
    // hand to match.
    new (&created->refcount) std::atomic<int32_t>(1);
    data[0] = '\0';
    return created;
}

// Gives up one share. fetch_sub returns the count before the subtraction, so 1 means this was the
// last owner. The acquire-release order makes the other owners' earlier use of the buffer finish
// before it is freed.
void String::release(Representation* released) {
    if (released == nullptr) return;
    if (released->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::free(released->data);
        released->refcount.~atomic();
        std::free(released);
    }
}

// Null and "" both leave rep_ null, so an empty literal costs no allocation. The size is checked
// before the cast, which could otherwise cut a long length down to 32 bits.
String::String(const char* text) : rep_(nullptr) {
    if (text != nullptr && text[0] != '\0') {
        size_t size = std::strlen(text);
        if (size > static_cast<size_t>(maximumCharacters)) throw std::bad_alloc();
        assign(text, static_cast<int32_t>(size));
    }
}

String::String(const std::string& text) : rep_(nullptr) {
    if (!text.empty()) {
        if (text.size() > static_cast<size_t>(maximumCharacters)) throw std::bad_alloc();
        assign(text.data(), static_cast<int32_t>(text.size()));
    }
}

// A hint below count is raised to count, so the copy always fits its buffer. Null or a count of
// zero or less gives the empty string.
String::String(const char* chars, int32_t count, int32_t capacityHint) : rep_(nullptr) {
    if (chars != nullptr && count > 0) {
        assignReserved(chars, count, capacityHint > count ? capacityHint : count);
    }
}

// Goes through vformat, so even a short number gets that method's 1024-byte buffer.
String::String(long value) : rep_(nullptr) { format("%ld", value); }

String::String(int value) : rep_(nullptr) { format("%ld", static_cast<long>(value)); }

// Relaxed order is enough, because the source string holds a share and keeps the count above zero
// meanwhile.
String::String(const String& other) : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->refcount.fetch_add(1, std::memory_order_relaxed);
}

// The new share is taken and stored before the old one is released. Strings that already share a
// representation, including self-assignment and two null ones, return early.
String& String::operator=(const String& other) {
    if (rep_ == other.rep_) return *this;
    if (other.rep_ != nullptr) other.rep_->refcount.fetch_add(1, std::memory_order_relaxed);
    Representation* previous = rep_;
    rep_ = other.rep_;
    release(previous);
    return *this;
}

// Null drops the representation, while "" goes through assign and leaves an allocated buffer of
// length 0. Text inside our own buffer is handled by assign.
String& String::operator=(const char* text) {
    if (text == nullptr) {
        Representation* previous = rep_;
        rep_ = nullptr;
        release(previous);
        return *this;
    }
    size_t size = std::strlen(text);
    if (size > static_cast<size_t>(maximumCharacters)) throw std::bad_alloc();
    assign(text, static_cast<int32_t>(size));
    return *this;
}

String::~String() { release(rep_); }

// Two cases: without a buffer, or with a shared one, a new buffer takes over at most n characters
// of the old text; a sole owner keeps its text and length and only grows. Memory is obtained
// before rep_ is changed, so a failed allocation leaves the string as it was.
void String::prepareWrite(int32_t n) {
    if (n < 0) n = 0;
    if (rep_ == nullptr || rep_->refcount.load(std::memory_order_acquire) > 1) {
        Representation* created = allocate(n);
        int32_t keep = 0;
        if (rep_ != nullptr) {
            keep = rep_->length < n ? rep_->length : n;
            std::memcpy(created->data, rep_->data, static_cast<size_t>(keep));
        }
        created->length = keep;
        created->data[keep] = '\0';
        Representation* previous = rep_;
        rep_ = created;
        // The other owners may have let go since the count was read, so this release can be the
        // one that frees the old buffer.
        release(previous);
        return;
    }
    // The closing zero needs a byte too, so n equal to the capacity is already too much: 31 fits
    // in 32 bytes, 32 moves to 64.
    if (n >= rep_->capacity) {
        int32_t capacity = capacityFor(n);
        char* data = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (data == nullptr) throw std::bad_alloc();
        // The extra byte carries the closing zero along, since length is not touched on this path.
        std::memcpy(data, rep_->data, static_cast<size_t>(rep_->length) + 1);
        std::free(rep_->data);
        rep_->data = data;
        rep_->capacity = capacity;
    }
}

// Expects reserve to be at least count and chars to lie outside our own buffer, which prepareWrite
// may free before the copy. assign takes care of the second condition.
void String::assignReserved(const char* chars, int32_t count, int32_t reserve) {
    prepareWrite(reserve);
    std::memmove(rep_->data, chars, static_cast<size_t>(count));
    rep_->length = count;
    rep_->data[count] = '\0';
}

void String::assign(const char* chars, int32_t count) {
    if (count < 0) count = 0;
    if (rep_ != nullptr && chars >= rep_->data && chars < rep_->data + rep_->capacity) {
        // Assigning a part of ourselves: copy first, the buffer may move.
        String copy(chars, count, count);
        assignReserved(copy.c_str(), count, count);
        return;
    }
    assignReserved(chars, count, count);
}

void String::AssertIndexInRange(int32_t index) const {
    if (index < 0 || index >= length()) KESTROVA_THROW_OUT_OF_RANGE();
}

// An empty string rejects each index, so rep_ cannot be null after the check.
char String::charAt(int32_t index) const {
    AssertIndexInRange(index);
    return rep_->data[index];
}

void String::setCharAt(int32_t index, char value) {
    AssertIndexInRange(index);
    // Detaches from other copies without changing the length.
    prepareWrite(rep_->length);
    rep_->data[index] = value;
}

// Shared representations, and two null ones, are equal without comparing bytes. Otherwise the
// comparison goes by length, so zero bytes inside the text count.
bool String::equals(const String& other) const {
    if (rep_ == other.rep_) return true;
    int32_t size = length();
    return size == other.length() && std::memcmp(c_str(), other.c_str(), static_cast<size_t>(size)) == 0;
}

bool String::equals(const char* text) const {
    if (text == nullptr) return false;
    size_t size = std::strlen(text);
    return size == static_cast<size_t>(length()) && std::memcmp(c_str(), text, size) == 0;
}

namespace {

bool equalIgnoringCase(const char* left, const char* right, size_t size) {
    // A default std::locale is the current global one; it is built once here rather than for each
    // character.
    const std::locale locale;
    for (size_t i = 0; i < size; ++i) {
        if (std::toupper(left[i], locale) != std::toupper(right[i], locale)) return false;
    }
    return true;
}

}  // namespace

bool String::equalsIgnoreCase(const String& other) const {
    int32_t size = length();
    return size == other.length() && equalIgnoringCase(c_str(), other.c_str(), static_cast<size_t>(size));
}

bool String::equalsIgnoreCase(const char* text) const {
    if (text == nullptr) return false;
    size_t size = std::strlen(text);
    return size == static_cast<size_t>(length()) && equalIgnoringCase(c_str(), text, size);
}

bool String::equalsPrefix(const char* prefix) const {
    if (prefix == nullptr) return false;
    size_t size = std::strlen(prefix);
    return size <= static_cast<size_t>(length()) && std::memcmp(c_str(), prefix, size) == 0;
}

// Comparing size - offset with the other length avoids a sum that could overflow. An empty prefix
// matches at offset == size but not beyond it.
bool String::startsWith(const String& other, int32_t offset) const {
    int32_t size = length();
    if (offset < 0 || offset > size || size - offset < other.length()) return false;
    return std::memcmp(c_str() + offset, other.c_str(), static_cast<size_t>(other.length())) == 0;
}

bool String::endsWith(const char* chars, int32_t count) const {
    int32_t size = length();
    if (count < 0 || count > size || (chars == nullptr && count > 0)) return false;
    // A count of zero matches without calling memcmp, so chars may be null then.
    return count == 0 || std::memcmp(c_str() + size - count, chars, static_cast<size_t>(count)) == 0;
}

int32_t String::indexOf(char character, int32_t from) const {
    int32_t size = length();
    if (size == 0 || from < 0 || from >= size) return -1;
    // Searching for the zero character yields the position of the terminator, 3 for "abc", without
    // looking for zero bytes inside the text. split relies on telling this result from a real
    // match.
    if (character == '\0') return size;
    const void* found = std::memchr(rep_->data + from, character, static_cast<size_t>(size - from));
    return found == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(found) - rep_->data);
}

int32_t String::strstr(const char* text, int32_t from) const {
    int32_t size = length();
    if (text == nullptr || size == 0 || from < 0 || from >= size) return -1;
    // Searches the bytes in use; a zero byte inside the text ends it early.
    const char* found = std::strstr(rep_->data + from, text);
    return found == nullptr ? -1 : static_cast<int32_t>(found - rep_->data);
}

// Tries the last position where the text still fits and walks back: for "ab" in "abab" it starts
// at 4 - 2 = 2 and matches at once.
int32_t String::lastIndexOf(const char* text) const {
    if (text == nullptr || text[0] == '\0') return -1;
    size_t size = std::strlen(text);
    int32_t own = length();
    if (size > static_cast<size_t>(own)) return -1;
    for (int32_t position = own - static_cast<int32_t>(size); position >= 0; --position) {
        if (std::memcmp(rep_->data + position, text, size) == 0) return position;
    }
    return -1;
}

String String::substring(int32_t begin, int32_t end) const {
    if (begin < 0 || begin > end || end > length()) KESTROVA_THROW_OUT_OF_RANGE();
    // Returning here also covers a null rep_, whose only valid range is 0 to 0.
    if (begin == end) return String();
    return String(rep_->data + begin, end - begin, end - begin);
}

// Builds a new string and leaves this one alone. Null adds nothing, and an empty total returns a
// string without a representation.
String String::concat(const char* text) const {
    size_t extra = text == nullptr ? 0 : std::strlen(text);
    // Subtracting from the limit keeps the sum on the next line within int32_t.
    if (extra > static_cast<size_t>(maximumCharacters - length())) throw std::bad_alloc();
    int32_t total = length() + static_cast<int32_t>(extra);
    String result;
    if (total == 0) return result;
    result.prepareWrite(total);
    std::memcpy(result.rep_->data, c_str(), static_cast<size_t>(length()));
    if (extra > 0) std::memcpy(result.rep_->data + length(), text, extra);
    result.rep_->length = total;
    result.rep_->data[total] = '\0';
    return result;
}

// The whole text must be true or false in some letter case; blanks around it make it fail. On
// failure out keeps its value.
bool String::parseBool(const char* text, bool& out) {
    if (text == nullptr) return false;
    String value(text);
    if (value.equalsIgnoreCase("true")) {
        out = true;
        return true;
    }
    if (value.equalsIgnoreCase("false")) {
        out = false;
        return true;
    }
    return false;
}

// Leading blanks are skipped and text after the digits is ignored, so "12abc" gives 12. out is
// written only on success.
bool String::parseInt(const char* text, int32_t& out) {
    if (text == nullptr) return false;
    int value = 0;
    if (std::sscanf(text, "%d", &value) != 1) return false;
    out = value;
    return true;
}

// The type of out selects the base: this overload reads hexadecimal, so "10" gives 16 here and 10
// in the int32_t one.
bool String::parseInt(const char* text, uint32_t& out) {
    if (text == nullptr) return false;
    unsigned int value = 0;
    if (std::sscanf(text, "%x", &value) != 1) return false;
    out = value;
    return true;
}

void String::append(const char* bytes, int32_t count) {
    if (count <= 0 || bytes == nullptr) return;
    if (count > maximumCharacters - length()) throw std::bad_alloc();
    // Bytes from our own buffer must be found again after it may have moved.
    ptrdiff_t ownOffset = -1;
    if (rep_ != nullptr && bytes >= rep_->data && bytes < rep_->data + rep_->capacity) {
        ownOffset = bytes - rep_->data;
    }
    int32_t size = length();
    if (ownOffset >= 0) {
        // The extra share raises the count to at least 2, so prepareWrite must move to a new
        // buffer and the source bytes stay put in the old one.
        String keep(*this);  // keeps the source alive if prepareWrite detaches
        prepareWrite(size + count);
        std::memmove(rep_->data + size, keep.rep_->data + ownOffset, static_cast<size_t>(count));
    } else {
        prepareWrite(size + count);
        std::memmove(rep_->data + size, bytes, static_cast<size_t>(count));
    }
    rep_->length = size + count;
    rep_->data[rep_->length] = '\0';
}

// Sharing the representation means appending our own text, whether other is this very object or a
// copy. Doubling is limited to half the maximum so that 2 * size + 1 stays within what capacityFor
// accepts.
void String::append(const String& other) {
    if (other.length() == 0) return;
    if (rep_ == other.rep_) {
        int32_t size = length();
        if (size > maximumCharacters / 2) throw std::bad_alloc();
        prepareWrite(2 * size + 1);
        // Sole owner now (the other string may have detached us): copy our own text.
        std::memcpy(rep_->data + size, rep_->data, static_cast<size_t>(size));
        rep_->length = 2 * size;
        rep_->data[rep_->length] = '\0';
        return;
    }
    append(other.c_str(), other.length());
}

void String::append(const char* text) {
    if (text == nullptr) return;
    size_t size = std::strlen(text);
    if (size > static_cast<size_t>(maximumCharacters)) throw std::bad_alloc();
    append(text, static_cast<int32_t>(size));
}

// Replaces the whole text. The range check comes before prepareWrite, so a negative count changes
// nothing; zero leaves an allocated, empty string.
void String::fill(char character, int32_t count) {
    if (count < 0) KESTROVA_THROW_OUT_OF_RANGE();
    prepareWrite(count);
    std::memset(rep_->data, character, static_cast<size_t>(count));
    rep_->length = count;
    rep_->data[count] = '\0';
}

void String::toLowerCase() {
    if (rep_ == nullptr) return;
    prepareWrite(rep_->length);
    // Stops at the first zero byte, so characters after one inside the text keep their case. The
    // cast to unsigned char is needed because tolower is undefined for other negative values than
    // EOF.
    for (char* c = rep_->data; *c != '\0'; ++c) {
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
}

// The bounds are indexes, so they stay valid when prepareWrite moves the text. For " \tMiXed \n"
// begin is 2 and end is 7, and 5 bytes move to the front. All blanks give begin == end and length
// 0.
void String::trim() {
    int32_t size = length();
    const char* text = c_str();
    int32_t begin = 0;
    while (begin < size && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    int32_t end = size;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Also gives a null string a buffer, which the writes below need.
    prepareWrite(size);
    if (begin > 0) std::memmove(rep_->data, rep_->data + begin, static_cast<size_t>(end - begin));
    rep_->length = end - begin;
    rep_->data[rep_->length] = '\0';
}

void String::format(const char* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    vformat(formatText, arguments);
    va_end(arguments);
}

void String::vformat(const char* formatText, va_list arguments) {
    // Formats into a fresh buffer of the size prepareWrite(513) would give, so
    // that arguments pointing into our own text stay valid while formatting.
    int32_t capacity = capacityFor(513);
    // A larger buffer of our own sets the size of the new one; a shared or smaller one falls back
    // to 1024 bytes, since 513 characters need 514.
    if (rep_ != nullptr && rep_->refcount.load(std::memory_order_acquire) == 1 && rep_->capacity > capacity) {
        capacity = rep_->capacity;
    }
    // One less, because capacityFor adds the closing zero again: 1023 comes back as exactly 1024.
    Representation* created = allocate(capacity - 1);
    aprVsnprintf(created->data, static_cast<size_t>(created->capacity), formatText, arguments);
    created->length = static_cast<int32_t>(std::strlen(created->data));
    Representation* previous = rep_;
    rep_ = created;
    release(previous);
}

// Yields one piece more than there are separators. "a,b," is cut at 1 and 3, then start is 4, the
// length, and the last piece is empty.
void String::split(char separator, bool trimPieces, std::vector<String>& out) const {
    out.clear();
    int32_t start = 0;
    // The test against length() ends the loop for a zero separator, where indexOf returns the
    // length itself.
    for (int32_t found = indexOf(separator, 0); found >= 0 && found < length(); found = indexOf(separator, found + 1)) {
        out.push_back(substring(start, found));
        if (trimPieces) out.back().trim();
        start = found + 1;
    }
    out.push_back(substring(start, length()));
    if (trimPieces) out.back().trim();
}

}  // namespace util
