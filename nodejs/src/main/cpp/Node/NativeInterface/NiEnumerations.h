// The numeric codes of the tracing interface that JavaScript receives as
// read-only objects on every Correlation instance (sensor ids, attachment
// kinds and fields, method categories, database and remote-call codes).
// Constant tables; built into objects once per process on the JavaScript thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Node {
namespace NativeInterface {

struct NiEnumMember {
    const char* name;
    std::int64_t value;
};

struct NiEnumeration {
    const char* name;
    const NiEnumMember* members;
    std::size_t count;
    bool isUnsigned;
};

// The fourteen objects, in the order they are defined on an instance.
const NiEnumeration* enumerations(std::size_t& count);

}  // namespace NativeInterface
}  // namespace Node
