/*
 * Keeps a series' dimensions in a vector sorted by key and turns single entries into protocol
 * messages. Adding and finding share one binary search, which works only because add inserts at
 * the sorted place. The same order lets compare walk two sets in step.
 */
#include "agent/metrics/Dimensions.h"

#include <algorithm>

#include "agent/communication/AutoPointer.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageOperations.h"
#include "agent/metrics/WellKnownDimension.h"
#include "protocols/messages/timeseries.pb-c.h"

namespace agent {
namespace metrics {

namespace {

constexpr std::uint16_t US_ASCII = 367;

// string::compare may return any magnitude; this reduces it to -1, 0 or 1, the values compare
// returns elsewhere.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

// The search yields the first entry not less than the key, which is either the duplicate or the
// place to insert. With "a" and "c" present, "b" goes before "c". Inserting may move entries, so
// pointers from find end here.
bool Dimensions::add(const std::string& key, const std::string& value, std::uint16_t codePage) {
    auto position =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [](const Entry& entry, const std::string& wanted) { return entry.first < wanted; });
    if (position != entries_.end() && position->first == key) return false;
    entries_.insert(position, Entry(key, DimensionValue{codePage, value}));
    return true;
}

bool Dimensions::addHex(const std::string& key, std::uint64_t number) { return add(key, toHex(number), US_ASCII); }

bool Dimensions::addWellKnown(int number, std::uint64_t value) { return addHex(dimensionKeyName(number), value); }

// The result points into the vector and holds only until the next add.
const DimensionValue* Dimensions::find(const std::string& key) const {
    auto position =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [](const Entry& entry, const std::string& wanted) { return entry.first < wanted; });
    return position != entries_.end() && position->first == key ? &position->second : nullptr;
}

std::string Dimensions::toString() const {
    if (entries_.empty()) return "[]";
    std::string text = "[ ";
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!first) text += ", ";
        first = false;
        text += "{ '";
        text += entry.first;
        text += "', { '";
        text += entry.second.value;
        text += "', ";
        text += std::to_string(entry.second.codePage);
        text += " }}";
    }
    text += " ]";
    return text;
}

int Dimensions::compare(const Dimensions& other) const {
    // Size decides before content, so { "z" } orders before { "a", "b" }.
    if (entries_.size() != other.entries_.size()) return entries_.size() < other.entries_.size() ? -1 : 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& mine = entries_[i];
        const Entry& theirs = other.entries_[i];
        // Byte-wise, like the entries' sort order (a text may hold a zero byte).
        if (int result = mine.first.compare(theirs.first)) return sign(result);
        if (int result = mine.second.value.compare(theirs.second.value)) return sign(result);
        if (mine.second.codePage != theirs.second.codePage)
            return mine.second.codePage < theirs.second.codePage ? -1 : 1;
    }
    return 0;
}

std::string toHex(std::uint64_t number) {
    static const char DIGITS[] = "0123456789ABCDEF";
    // 64 bits at 4 bits a digit need at most 16 characters. Digits fill the buffer from its end:
    // 26 stores 'A', then '1', giving "1A". No terminator is written, so the length is passed on.
    char buffer[16];
    std::size_t start = sizeof buffer;
    do {
        buffer[--start] = DIGITS[number & 0xF];
        number >>= 4;
    } while (number != 0);
    return std::string(buffer + start, sizeof buffer - start);
}

Protocols__Messages__Timeseries__Dimension* createDimensionMessage(const Dimensions::Entry& entry,
                                                                   communication::MessageAllocator& allocator) {
    using DimensionMessage = communication::Message<Protocols__Messages__Timeseries__Dimension,
                                                    protocols__messages__timeseries__dimension__init>;
    DimensionMessage dimension = DimensionMessage::create(allocator);
    // Frees the half-built message if either string allocation throws; release then leaves it to
    // the caller.
    communication::AutoPointer owner(allocator, dimension.base(), communication::AutoPointer::Kind::MESSAGE);
    dimension->key = communication::detail::createString(allocator, entry.first.data(), entry.first.size(), US_ASCII);
    dimension->value = communication::detail::createString(allocator, entry.second.value.data(),
                                                           entry.second.value.size(), entry.second.codePage);
    owner.release();
    return dimension.get();
}

}  // namespace metrics
}  // namespace agent
