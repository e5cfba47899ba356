// The header-like string maps of a request (its data, its request and
// response headers): each key, with ASCII letter case folded, to all its
// values in the order they were added, iterated in MapComparator's key order.
// An array sorted by key: a request's maps hold a few keys each, and one
// block for all of them costs less than a tree node per key. Lookups by a C
// text make no string. Entries move on insertion and erasure (their values'
// texts stay where they are). A map made and dropped per request hands its
// first block, emptied, to a small stock of its thread that the next map takes
// it from (none under the address sanitizer), and its names' and values'
// blocks to HeaderTexts. A plain value; one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Node/MapComparator.h"
#include "util/ThreadStock.h"

namespace Node {

// The blocks of texts longer than a short string that the header maps of a
// thread dropped, kept for the next maps' texts: a request's maps hold the
// same few such texts each time (its user agent and cookies, the names and
// values the sensor sets). A text is written over before it is read again;
// blocks of more than 1 KiB go back to the heap. Any thread, each with its
// own stock (none under the address sanitizer).
class HeaderTexts {
public:
    // An empty text with room for at least size bytes where the stock has a
    // block; a plain empty text for a short one.
    static std::string room(std::size_t size) noexcept {
        std::string text;
        if (size > SHORT_TEXT) Stock::take(text);
        return text;
    }
    static std::string copy(const char* bytes, std::size_t size) {
        std::string text = room(size);
        text.assign(bytes, size);
        return text;
    }
    static std::string copy(const std::string& text) { return copy(text.data(), text.size()); }
    // Keeps the text's block, if it has one worth keeping; the text is left empty or as it was.
    static void give(std::string& text) noexcept {
        if (text.capacity() <= SHORT_TEXT || text.capacity() > LARGEST_KEPT) return;
        text.clear();
        Stock::give(text);
    }

private:
    // The capacity of a text without a block of its own.
    static constexpr std::size_t SHORT_TEXT = 15;
    static constexpr std::size_t LARGEST_KEPT = 1024;
    struct Blocks;
    // Enough for the texts of several requests in flight.
    using Stock = util::ThreadStock<Blocks, std::string, 32>;
};

// The values of one key, in the order they were added. Almost every header has
// one value: it is held in place, and only further values take a block. A
// plain value; one thread at a time.
class TextList {
    template <typename List, typename Text>
    class Position {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef std::string value_type;
        typedef std::ptrdiff_t difference_type;
        typedef Text* pointer;
        typedef Text& reference;

        Position() = default;
        Position(List* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        Position& operator++() {
            ++at_;
            return *this;
        }
        Position operator++(int) {
            Position before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const Position& left, const Position& right) { return left.at_ == right.at_; }
        friend bool operator!=(const Position& left, const Position& right) { return left.at_ != right.at_; }

    private:
        List* list_ = nullptr;
        std::size_t at_ = 0;
    };

public:
    typedef std::string value_type;
    typedef std::size_t size_type;
    typedef std::string& reference;
    typedef const std::string& const_reference;
    typedef Position<TextList, std::string> iterator;
    typedef Position<const TextList, const std::string> const_iterator;

    TextList() = default;
    TextList(const TextList&) = default;
    TextList& operator=(const TextList&) = default;
    // A list moved from is empty, as a vector moved from is.
    TextList(TextList&& other) noexcept
        : first_(std::move(other.first_)), more_(std::move(other.more_)), held_(other.held_) {
        other.clear();
    }
    TextList& operator=(TextList&& other) noexcept {
        if (this == &other) return *this;
        first_ = std::move(other.first_);
        more_ = std::move(other.more_);
        held_ = other.held_;
        other.clear();
        return *this;
    }
    TextList(std::initializer_list<std::string> texts) {
        for (const std::string& text : texts) push_back(text);
    }

    size_type size() const { return held_ ? 1 + more_.size() : 0; }
    bool empty() const { return !held_; }
    std::string& operator[](size_type at) { return at == 0 ? first_ : more_[at - 1]; }
    const std::string& operator[](size_type at) const { return at == 0 ? first_ : more_[at - 1]; }
    std::string& front() { return first_; }
    const std::string& front() const { return first_; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    void push_back(const std::string& text) {
        if (held_) {
            more_.push_back(text);
        } else {
            first_ = text;
            held_ = true;
        }
    }
    void push_back(std::string&& text) {
        if (held_) {
            more_.push_back(std::move(text));
        } else {
            first_ = std::move(text);
            held_ = true;
        }
    }
    // A new empty last value, to be written in place with up to size bytes.
    std::string& addEmpty(std::size_t size) {
        if (!held_) {
            held_ = true;
            first_ = HeaderTexts::room(size);
            return first_;
        }
        more_.push_back(HeaderTexts::room(size));
        return more_.back();
    }
    // Hands the values' blocks to HeaderTexts; the list is left empty.
    void giveTexts() noexcept {
        HeaderTexts::give(first_);
        for (std::string& text : more_) HeaderTexts::give(text);
        clear();
    }
    void clear() {
        first_.clear();
        more_.clear();
        held_ = false;
    }

    friend bool operator==(const TextList& left, const TextList& right) {
        return left.held_ == right.held_ && left.first_ == right.first_ && left.more_ == right.more_;
    }
    friend bool operator!=(const TextList& left, const TextList& right) { return !(left == right); }
    friend bool operator==(const TextList& left, const std::vector<std::string>& right) {
        return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin());
    }
    friend bool operator==(const std::vector<std::string>& left, const TextList& right) { return right == left; }

private:
    std::string first_;
    std::vector<std::string> more_;
    bool held_ = false;
};

class StringMapI {
public:
    typedef std::string key_type;
    typedef TextList mapped_type;
    typedef std::pair<std::string, mapped_type> value_type;
    typedef std::vector<value_type>::iterator iterator;
    typedef std::vector<value_type>::const_iterator const_iterator;
    typedef std::size_t size_type;

    StringMapI() = default;
    StringMapI(const StringMapI&) = default;
    StringMapI(StringMapI&&) noexcept = default;
    StringMapI& operator=(const StringMapI&) = default;
    StringMapI& operator=(StringMapI&&) noexcept = default;
    ~StringMapI() { giveBack(entries_); }
    // A repeated key keeps its first entry, as a std::map would.
    StringMapI(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) emplace(entry.first, entry.second);
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    MapComparator key_comp() const { return MapComparator(); }

    // The first entry whose key is not below key.
    iterator lower_bound(const char* key) { return entries_.begin() + lowerIndex(key); }
    const_iterator lower_bound(const char* key) const { return entries_.begin() + lowerIndex(key); }
    iterator lower_bound(const std::string& key) { return lower_bound(key.c_str()); }
    const_iterator lower_bound(const std::string& key) const { return lower_bound(key.c_str()); }

    iterator find(const char* key) { return entries_.begin() + findIndex(key); }
    const_iterator find(const char* key) const { return entries_.begin() + findIndex(key); }
    iterator find(const std::string& key) { return find(key.c_str()); }
    const_iterator find(const std::string& key) const { return find(key.c_str()); }

    size_type count(const char* key) const { return findIndex(key) == entries_.size() ? 0 : 1; }
    size_type count(const std::string& key) const { return count(key.c_str()); }

    // Throws std::out_of_range for an absent key.
    mapped_type& at(const std::string& key) {
        const iterator found = find(key);
        if (found == end()) throw std::out_of_range("StringMapI::at");
        return found->second;
    }
    const mapped_type& at(const std::string& key) const {
        const const_iterator found = find(key);
        if (found == end()) throw std::out_of_range("StringMapI::at");
        return found->second;
    }

    // The values of key, an empty list added when it is absent (the key is
    // copied only then).
    mapped_type& operator[](const std::string& key) {
        const std::size_t at = lowerIndex(key.c_str());
        if (at < entries_.size() && MapComparator::compare(key.c_str(), entries_[at].first.c_str()) == 0) {
            return entries_[at].second;
        }
        return insertAt(at, HeaderTexts::copy(key), mapped_type())->second;
    }
    mapped_type& operator[](const char* key) {
        const std::size_t at = lowerIndex(key);
        if (at < entries_.size() && MapComparator::compare(key, entries_[at].first.c_str()) == 0) {
            return entries_[at].second;
        }
        return insertAt(at, HeaderTexts::copy(key, std::strlen(key)), mapped_type())->second;
    }

    // Adds the entry when its key is absent; the entry of the key and whether it was added.
    std::pair<iterator, bool> emplace(std::string key, mapped_type values) {
        const std::size_t at = lowerIndex(key.c_str());
        if (at < entries_.size() && MapComparator::compare(key.c_str(), entries_[at].first.c_str()) == 0) {
            return {entries_.begin() + at, false};
        }
        return {insertAt(at, std::move(key), std::move(values)), true};
    }
    // Requires: hint is lower_bound(key) and the key is absent.
    iterator emplace_hint(const_iterator hint, std::string key, mapped_type values) {
        return insertAt(static_cast<std::size_t>(hint - entries_.begin()), std::move(key), std::move(values));
    }

    // Requires: key orders after every key of the map. Its entry, added at
    // the end without a search, and its values (none yet), for keys that come
    // in order.
    mapped_type& append(std::string&& key) {
        if (entries_.capacity() == 0) takeFirstBlock();
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
        return entries_.back().second;
    }

    size_type erase(const char* key) {
        const std::size_t at = findIndex(key);
        if (at == entries_.size()) return 0;
        entries_.erase(entries_.begin() + at);
        return 1;
    }
    size_type erase(const std::string& key) { return erase(key.c_str()); }

    friend bool operator==(const StringMapI& left, const StringMapI& right) { return left.entries_ == right.entries_; }
    friend bool operator!=(const StringMapI& left, const StringMapI& right) { return !(left == right); }

    // The blocks the calling thread's stock holds (for tests).
    static std::size_t stockedBlocks() { return Stock::count(); }

private:
    // Room for a request's usual headers in the first block.
    static constexpr std::size_t FIRST_CAPACITY = 16;
    // Empty vectors of FIRST_CAPACITY. A few maps live at once per request:
    // enough for some requests in flight.
    struct FirstBlocks;
    using Stock = util::ThreadStock<FirstBlocks, std::vector<value_type>, 8>;

    static void giveBack(std::vector<value_type>& entries) noexcept {
        for (value_type& entry : entries) {
            HeaderTexts::give(entry.first);
            entry.second.giveTexts();
        }
        if (entries.capacity() != FIRST_CAPACITY) return;
        entries.clear();
        Stock::give(entries);
    }
    void takeFirstBlock() {
        if (!Stock::take(entries_)) entries_.reserve(FIRST_CAPACITY);
    }

    std::size_t lowerIndex(const char* key) const {
        std::size_t low = 0;
        std::size_t high = entries_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (MapComparator::compare(entries_[middle].first.c_str(), key) < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }
    // entries_.size() when the key is absent.
    std::size_t findIndex(const char* key) const {
        const std::size_t at = lowerIndex(key);
        if (at < entries_.size() && MapComparator::compare(key, entries_[at].first.c_str()) == 0) return at;
        return entries_.size();
    }
    iterator insertAt(std::size_t at, std::string key, mapped_type values) {
        if (entries_.capacity() == 0) takeFirstBlock();
        return entries_.emplace(entries_.begin() + at, std::move(key), std::move(values));
    }

    std::vector<value_type> entries_;
};

}  // namespace Node
