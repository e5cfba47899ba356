/*
 * Finds a field by a linear scan over the descriptor's fields, comparing names character by
 * character in upper case.
 */
#include "util/protobuf/FieldLookup.h"

#include <cstring>
#include <locale>

#include "util/Preconditions.h"

namespace util {
namespace protobuf {

const ProtobufCFieldDescriptor* get_field_by_name_ignore_case(const ProtobufCMessageDescriptor* descriptor,
                                                              const char* field_name) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(descriptor != nullptr, "descriptor != NULL");
    KESTROVA_REQUIRE_ARGUMENT_TEXT(field_name != nullptr, "field_name != NULL");
    const std::locale locale;
    const std::size_t length = std::strlen(field_name);
    for (unsigned i = 0; i < descriptor->n_fields; ++i) {
        const char* name = descriptor->fields[i].name;
        // Equal lengths let the loop below index both names with one counter; "id" cannot match
        // "ids".
        if (std::strlen(name) != length) {
            continue;
        }
        bool equal = true;
        for (std::size_t c = 0; c < length && equal; ++c) {
            // This overload from <locale> takes a plain char, so negative values need no cast.
            equal = std::toupper(name[c], locale) == std::toupper(field_name[c], locale);
        }
        if (equal) {
            return &descriptor->fields[i];
        }
    }
    return nullptr;
}

}  // namespace protobuf
}  // namespace util
