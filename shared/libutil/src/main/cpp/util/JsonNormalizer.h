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

    // Positions of open brackets in document order (innermost last), held as
    // runs of evenly spaced positions: a long row of "{" or "{ " is one entry.
    class OpenBrackets {
    public:
        void push(const char* position) {
            if (!runs_.empty()) {
                Run& run = runs_.back();
                const char* last = run.last();
                if (position > last && static_cast<size_t>(position - last) <= UINT32_MAX) {
                    const auto gap = static_cast<uint32_t>(position - last);
                    if (run.count == 1) {
                        run.stride = gap;
                        run.count = 2;
                        return;
                    }
                    if (gap == run.stride && run.count < UINT32_MAX) {
                        ++run.count;
                        return;
                    }
                }
            }
            runs_.push_back(Run{position, 0, 1});
        }
        // Requires: not empty.
        const char* back() const { return runs_.back().last(); }
        void pop_back() {
            if (--runs_.back().count == 0) runs_.pop_back();
        }
        bool empty() const { return runs_.empty(); }
        void clear() { runs_.clear(); }
        void release() {
            runs_.clear();
            runs_.shrink_to_fit();
        }
        void swap(OpenBrackets& other) { runs_.swap(other.runs_); }
        // The place a series of questions has reached.
        struct Cursor {
            size_t run = 0;
            const char* next = nullptr;  // the run's first position at or after the last question
        };
        // Whether position is one of them. Questions come in increasing
        // position order; asking each position in turn costs no division.
        bool contains(const char* position, Cursor& cursor) const {
            while (cursor.run < runs_.size() && runs_[cursor.run].last() < position) {
                ++cursor.run;
                cursor.next = nullptr;
            }
            if (cursor.run == runs_.size()) return false;
            const Run& run = runs_[cursor.run];
            if (cursor.next == nullptr) cursor.next = run.first;
            if (position < cursor.next) return false;
            if (position > cursor.next) {
                // position <= last, so count >= 2 and stride > 0
                const size_t skipped = static_cast<size_t>(position - run.first) + run.stride - 1;
                cursor.next = run.first + skipped / run.stride * run.stride;
                if (position != cursor.next) return false;
            }
            cursor.next += run.stride;
            return true;
        }

    private:
        struct Run {
            const char* first;
            uint32_t stride;  // meaningful from two positions on
            uint32_t count;
            const char* last() const { return first + static_cast<size_t>(count - 1) * stride; }
        };
        std::vector<Run> runs_;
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

    const Token* tokensBegin() const { return tokens_.data(); }
    size_t tokenCount() const { return tokens_.size(); }

    // Containers left open by the last failed parse, in document order: a parse
    // starting at one of them fails the same way.
    const OpenBrackets& openAtFailure() const { return failedOpen_; }
    // Moves them into `target` (replacing its content) without copying.
    void takeOpenAtFailure(OpenBrackets& target) {
        target.clear();
        target.swap(failedOpen_);
    }

private:
    // 32 places inside the object, then a growing heap vector.
    template <class T>
    class InlineVector {
    public:
        void push_back(const T& value) {
            if (count_ < kInline) {
                inlineItems_[count_++] = value;
                return;
            }
            if (count_ == kInline) heap_.assign(inlineItems_, inlineItems_ + kInline);
            heap_.push_back(value);
            ++count_;
        }
        T& operator[](size_t i) { return count_ <= kInline ? inlineItems_[i] : heap_[i]; }
        const T& operator[](size_t i) const { return count_ <= kInline ? inlineItems_[i] : heap_[i]; }
        T& back() { return (*this)[count_ - 1]; }
        void pop_back() {
            if (count_ > kInline) heap_.pop_back();
            if (--count_ == kInline) heap_.clear();
        }
        const T* data() const { return count_ <= kInline ? inlineItems_ : heap_.data(); }
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        void clear() {
            heap_.clear();
            count_ = 0;
        }
        void release() {
            clear();
            heap_.shrink_to_fit();
        }

    private:
        static constexpr size_t kInline = 32;
        T inlineItems_[kInline];
        std::vector<T> heap_;
        size_t count_ = 0;
    };

    static constexpr int TOKENS_DROPPED = -1;

    void reset();
    int fail(int result);
    // The first token after the token at index and everything nested in it.
    size_t skipNested(size_t index) const;
    template <bool kTokens>
    int scan(const char* begin, const char* end, size_t tokenLimit, const char*& resume);

    InlineVector<Token> tokens_;
    InlineVector<uint32_t> openContainers_;  // indices, innermost last
    OpenBrackets failedOpen_;                // filled only by failures
};

}  // namespace util
