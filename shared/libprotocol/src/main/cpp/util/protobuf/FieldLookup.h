// Looks a field of a protobuf-c message up by name without regard to case, as
// builders do to learn the number of a one-of member they set. Any thread.
#pragma once

#include <protobuf-c/protobuf-c.h>

namespace util {
namespace protobuf {

// The first field, in declaration order, whose name equals `field_name` after
// upper-casing both in the global locale; null when none does.
// Throws: IllegalArgumentException for a null argument.
const ProtobufCFieldDescriptor* get_field_by_name_ignore_case(const ProtobufCMessageDescriptor* descriptor,
                                                              const char* field_name);

}  // namespace protobuf
}  // namespace util
