// One row of the option table: the environment suffix, how the value text is
// parsed and the configuration field that receives it. The row points into the
// configuration object it was built from and lives only while that merge runs.
#pragma once

#include <cstdint>
#include <string>

namespace util {
class String;
}

namespace agent {

// The numbers are fixed; a row of an unknown type is ignored.
enum class OptionType : int32_t {
    CharBuffer = 0,
    Text = 1,
    Bool = 2,
    TriState = 3,
    Scaled = 4,
    Hex = 5,
    Size = 6,
    LogLevel = 7,
    StdText = 8
};

struct OptionEntry {
    std::string envSuffix;  // empty: the option has no environment variable
    OptionType type = OptionType::Text;
    void* target = nullptr;
    int64_t multiplier = 0;    // CharBuffer: the array's capacity in bytes
    int64_t defaultValue = 0;  // the field's value when the row was built; used in warnings only

    // The factories take the default from the field's current value.
    static OptionEntry text(std::string envSuffix, util::String& field);
    static OptionEntry stdText(std::string envSuffix, std::string& field);
    static OptionEntry charBuffer(std::string envSuffix, char* field, int64_t capacity);
    static OptionEntry boolean(std::string envSuffix, bool& field);
    static OptionEntry triState(std::string envSuffix, int32_t& field);
    static OptionEntry scaled(std::string envSuffix, uint64_t& field, int64_t multiplier);
    static OptionEntry hex(std::string envSuffix, uint64_t& field);
    static OptionEntry size(std::string envSuffix, uint64_t& field, int64_t multiplier);
    static OptionEntry logLevel(std::string envSuffix, int32_t& field);
};

}  // namespace agent
