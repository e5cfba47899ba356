// Every message type of the schema, filled field by field, crosses between
// protobuf-c (the agent's code) and the official protobuf library (the
// independent decoder) in both directions with the same values and bytes.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstring>
#include <memory>
#include <string>

#include "agent/communication/MessageAllocator.h"
#include "util/protobuf/ProtobufLog.h"

extern "C" {
// Walks a table of protobuf-c message descriptors and checks the generated C structs against the
// official library, with no code specific to one message type. One test fills a C struct through
// descriptor offsets, packs it and lets the official library parse it; the other fills an official
// message through reflection, serializes it and unpacks it with protobuf-c. Both end in the same
// recursive comparison, a byte comparison and a check that the allocator holds nothing after the
// free. Values come from a seed that changes with the message, field and element, so a mixed-up
// field or element tends to show as a wrong value.
extern const ProtobufCMessageDescriptor* const kestrova_message_descriptors[];
// The array is declared without a bound, so this count is the only limit the loops have.
extern const unsigned kestrova_message_descriptor_count;
}

namespace {

using agent::communication::MessageAllocator;
namespace gp = google::protobuf;

// Limits the nesting for message types that contain themselves. The root is depth 0, and optional
// and repeated fields are filled at depths 0 to 2; a message at depth 3 gets its required fields
// only, which ends the recursion.
constexpr int MAX_DEPTH = 3;

// Gives the stride of a repeated field's C array, used both to fill and to read it. Strings and
// sub-messages are stored as pointers, while bytes fields are stored as length and pointer structs
// in the array itself. The default covers the 32-bit integers, float and enum.
std::size_t elementSize(ProtobufCType type) {
    switch (type) {
        case PROTOBUF_C_TYPE_INT64:
        case PROTOBUF_C_TYPE_SINT64:
        case PROTOBUF_C_TYPE_SFIXED64:
        case PROTOBUF_C_TYPE_UINT64:
        case PROTOBUF_C_TYPE_FIXED64:
        case PROTOBUF_C_TYPE_DOUBLE:
            return 8;
        case PROTOBUF_C_TYPE_BOOL:
            return sizeof(protobuf_c_boolean);
        case PROTOBUF_C_TYPE_STRING:
            return sizeof(char*);
        case PROTOBUF_C_TYPE_BYTES:
            return sizeof(ProtobufCBinaryData);
        case PROTOBUF_C_TYPE_MESSAGE:
            return sizeof(ProtobufCMessage*);
        default:
            return 4;
    }
}

// Turns a failed allocation into an exception, so the fill code can write to the block without a
// check. Strings, bytes, arrays and sub-messages must come from here, because
// protobuf_c_message_free_unpacked later returns them to the same allocator.
void* take(MessageAllocator& allocator, std::size_t size) {
    void* block = allocator.alloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void fillC(ProtobufCMessage* message, MessageAllocator& allocator, int depth, unsigned seed);

// Writes one value at the given address, which is either the field's slot in the struct or one
// element of a repeated array. Presence flags and counts are left to fillC.
void fillValue(void* at, const ProtobufCFieldDescriptor& field, MessageAllocator& allocator, int depth, unsigned seed) {
    switch (field.type) {
        // Negative values exercise the sign handling of the three encodings; seed 4 gives -15.
        case PROTOBUF_C_TYPE_INT32:
        case PROTOBUF_C_TYPE_SINT32:
        case PROTOBUF_C_TYPE_SFIXED32:
            *static_cast<std::int32_t*>(at) = -3 * static_cast<std::int32_t>(seed + 1);
            break;
        // Stays above 2147483647 for small seeds, so treating the field as signed would show.
        case PROTOBUF_C_TYPE_UINT32:
        case PROTOBUF_C_TYPE_FIXED32:
            *static_cast<std::uint32_t*>(at) = 4000000000u - seed;
            break;
        // Lies outside the 32-bit range, so a truncated value cannot compare equal.
        case PROTOBUF_C_TYPE_INT64:
        case PROTOBUF_C_TYPE_SINT64:
        case PROTOBUF_C_TYPE_SFIXED64:
            *static_cast<std::int64_t*>(at) = -1234567890123LL - seed;
            break;
        // Above the largest signed 64-bit value, so the top bit has to survive.
        case PROTOBUF_C_TYPE_UINT64:
        case PROTOBUF_C_TYPE_FIXED64:
            *static_cast<std::uint64_t*>(at) = 18000000000000000000ULL + seed;
            break;
        // A small whole number plus a half is exact in binary, so it can be compared without a
        // tolerance.
        case PROTOBUF_C_TYPE_FLOAT:
            *static_cast<float*>(at) = 1.5f + static_cast<float>(seed);
            break;
        case PROTOBUF_C_TYPE_DOUBLE:
            *static_cast<double*>(at) = 2.25 + seed;
            break;
        case PROTOBUF_C_TYPE_BOOL:
            *static_cast<protobuf_c_boolean*>(at) = 1;
            break;
        case PROTOBUF_C_TYPE_ENUM: {
            // Picks from the declared values, since a parser may keep an undeclared number of a
            // closed enum out of the field. Seed 4 with three values gives index 5 % 3 = 2.
            const auto* enumeration = static_cast<const ProtobufCEnumDescriptor*>(field.descriptor);
            *static_cast<int*>(at) = enumeration->values[(seed + 1) % enumeration->n_values].value;
            break;
        }
        case PROTOBUF_C_TYPE_STRING: {
            const std::string text = "text-" + std::to_string(seed);
            // One extra byte for the terminating NUL, which protobuf-c relies on to find the
            // string's length.
            char* copy = static_cast<char*>(take(allocator, text.size() + 1));
            std::memcpy(copy, text.c_str(), text.size() + 1);
            *static_cast<char**>(at) = copy;
            break;
        }
        case PROTOBUF_C_TYPE_BYTES: {
            auto* bytes = static_cast<std::uint8_t*>(take(allocator, 3));
            // The leading zero shows that the stored length is used rather than a terminator, and
            // 0xff is not valid UTF-8, so the data cannot pass as text.
            bytes[0] = 0;
            bytes[1] = 0xff;
            bytes[2] = static_cast<std::uint8_t>(seed);
            *static_cast<ProtobufCBinaryData*>(at) = ProtobufCBinaryData{3, bytes};
            break;
        }
        case PROTOBUF_C_TYPE_MESSAGE: {
            const auto* descriptor = static_cast<const ProtobufCMessageDescriptor*>(field.descriptor);
            auto* sub = static_cast<ProtobufCMessage*>(take(allocator, descriptor->sizeof_message));
            // Must run before fillC, which reads the descriptor pointer and expects oneof cases to
            // start at zero.
            descriptor->message_init(sub);
            *static_cast<ProtobufCMessage**>(at) = sub;
            fillC(sub, allocator, depth + 1, seed + 1);
            break;
        }
    }
}

// Fills a message that message_init has already prepared, finding each member by its offset from
// the start of the struct. It recurses through fillValue for sub-messages.
void fillC(ProtobufCMessage* message, MessageAllocator& allocator, int depth, unsigned seed) {
    const ProtobufCMessageDescriptor* descriptor = message->descriptor;
    char* base = reinterpret_cast<char*>(message);
    for (unsigned i = 0; i < descriptor->n_fields; ++i) {
        const ProtobufCFieldDescriptor& field = descriptor->fields[i];
        // Required fields are filled at any depth, because the official parser rejects a message
        // that lacks one.
        if (depth >= MAX_DEPTH && field.label != PROTOBUF_C_LABEL_REQUIRED) {
            continue;
        }
        // Members of a oneof share storage, and their quantifier is the shared case number. The
        // first member in descriptor order claims it; filling a later one would overwrite the
        // union and lose the first one's allocation.
        if (field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) {
            auto* oneofCase = reinterpret_cast<std::uint32_t*>(base + field.quantifier_offset);
            if (*oneofCase != 0) {
                continue;
            }
            *oneofCase = field.id;
        }
        // For a repeated field the struct holds a pointer to the array, and the quantifier is the
        // element count.
        if (field.label == PROTOBUF_C_LABEL_REPEATED) {
            const std::size_t size = elementSize(field.type);
            char* array = static_cast<char*>(take(allocator, 2 * size));
            std::memset(array, 0, 2 * size);
            *reinterpret_cast<void**>(base + field.offset) = array;
            *reinterpret_cast<std::size_t*>(base + field.quantifier_offset) = 2;
            // The two seeds differ by 7 so that swapped elements can be noticed: seed 4 and field
            // index 2 give "text-6" and "text-13" for strings.
            fillValue(array, field, allocator, depth, seed + i);
            fillValue(array + size, field, allocator, depth, seed + i + 7);
            continue;
        }
        fillValue(base + field.offset, field, allocator, depth, seed + i);
        // Sets the separate presence flag where there is one. Fields whose presence is a non-null
        // pointer have quantifier offset 0, and writing there would damage the descriptor pointer
        // at the start of the struct. Oneof members are left out because the flag would overwrite
        // their case number.
        if (field.label == PROTOBUF_C_LABEL_OPTIONAL && !(field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) &&
            field.quantifier_offset != 0) {
            *reinterpret_cast<protobuf_c_boolean*>(base + field.quantifier_offset) = 1;
        }
    }
}

// Counterpart of fillC for the official library, working through reflection. It uses other
// formulas and three repeated elements instead of two, so the second test does not just replay the
// first one's data.
void fillCpp(gp::Message* message, int depth, unsigned seed) {
    const gp::Descriptor* descriptor = message->GetDescriptor();
    const gp::Reflection* reflection = message->GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const gp::FieldDescriptor* field = descriptor->field(i);
        if (depth >= MAX_DEPTH && !field->is_required()) {
            continue;
        }
        // Setting a second member would clear the first, so the first one in declaration order is
        // kept.
        if (field->containing_oneof() != nullptr && reflection->HasOneof(*message, field->containing_oneof())) {
            continue;
        }
        const int count = field->is_repeated() ? 3 : 1;
        for (int n = 0; n < count; ++n) {
            // The step of 11 leaves room for the three elements, so neighbouring fields of a
            // message do not share values. Seed 5, field index 2 and element 1 give 5 + 22 + 1 =
            // 28, which an int32 field stores as -197.
            const unsigned value = seed + 11 * i + n;
            const bool repeated = field->is_repeated();
            switch (field->cpp_type()) {
                case gp::FieldDescriptor::CPPTYPE_INT32:
                    repeated ? reflection->AddInt32(message, field, -7 * static_cast<int>(value) - 1)
                             : reflection->SetInt32(message, field, -7 * static_cast<int>(value) - 1);
                    break;
                case gp::FieldDescriptor::CPPTYPE_UINT32:
                    repeated ? reflection->AddUInt32(message, field, 3000000000u + value)
                             : reflection->SetUInt32(message, field, 3000000000u + value);
                    break;
                case gp::FieldDescriptor::CPPTYPE_INT64:
                    repeated ? reflection->AddInt64(message, field, -98765432109LL * (value + 1))
                             : reflection->SetInt64(message, field, -98765432109LL * (value + 1));
                    break;
                case gp::FieldDescriptor::CPPTYPE_UINT64:
                    repeated ? reflection->AddUInt64(message, field, 0xfedcba9876543210ULL - value)
                             : reflection->SetUInt64(message, field, 0xfedcba9876543210ULL - value);
                    break;
                // A value of 0 gives negative zero, which EXPECT_EQ treats as equal to zero; the
                // byte comparison after repacking still tells them apart.
                case gp::FieldDescriptor::CPPTYPE_FLOAT:
                    repeated ? reflection->AddFloat(message, field, -0.75f * value)
                             : reflection->SetFloat(message, field, -0.75f * value);
                    break;
                // Far beyond the range of float for these small values, so narrowing on the way
                // would be noticed.
                case gp::FieldDescriptor::CPPTYPE_DOUBLE:
                    repeated ? reflection->AddDouble(message, field, 1e100 / (value + 1))
                             : reflection->SetDouble(message, field, 1e100 / (value + 1));
                    break;
                // Alternates within a repeated field, so false is also sent explicitly and must
                // remain distinct from an absent field.
                case gp::FieldDescriptor::CPPTYPE_BOOL:
                    repeated ? reflection->AddBool(message, field, value % 2 == 0)
                             : reflection->SetBool(message, field, value % 2 == 0);
                    break;
                case gp::FieldDescriptor::CPPTYPE_ENUM: {
                    const gp::EnumDescriptor* enumeration = field->enum_type();
                    const int number = enumeration->value(value % enumeration->value_count())->number();
                    repeated ? reflection->AddEnumValue(message, field, number)
                             : reflection->SetEnumValue(message, field, number);
                    break;
                }
                case gp::FieldDescriptor::CPPTYPE_STRING: {
                    // String and bytes fields share one C++ type, so the declared type decides.
                    // The explicit length 3 keeps the embedded zero, and 0x80 on its own is not
                    // valid UTF-8, so this content is kept to bytes fields.
                    std::string text = field->type() == gp::FieldDescriptor::TYPE_BYTES
                                           ? std::string("\x01\x00\x80", 3) + std::to_string(value)
                                           : "value " + std::to_string(value);
                    repeated ? reflection->AddString(message, field, text)
                             : reflection->SetString(message, field, text);
                    break;
                }
                case gp::FieldDescriptor::CPPTYPE_MESSAGE: {
                    // The parent owns the sub-message, so it is not freed here. Creating it
                    // already marks the field present, even if the depth limit leaves it empty.
                    gp::Message* sub =
                        repeated ? reflection->AddMessage(message, field) : reflection->MutableMessage(message, field);
                    fillCpp(sub, depth + 1, value + 1);
                    break;
                }
            }
        }
    }
}

void compareMessages(const ProtobufCMessage* c, const gp::Message& cpp, const std::string& path);

// Compares one value in C memory with the matching official value. The switch follows the C field
// type, and the reflection getter chosen must fit the official field's type. An index of -1 means
// a singular field; 0 or more selects a repeated element.
void compareValue(const char* at, const ProtobufCFieldDescriptor& field, const gp::Message& cpp,
                  const gp::FieldDescriptor* cppField, int index, const std::string& path) {
    const gp::Reflection* r = cpp.GetReflection();
    const bool rep = index >= 0;
    switch (field.type) {
        case PROTOBUF_C_TYPE_INT32:
        case PROTOBUF_C_TYPE_SINT32:
        case PROTOBUF_C_TYPE_SFIXED32:
            EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(at),
                      rep ? r->GetRepeatedInt32(cpp, cppField, index) : r->GetInt32(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_UINT32:
        case PROTOBUF_C_TYPE_FIXED32:
            EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(at),
                      rep ? r->GetRepeatedUInt32(cpp, cppField, index) : r->GetUInt32(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_INT64:
        case PROTOBUF_C_TYPE_SINT64:
        case PROTOBUF_C_TYPE_SFIXED64:
            EXPECT_EQ(*reinterpret_cast<const std::int64_t*>(at),
                      rep ? r->GetRepeatedInt64(cpp, cppField, index) : r->GetInt64(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_UINT64:
        case PROTOBUF_C_TYPE_FIXED64:
            EXPECT_EQ(*reinterpret_cast<const std::uint64_t*>(at),
                      rep ? r->GetRepeatedUInt64(cpp, cppField, index) : r->GetUInt64(cpp, cppField))
                << path;
            break;
        // Exact equality is right here, because the wire format carries the raw bits and no
        // rounding takes place.
        case PROTOBUF_C_TYPE_FLOAT:
            EXPECT_EQ(*reinterpret_cast<const float*>(at),
                      rep ? r->GetRepeatedFloat(cpp, cppField, index) : r->GetFloat(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_DOUBLE:
            EXPECT_EQ(*reinterpret_cast<const double*>(at),
                      rep ? r->GetRepeatedDouble(cpp, cppField, index) : r->GetDouble(cpp, cppField))
                << path;
            break;
        // The C boolean is an integer type, so it is reduced to true or false before the
        // comparison.
        case PROTOBUF_C_TYPE_BOOL:
            EXPECT_EQ(*reinterpret_cast<const protobuf_c_boolean*>(at) != 0,
                      rep ? r->GetRepeatedBool(cpp, cppField, index) : r->GetBool(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_ENUM:
            EXPECT_EQ(*reinterpret_cast<const int*>(at),
                      rep ? r->GetRepeatedEnumValue(cpp, cppField, index) : r->GetEnumValue(cpp, cppField))
                << path;
            break;
        case PROTOBUF_C_TYPE_STRING:
            EXPECT_EQ(std::string(*reinterpret_cast<char* const*>(at)),
                      rep ? r->GetRepeatedString(cpp, cppField, index) : r->GetString(cpp, cppField))
                << path;
            break;
        // Built with the stored length, so zero bytes inside the data take part in the comparison.
        case PROTOBUF_C_TYPE_BYTES: {
            const auto* bytes = reinterpret_cast<const ProtobufCBinaryData*>(at);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data), bytes->len),
                      rep ? r->GetRepeatedString(cpp, cppField, index) : r->GetString(cpp, cppField))
                << path;
            break;
        }
        case PROTOBUF_C_TYPE_MESSAGE:
            compareMessages(*reinterpret_cast<ProtobufCMessage* const*>(at),
                            rep ? r->GetRepeatedMessage(cpp, cppField, index) : r->GetMessage(cpp, cppField), path);
            break;
    }
}

// Checks names, field numbers, counts, presence and values, recursing through compareValue; the
// path names the failing field. A failed ASSERT leaves only this call, so an enclosing message
// goes on with its next field.
void compareMessages(const ProtobufCMessage* c, const gp::Message& cpp, const std::string& path) {
    const ProtobufCMessageDescriptor* descriptor = c->descriptor;
    const gp::Descriptor* cppDescriptor = cpp.GetDescriptor();
    ASSERT_EQ(std::string(descriptor->name), cppDescriptor->full_name()) << path;
    // Equal counts, together with the lookup of each number below, mean that neither side has a
    // field the other lacks.
    ASSERT_EQ(static_cast<int>(descriptor->n_fields), cppDescriptor->field_count()) << path;
    const char* base = reinterpret_cast<const char*>(c);
    const gp::Reflection* reflection = cpp.GetReflection();
    for (unsigned i = 0; i < descriptor->n_fields; ++i) {
        const ProtobufCFieldDescriptor& field = descriptor->fields[i];
        const std::string where = path + "." + field.name;
        // Matched by number, not by index: protobuf-c sorts its fields by number, while the
        // official descriptor keeps declaration order.
        const gp::FieldDescriptor* cppField = cppDescriptor->FindFieldByNumber(static_cast<int>(field.id));
        ASSERT_NE(cppField, nullptr) << where;
        ASSERT_EQ(cppField->name(), field.name) << where;
        if (field.label == PROTOBUF_C_LABEL_REPEATED) {
            const std::size_t count = *reinterpret_cast<const std::size_t*>(base + field.quantifier_offset);
            // Must hold before the loop, which uses the C count to index the official elements.
            // With a count of 0 the array pointer is not followed.
            ASSERT_EQ(static_cast<int>(count), reflection->FieldSize(cpp, cppField)) << where;
            const char* array = *reinterpret_cast<char* const*>(base + field.offset);
            for (std::size_t n = 0; n < count; ++n) {
                compareValue(array + n * elementSize(field.type), field, cpp, cppField, static_cast<int>(n), where);
            }
            continue;
        }
        // Required fields keep this value, so the official side must report them as set.
        bool present = true;
        // Tested before the label, because a oneof member's quantifier is a case number shared by
        // the whole group and not a flag of its own. Only the member whose number is stored there
        // is present.
        if (field.flags & PROTOBUF_C_FIELD_FLAG_ONEOF) {
            present = *reinterpret_cast<const std::uint32_t*>(base + field.quantifier_offset) == field.id;
        } else if (field.label == PROTOBUF_C_LABEL_OPTIONAL) {
            if (field.quantifier_offset != 0) {
                present = *reinterpret_cast<const protobuf_c_boolean*>(base + field.quantifier_offset) != 0;
            } else {
                // Without a flag, the pointer itself tells. message_init points a string with a
                // default at that default, so such a pointer counts as unset, as it does when
                // protobuf-c packs.
                const void* pointer = *reinterpret_cast<void* const*>(base + field.offset);
                present = pointer != nullptr && pointer != field.default_value;
            }
        }
        // Presence has to agree before the value is read, and absent fields are not compared
        // further.
        ASSERT_EQ(present, reflection->HasField(cpp, cppField)) << where;
        if (present) {
            compareValue(base + field.offset, field, cpp, cppField, -1, where);
        }
    }
}

class SchemaRoundTripTest : public ::testing::Test {
protected:
    // Looks up the generated class by its full protobuf name and returns a new, empty message
    // owned by the caller. The result is null if no linked schema registers that name, so the
    // tests check it before use.
    static std::unique_ptr<gp::Message> newOfficial(const char* name) {
        const gp::Descriptor* descriptor = gp::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
        if (descriptor == nullptr) {
            return nullptr;
        }
        return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    }
};

TEST_F(SchemaRoundTripTest, everyMessagePackedByProtobufCParsesWithTheOfficialLibrary) {
    // Fixes the size of the table, so a dropped entry fails here instead of just going untested.
    // Adding or removing a message type means changing this number too.
    ASSERT_EQ(kestrova_message_descriptor_count, 219u);
    for (unsigned i = 0; i < kestrova_message_descriptor_count; ++i) {
        const ProtobufCMessageDescriptor* descriptor = kestrova_message_descriptors[i];
        SCOPED_TRACE(descriptor->name);
        // A new allocator for each type ties the used-bytes check at the end to this one message.
        MessageAllocator allocator(64 << 20);
        // The outer struct also comes from the allocator, because the final free releases it along
        // with its contents.
        auto* message = static_cast<ProtobufCMessage*>(allocator.alloc(descriptor->sizeof_message));
        descriptor->message_init(message);
        fillC(message, allocator, 0, i);
        // protobuf_c_message_pack does not check bounds, so the buffer is sized first and the
        // message must not change in between. A message without fields gives size 0, and
        // &packed[0] is still valid for an empty string.
        std::string packed(protobuf_c_message_get_packed_size(message), '\0');
        ASSERT_EQ(protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&packed[0])), packed.size());

        std::unique_ptr<gp::Message> official = newOfficial(descriptor->name);
        ASSERT_NE(official, nullptr);
        // Fails on malformed data and also on a missing required field at any level.
        ASSERT_TRUE(official->ParseFromString(packed));
        compareMessages(message, *official, descriptor->name);
        // Same fields in the same order: the official library writes the same bytes.
        EXPECT_EQ(official->SerializeAsString(), packed);

        // Can free this hand-built message as if it had been unpacked, because its parts came from
        // the same allocator. It has to follow the comparison, which still reads them.
        protobuf_c_message_free_unpacked(message, allocator.getProtobufCAllocator());
        // Anything left over would be a block that the generic free could not reach through the
        // descriptor.
        EXPECT_EQ(allocator.getUsedBytes(), 0u);
    }
}

TEST_F(SchemaRoundTripTest, everyMessageSerializedByTheOfficialLibraryUnpacksWithProtobufC) {
    for (unsigned i = 0; i < kestrova_message_descriptor_count; ++i) {
        const ProtobufCMessageDescriptor* descriptor = kestrova_message_descriptors[i];
        SCOPED_TRACE(descriptor->name);
        std::unique_ptr<gp::Message> official = newOfficial(descriptor->name);
        ASSERT_NE(official, nullptr);
        // The table index is the seed, so the same field positions carry different values from one
        // message type to the next.
        fillCpp(official.get(), 0, i);
        const std::string bytes = official->SerializeAsString();

        MessageAllocator allocator(64 << 20);
        // The allocator passed here has to be the one used for the free below.
        ProtobufCMessage* message =
            util::protobuf::unpackMessage(descriptor, allocator.getProtobufCAllocator(), bytes.size(),
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()));
        ASSERT_NE(message, nullptr);
        compareMessages(message, *official, descriptor->name);
        // Packing the unpacked struct again must give the official bytes, which also catches
        // differences that the field comparison cannot see, such as field order or the way a
        // number is encoded.
        std::string repacked(protobuf_c_message_get_packed_size(message), '\0');
        protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t*>(&repacked[0]));
        EXPECT_EQ(repacked, bytes);
        protobuf_c_message_free_unpacked(message, allocator.getProtobufCAllocator());
        EXPECT_EQ(allocator.getUsedBytes(), 0u);
    }
}

}  // namespace
