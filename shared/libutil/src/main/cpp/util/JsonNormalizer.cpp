#include "util/JsonNormalizer.h"

#include <cstring>

namespace util {

namespace {

// A document longer than this many tokens is followed by its brackets only
// from there on: a failing one (an unclosed brace in a long statement) then
// costs no more tokens, and one that turns out whole is tokenised again.
constexpr size_t TOKEN_LIMIT = 256;

inline bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline bool endsPrimitive(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case ',':
        case ':':
        case ']':
        case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

int JsonNormalizer::fail(int result) {
    failedOpen_.clear();
    for (size_t i = 0; i < openContainers_.size(); ++i) failedOpen_.push(tokens_[openContainers_[i]].start);
    return result;
}

void JsonNormalizer::reset() {
    tokens_.clear();
    openContainers_.clear();
    failedOpen_.clear();
}

// kTokens: build the token list; past tokenLimit tokens, hand the open
// containers over to failedOpen_, drop the tokens and return TOKENS_DROPPED
// with resume at the next byte. Otherwise only the open containers are
// followed, as their bracket positions straight in failedOpen_ (which may
// already hold those of a token pass): the outcome is the same, as a failure
// depends on nothing else.
template <bool kTokens>
int JsonNormalizer::scan(const char* begin, const char* end, size_t tokenLimit, const char*& resume) {
    if (begin == nullptr) return NO_TEXT;
    auto anyOpen = [this] { return kTokens ? !openContainers_.empty() : !failedOpen_.empty(); };
    auto failWith = [this](int result) { return kTokens ? fail(result) : result; };
    // parent: the token that receives the next value; every open container has
    // an index at or below it, so the innermost open one is the stack's top.
    long parent = -1;
    for (const char* p = begin; p < end; ++p) {
        if (kTokens && tokens_.size() >= tokenLimit) {
            fail(SUCCESS);  // the open containers' brackets into failedOpen_
            tokens_.clear();
            openContainers_.clear();
            resume = p;
            return TOKENS_DROPPED;
        }
        const char c = *p;
        switch (c) {
            case '\0':
                return anyOpen() ? failWith(INCOMPLETE) : SUCCESS;
            case '"':
            case '\'': {
                const char* q = p + 1;
                while (true) {
                    if (q >= end || *q == '\0') return failWith(INCOMPLETE);
                    if (*q == c) break;
                    if (*q == '\\' && q + 1 < end) {
                        ++q;
                        switch (*q) {
                            case '"':
                            case '\'':
                            case '/':
                            case '\\':
                            case 'b':
                            case 'f':
                            case 'n':
                            case 'r':
                            case 't':
                                break;
                            case 'u':
                                for (int i = 0; i < 4 && q + 1 < end && q[1] != '\0'; ++i) {
                                    ++q;
                                    if (!isHexDigit(*q)) return failWith(INVALID);
                                }
                                break;
                            default:
                                return failWith(INVALID);
                        }
                    }
                    ++q;
                }
                if (kTokens) {
                    if (parent >= 0) tokens_[parent].size++;
                    tokens_.push_back(Token{p + 1, q - (p + 1), 0, STRING});
                }
                p = q;
                break;
            }
            case '{':
            case '[':
                if (kTokens) {
                    if (parent >= 0) tokens_[parent].size++;
                    tokens_.push_back(Token{p, -1, 0, c == '{' ? OBJECT : ARRAY});
                    parent = static_cast<long>(tokens_.size() - 1);
                    openContainers_.push_back(static_cast<uint32_t>(parent));
                } else {
                    failedOpen_.push(p);
                }
                break;
            case '}':
            case ']': {
                // With a container open, parent is never negative.
                if (!anyOpen()) return failWith(INVALID);
                if (!kTokens) {
                    if (*failedOpen_.back() != (c == '}' ? '{' : '[')) return INVALID;
                    failedOpen_.pop_back();
                    if (failedOpen_.empty()) return SUCCESS;
                    break;
                }
                Token& open = tokens_[openContainers_.back()];
                if (open.kind != (c == '}' ? OBJECT : ARRAY)) return fail(INVALID);
                open.length = p + 1 - open.start;
                openContainers_.pop_back();
                if (openContainers_.empty()) return SUCCESS;  // the root is complete
                parent = openContainers_.back();
                break;
            }
            case ':':
                if (kTokens && !tokens_.empty()) parent = static_cast<long>(tokens_.size() - 1);
                break;
            case ',':
                if (kTokens && parent >= 0 && (tokens_[parent].kind == STRING || tokens_[parent].kind == PRIMITIVE)) {
                    parent = openContainers_.empty() ? -1 : static_cast<long>(openContainers_.back());
                }
                break;
            case '\t':
            case '\n':
            case '\r':
            case ' ':
                break;
            default: {
                const char* q = p;
                while (q < end && !endsPrimitive(*q)) ++q;
                if (kTokens) {
                    if (parent >= 0) tokens_[parent].size++;
                    tokens_.push_back(Token{p, q - p, 0, PRIMITIVE});
                }
                p = q - 1;
                break;
            }
        }
    }
    return anyOpen() ? failWith(INCOMPLETE) : SUCCESS;
}

int JsonNormalizer::parse(const char* begin, const char* end) {
    reset();
    const char* resume = nullptr;
    return scan<true>(begin, end, SIZE_MAX, resume);
}

size_t JsonNormalizer::skipNested(size_t index) const {
    const Token& token = tokens_[index];
    const char* end = token.start + (token.length > 0 ? token.length : 0);
    size_t next = index + 1;
    while (next < tokens_.size() && tokens_[next].start < end) ++next;
    return next;
}

int JsonNormalizer::normalize(const char* text, size_t length, const char*& end, IStringAppender& appender,
                              const char* marker) {
    end = text;
    const char* last = text == nullptr ? nullptr : text + length;
    reset();
    const char* resume = nullptr;
    int result = scan<true>(text, last, TOKEN_LIMIT, resume);
    if (result == TOKENS_DROPPED) {
        result = scan<false>(resume, last, 0, resume);
        if (result != SUCCESS) return result;
        result = parse(text, last);
    }
    if (result != SUCCESS) return result;
    if (tokens_.empty()) return INCOMPLETE;
    const size_t markerLength = std::strlen(marker);
    const Token& root = tokens_[0];
    if (root.kind == ARRAY) {
        appender.append(marker, markerLength);
        end = root.start + root.length;
        return SUCCESS;
    }
    if (root.kind != OBJECT) return INCOMPLETE;
    const char* rootEnd = root.start + root.length;
    appender.append('{');
    size_t i = 1;
    bool first = true;
    while (i < tokens_.size() && tokens_[i].start < rootEnd) {
        if (!first) appender.append(',');
        first = false;
        const Token& key = tokens_[i];
        if (key.kind == OBJECT || key.kind == ARRAY) {
            // A bare container (no JSON, but the tokenizer takes it) loses its
            // content like any value: written as a key, its bytes would carry
            // the values nested in it, and each level of nesting again.
            appender.append(marker, markerLength);
            i = skipNested(i);
            continue;
        }
        if (key.size == 0) {
            appender.append(marker, markerLength);
            ++i;
            continue;
        }
        appender.append('"');
        appender.append(key.start, key.length > 0 ? static_cast<size_t>(key.length) : 0);
        appender.append('"');
        appender.append(':');
        appender.append(marker, markerLength);
        // skip the value and everything nested in it
        i = i + 1 < tokens_.size() ? skipNested(i + 1) : i + 1;
    }
    appender.append('}');
    end = rootEnd;
    return SUCCESS;
}

void JsonNormalizer::release() {
    tokens_.release();
    openContainers_.release();
    failedOpen_.release();
}

}  // namespace util
