// The value a caller hands to an attachment's setField: its kind, a 64-bit
// number word and up to two strings (the string of a string value, the key
// and the mapped value of a key-value value). A plain value, built and read
// on the caller's thread; setField copies what it needs.
#pragma once

#include <cstdint>
#include <optional>

#include "util/HashableString.h"

namespace correlation {

struct AttachmentValue {
    enum Kind : int32_t {
        EMPTY = 0,
        INTEGER = 1,
        STRING = 2,
        KEY_VALUE = 3,
        DOUBLE = 4,
        COMPLEX = 5,
        BYTE_ARRAY = 6,
        FLOAT = 7,
    };

    Kind kind = EMPTY;
    int64_t number = 0;
    std::optional<util::HashableString> first;
    std::optional<util::HashableString> second;
};

}  // namespace correlation
