/*
 * Builds the rows of the option table by binding an environment suffix and a field's address to a
 * type tag, all through one helper. The row keeps only an untyped pointer, so the tag is the sole
 * record of what it points at: each factory's tag and parameter type must agree with the cast that
 * OptionTable makes for that tag. Text rows carry a default of 0, as their parsing never warns.
 */
#include "agent/OptionEntry.h"

#include <utility>

namespace agent {

namespace {

OptionEntry makeEntry(std::string envSuffix, OptionType type, void* target, int64_t multiplier, int64_t defaultValue) {
    OptionEntry entry;
    entry.envSuffix = std::move(envSuffix);
    entry.type = type;
    entry.target = target;
    entry.multiplier = multiplier;
    entry.defaultValue = defaultValue;
    return entry;
}

}  // namespace

OptionEntry OptionEntry::text(std::string envSuffix, util::String& field) {
    return makeEntry(std::move(envSuffix), OptionType::Text, &field, 0, 0);
}

OptionEntry OptionEntry::stdText(std::string envSuffix, std::string& field) {
    return makeEntry(std::move(envSuffix), OptionType::StdText, &field, 0, 0);
}

// The capacity travels in the multiplier, as a row has no member of its own for it.
OptionEntry OptionEntry::charBuffer(std::string envSuffix, char* field, int64_t capacity) {
    return makeEntry(std::move(envSuffix), OptionType::CharBuffer, field, capacity, 0);
}

OptionEntry OptionEntry::boolean(std::string envSuffix, bool& field) {
    return makeEntry(std::move(envSuffix), OptionType::Bool, &field, 0, field ? 1 : 0);
}

OptionEntry OptionEntry::triState(std::string envSuffix, int32_t& field) {
    return makeEntry(std::move(envSuffix), OptionType::TriState, &field, 0, field);
}

// The default is the field's content as it stands, already scaled: with multiplier 1024, a field
// of 2048 gives default 2048, not 2.
OptionEntry OptionEntry::scaled(std::string envSuffix, uint64_t& field, int64_t multiplier) {
    return makeEntry(std::move(envSuffix), OptionType::Scaled, &field, multiplier, static_cast<int64_t>(field));
}

OptionEntry OptionEntry::hex(std::string envSuffix, uint64_t& field) {
    return makeEntry(std::move(envSuffix), OptionType::Hex, &field, 0, static_cast<int64_t>(field));
}

OptionEntry OptionEntry::size(std::string envSuffix, uint64_t& field, int64_t multiplier) {
    return makeEntry(std::move(envSuffix), OptionType::Size, &field, multiplier, static_cast<int64_t>(field));
}

OptionEntry OptionEntry::logLevel(std::string envSuffix, int32_t& field) {
    return makeEntry(std::move(envSuffix), OptionType::LogLevel, &field, 0, field);
}

}  // namespace agent
