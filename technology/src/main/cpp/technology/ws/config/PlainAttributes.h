// The attributes of plain values: numbers, flags, enumerations, an optional
// flag, a pair of numbers, a text, and lists and maps of those. Each is one
// layout of AttributeCodecs.h; see ValueAttribute and ListAttribute.
#pragma once

#include "technology/ws/config/AttributeCodecs.h"
#include "technology/ws/config/ListAttribute.h"
#include "technology/ws/config/StringStringMapAttribute.h"
#include "technology/ws/config/ValueAttribute.h"

namespace technology {
namespace ws {
namespace config {

using LongAttribute = ValueAttribute<Int64Codec>;
using IntAttribute = ValueAttribute<Int32Codec>;
using BoolAttribute = ValueAttribute<BoolCodec>;
// Instances: unsigned short (a code page), uem::InjectionBehavior::Kind,
// util::Log::eLogLevel and agent::configuration::SessionStateFormat::Enum.
template <class T>
using EnumAttribute = ValueAttribute<EnumCodec<T> >;
using IntPairAttribute = ValueAttribute<IntPairCodec>;
using OptionalBoolAttribute = ValueAttribute<OptionalBoolCodec>;
// Raw bytes, zero bytes kept; lists, maps and patterns cut their texts at a
// zero byte instead.
using StringAttribute = ValueAttribute<RawStringCodec>;
using StringListAttribute = ListAttribute<Utf8Codec>;
using IntListAttribute = ListAttribute<Int32Codec>;

}  // namespace config
}  // namespace ws
}  // namespace technology
