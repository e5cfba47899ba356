// The dimension set of a time series: key texts with their values, such as the
// process id or the disk a value belongs to. Part of every series key. Entries
// are kept sorted by key, so that equal sets compare equal and iterate alike
// whatever order they were filled in. No lock: filled by the thread that builds
// a key, only read once the key is in a series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/metrics/DimensionValue.h"

struct Protocols__Messages__Timeseries__Dimension;

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace metrics {

class Dimensions {
public:
    typedef std::pair<std::string, DimensionValue> Entry;
    typedef std::vector<Entry>::const_iterator const_iterator;

    // Adds the entry unless the key is present; false (and nothing changed) when it is.
    [[nodiscard]] bool add(const std::string& key, const std::string& value, std::uint16_t codePage);
    // The number in upper-case hexadecimal, code page 367.
    [[nodiscard]] bool addHex(const std::string& key, std::uint64_t number);
    // addHex under the key text of a WellKnownDimension number.
    [[nodiscard]] bool addWellKnown(int number, std::uint64_t value);

    // Null when the key is absent.
    const DimensionValue* find(const std::string& key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // "[]", or "[ { 'key', { 'value', 367 }}, ... ]".
    std::string toString() const;
    // Fewer entries order first; then entry by entry: key, value, code page.
    int compare(const Dimensions& other) const;
    bool operator==(const Dimensions& other) const { return compare(other) == 0; }

private:
    std::vector<Entry> entries_;  // sorted by key
};

// Upper-case hexadecimal without prefix or leading zeros; 0 gives "0".
std::string toHex(std::uint64_t number);

// A protocols.messages.timeseries.Dimension in the allocator: the key in code
// page 367, the value in its own. Throws OutOfMessageBuffersException (nothing
// stays allocated), util::IllegalArgumentException for a value in code page 0.
Protocols__Messages__Timeseries__Dimension* createDimensionMessage(const Dimensions::Entry& entry,
                                                                   communication::MessageAllocator& allocator);

}  // namespace metrics
}  // namespace agent
