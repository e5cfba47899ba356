/*
 * Checks two encodings of the same tagged records, one readable and one binary, by comparing exact
 * bytes, reading them back and feeding damaged input. A record is written between beginChecksum()
 * and endChecksum(), which put a checksum in front of the fields; parse() verifies it before it
 * looks at the fields and then asks a holder where to store their values. Hand-made bad fields are
 * therefore sealed with a correct checksum first, or the field parser would not see them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "util/checksum/encode/Error.h"
#include "util/tlv/AsciiSerializer.h"
#include "util/tlv/BinarySerializer.h"
#include "util/tlv/ParseError.h"

namespace {

// Collects the fields it is asked for; ids listed as unwanted get no target.
class Holder : public util::tlv::IDataHolder {
public:
    // The index operator creates an entry as soon as a target is asked for, so empty maps prove
    // that parsing did not reach a wanted field. Entries of a std::map do not move, which keeps
    // the pointer valid.
    std::string* getStringTarget(uint32_t id) override { return unwanted.count(id) ? nullptr : &strings[id]; }
    int64_t* getIntTarget(uint32_t id) override { return unwanted.count(id) ? nullptr : &ints[id]; }

    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, int64_t> ints;
    std::set<uint32_t> unwanted;
};

template <class Serializer>
std::string writeExample() {
    Serializer serializer;
    std::string out;
    // The serializer goes on writing to the string given here, so out must live until
    // endChecksum().
    serializer.beginChecksum(out);
    serializer.writeString(1, std::string("ab"));
    serializer.writeInt(2, -3);
    serializer.endChecksum();
    return out;
}

// Returns an empty string on success. The prefix tells which exception type arrived, since a
// failed checksum and a malformed field raise different ones.
template <class Serializer>
std::string parseError(const std::string& data, Holder& holder) {
    Serializer serializer;
    try {
        serializer.parse(data, holder);
    } catch (const util::tlv::ParseError& e) {
        return std::string("ParseError: ") + e.what();
    } catch (const util::checksum::encode::Error& e) {
        return std::string("Error: ") + e.what();
    }
    return "";
}

// Seals a hand-made payload with a correct checksum.
template <class Serializer>
std::string seal(const std::string& fields) {
    Serializer serializer;
    std::string sealed;
    serializer.beginChecksum(sealed);
    // Bytes appended here without the serializer are still covered, because they stand in the
    // string before endChecksum() is called.
    sealed += fields;
    serializer.endChecksum();
    return sealed;
}

std::string sealAscii(const std::string& fields) { return seal<util::tlv::AsciiSerializer>(fields); }
std::string sealBinary(const std::string& fields) { return seal<util::tlv::BinarySerializer>(fields); }

}  // namespace

TEST(TlvSerializerTest, exampleRecordInBothForms) {
    EXPECT_EQ(";ecd0;1h6162;2i-3", writeExample<util::tlv::AsciiSerializer>());
    // After the two checksum bytes, a number n is stored as 2n, or as -2n - 1 if negative, and an
    // integer field has its id negated. So 02 04 is string id 1 with length 2, 03 is -2 for
    // integer id 2, and 05 is the value -3.
    EXPECT_EQ(std::string("\x9b\x76\x02\x04\x61\x62\x03\x05", 8), writeExample<util::tlv::BinarySerializer>());
    Holder fromText, fromBytes;
    util::tlv::AsciiSerializer().parse(writeExample<util::tlv::AsciiSerializer>(), fromText);
    util::tlv::BinarySerializer().parse(writeExample<util::tlv::BinarySerializer>(), fromBytes);
    for (Holder* holder : {&fromText, &fromBytes}) {
        EXPECT_EQ("ab", holder->strings[1]);
        EXPECT_EQ(-3, holder->ints[2]);
    }
}

TEST(TlvSerializerTest, emptyRecordsAndExistingContent) {
    util::tlv::AsciiSerializer ascii;
    std::string text = "FW4";
    ascii.beginChecksum(text);
    ascii.endChecksum();
    // The checksum equals that of the empty binary record below, so text already present is kept
    // but not counted in.
    EXPECT_EQ("FW4;fc3c", text);
    util::tlv::BinarySerializer binary;
    std::string bytes;
    binary.beginChecksum(bytes);
    binary.endChecksum();
    EXPECT_EQ(std::string("\xfc\x3c", 2), bytes);
    Holder holder;
    // Upper-case checksum digits are accepted too.
    EXPECT_EQ("", parseError<util::tlv::AsciiSerializer>(";FC3C", holder));
}

TEST(TlvSerializerTest, extremeIntegersRoundTrip) {
    const int64_t values[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, -1, 1};
    for (int64_t value : values) {
        util::tlv::AsciiSerializer ascii;
        util::tlv::BinarySerializer binary;
        std::string text, bytes;
        ascii.beginChecksum(text);
        ascii.writeInt(7, value);
        ascii.endChecksum();
        binary.beginChecksum(bytes);
        binary.writeInt(7, value);
        binary.endChecksum();
        Holder fromText, fromBytes;
        ascii.parse(text, fromText);
        binary.parse(bytes, fromBytes);
        EXPECT_EQ(value, fromText.ints[7]) << text;
        EXPECT_EQ(value, fromBytes.ints[7]) << value;
    }
    util::tlv::BinarySerializer binary;
    std::string bytes;
    binary.beginChecksum(bytes);
    binary.writeInt(1, std::numeric_limits<int64_t>::min());
    binary.endChecksum();
    // Two checksum bytes, one for the id and ten for the value: the smallest integer is stored as
    // 2^64 - 1, and 64 bits at seven a byte take ten bytes.
    EXPECT_EQ(2u + 1u + 10u, bytes.size());
}

TEST(TlvSerializerTest, anyFlippedByteIsRefused) {
    const std::string forms[] = {writeExample<util::tlv::AsciiSerializer>(),
                                 writeExample<util::tlv::BinarySerializer>()};
    for (int form = 0; form < 2; ++form) {
        // Damage starts behind the checksum, which takes five characters with its ";" or two
        // bytes.
        const size_t first = form == 0 ? 5 : 2;
        for (size_t i = first; i < forms[form].size(); ++i) {
            std::string damaged = forms[form];
            damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
            Holder holder;
            const std::string error = form == 0 ? parseError<util::tlv::AsciiSerializer>(damaged, holder)
                                                : parseError<util::tlv::BinarySerializer>(damaged, holder);
            // Only the start is compared, since the actual checksum differs with the damaged byte.
            EXPECT_EQ(0u, error.find("Error: util::checksum::PrependBinary: checksum does not match expected=0x"))
                << error;
            EXPECT_TRUE(holder.strings.empty() && holder.ints.empty());
        }
    }
    Holder holder;
    util::tlv::BinarySerializer binary;
    try {
        // Turns the id byte 02 into 03; the exception must carry both checksums as numbers, the
        // expected one as stored, high byte first.
        binary.parse(std::string(forms[1]).replace(2, 1, "\x03"), holder);
        FAIL();
    } catch (const util::checksum::encode::Error& e) {
        EXPECT_EQ(0x9b76u, e.expected);
        EXPECT_NE(0x9b76u, e.actual);
    }
}

TEST(TlvSerializerTest, asciiParseErrors) {
    // The lengths in the third case count hex digits, 3 where 4 are needed. Two of the integer
    // cases lie just one beyond either end of int64_t.
    const std::pair<std::string, const char*> cases[] = {
        {"", "ParseError: util::tlv::AsciiSerializer: expected ; before checksum"},
        {"fc3c", "ParseError: util::tlv::AsciiSerializer: expected ; before checksum"},
        {";fc3", "Error: util::checksum::PrependBinary: not enough bytes for checksum expected=0x4, actual=0x3"},
        {";fcxc", "Error: util::checksum::encode::Hex: could not decode checksum expected=0x0, actual=0x0"},
        {sealAscii("x"), "ParseError: util::tlv::AsciiSerializer: expected ; after checksum"},
        {sealAscii(";h00"), "ParseError: util::tlv::AsciiSerializer: could not parse ID"},
        {sealAscii(";12"), "ParseError: util::tlv::AsciiSerializer: could not parse ID"},
        {sealAscii(";99999999999h00"), "ParseError: util::tlv::AsciiSerializer: could not parse ID"},
        {sealAscii(";1h123"), "ParseError: util::tlv::AsciiSerializer: Hex length must be multiple of 2"},
        {sealAscii(";1hzz"), "ParseError: util::tlv::AsciiSerializer: hex decoding failed"},
        {sealAscii(";2i12a"), "ParseError: util::tlv::AsciiSerializer: could not parse int"},
        {sealAscii(";2i9223372036854775808"), "ParseError: util::tlv::AsciiSerializer: could not parse int"},
        {sealAscii(";2i-9223372036854775809"), "ParseError: util::tlv::AsciiSerializer: could not parse int"},
        {sealAscii(";2i99999999999999999999"), "ParseError: util::tlv::AsciiSerializer: could not parse int"},
        {sealAscii(";2x1"), "ParseError: util::tlv::AsciiSerializer: unexpected type"},
    };
    for (const auto& c : cases) {
        Holder holder;
        EXPECT_EQ(c.second, parseError<util::tlv::AsciiSerializer>(c.first, holder)) << c.first;
    }
}

TEST(TlvSerializerTest, asciiFieldRules) {
    Holder holder;
    holder.unwanted = {3};
    // unwanted fields are skipped even with bad digits; an empty int is 0; a final ";" is allowed
    EXPECT_EQ("", parseError<util::tlv::AsciiSerializer>(sealAscii(";3hzz;5i;6i-;1h4142;"), holder));
    // at() throws if the field was not delivered; ints[5] would create a 0 and hide that.
    EXPECT_EQ(0, holder.ints.at(5));
    EXPECT_EQ(0, holder.ints.at(6));
    EXPECT_EQ("AB", holder.strings.at(1));
    EXPECT_EQ(0u, holder.strings.count(3));
    // an odd number of digits is refused even for unwanted ids
    EXPECT_EQ("ParseError: util::tlv::AsciiSerializer: Hex length must be multiple of 2",
              parseError<util::tlv::AsciiSerializer>(sealAscii(";3h123"), holder));
}

TEST(TlvSerializerTest, binaryParseErrors) {
    // The sealed cases are, in turn: no length, a number whose last byte announces another, a
    // number of eleven bytes where ten are enough for 64 bits, length 3 (06) with two bytes left,
    // and length -2 (03).
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\x01", 1),
         "Error: util::checksum::PrependBinary: not enough bytes for checksum expected=0x2, actual=0x1"},
        {sealBinary(std::string("\x02", 1)), "ParseError: could not decode int"},
        {sealBinary(std::string("\x02\x80", 2)), "ParseError: could not decode int"},
        {sealBinary(std::string("\x02\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)),
         "ParseError: could not decode int"},
        {sealBinary(std::string("\x02\x06\x61\x62", 4)), "ParseError: Parsed Tlv binary buffer length exceed limit"},
        {sealBinary(std::string("\x02\x03", 2)), "ParseError: Parsed Tlv binary buffer length exceed limit"},
    };
    for (const auto& c : cases) {
        Holder holder;
        EXPECT_EQ(c.second, parseError<util::tlv::BinarySerializer>(c.first, holder));
    }
}

TEST(TlvSerializerTest, integerIdZeroReadsBackAsString) {
    util::tlv::BinarySerializer binary;
    std::string bytes;
    binary.beginChecksum(bytes);
    // Negating id 0 changes nothing, so the mark of an integer is lost. The bytes 00 08 then read
    // as string id 0 with length 4 and no data behind it.
    binary.writeInt(0, 4);
    binary.endChecksum();
    EXPECT_EQ(std::string("\x00\x08", 2), bytes.substr(2));
    Holder holder;
    EXPECT_EQ("ParseError: Parsed Tlv binary buffer length exceed limit",
              parseError<util::tlv::BinarySerializer>(bytes, holder));
}
