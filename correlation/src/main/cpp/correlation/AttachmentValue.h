// The value handed to an attachment's setField: its kind and the members that
// kind carries (an integer or a double in the number word, a string, a key and
// its value, or a native object the agent made). A field reads only the member
// of its own kind. Built by the caller of one setField; one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "correlation/attachments/AttachmentObject.h"
#include "util/HashableString.h"

namespace correlation {

class AttachmentValue {
public:
    enum Kind : int32_t {
        UNINITIALIZED = 0,
        INTEGER = 1,
        STRING = 2,
        KEY_VALUE = 3,
        DOUBLE = 4,
        OBJECT = 5,
        BYTE_ARRAY = 6,
        FLOAT = 7
    };

    AttachmentValue() : kind_(UNINITIALIZED), number_(0) {}

    static AttachmentValue integer(int64_t value) {
        AttachmentValue result;
        result.kind_ = INTEGER;
        result.number_ = value;
        return result;
    }
    static AttachmentValue string(util::HashableString value) {
        AttachmentValue result;
        result.kind_ = STRING;
        result.first_ = std::move(value);
        return result;
    }
    static AttachmentValue keyValue(util::HashableString key, util::HashableString value) {
        AttachmentValue result;
        result.kind_ = KEY_VALUE;
        result.first_ = std::move(key);
        result.second_ = std::move(value);
        return result;
    }
    // The double's bits travel in the number word.
    static AttachmentValue floating(double value) {
        AttachmentValue result;
        result.kind_ = DOUBLE;
        std::memcpy(&result.number_, &value, sizeof(value));
        return result;
    }
    // A single-precision float in the first four bytes of the number word.
    static AttachmentValue singleFloat(float value) {
        AttachmentValue result;
        result.kind_ = FLOAT;
        std::memcpy(&result.number_, &value, sizeof(value));
        return result;
    }
    // Plain bytes (no ccsid, no hash); they travel as the second string's text.
    static AttachmentValue bytes(const std::string& value) {
        AttachmentValue result;
        result.kind_ = BYTE_ARRAY;
        result.second_ = util::HashableString(value, 0);
        return result;
    }
    // Requires: object is not null.
    static AttachmentValue object(std::unique_ptr<AttachmentObject> object) {
        AttachmentValue result;
        result.kind_ = OBJECT;
        result.object_ = std::move(object);
        return result;
    }

    Kind getKind() const { return kind_; }
    // The number word of an INTEGER value.
    int64_t getInteger() const { return number_; }
    double getDouble() const {
        double value;
        std::memcpy(&value, &number_, sizeof(value));
        return value;
    }
    // The float of a FLOAT value: the first four bytes of the number word, copied out.
    float getFloat() const {
        float value;
        std::memcpy(&value, &number_, sizeof(value));
        return value;
    }
    // The string of a STRING value; the key of a KEY_VALUE value.
    const util::HashableString& getString() const { return first_; }
    // The mapped value of a KEY_VALUE value; the bytes of a BYTE_ARRAY value.
    const util::HashableString& getSecondString() const { return second_; }
    // The object of an OBJECT value while nobody took it over, else null.
    AttachmentObject* getObject() const { return object_.get(); }
    // Hands the object over to the receiving attachment; the value keeps its
    // kind and no object. An attachment that refuses the value leaves it here.
    std::unique_ptr<AttachmentObject> takeObject() const { return std::move(object_); }

private:
    Kind kind_;
    int64_t number_;
    util::HashableString first_;
    util::HashableString second_;
    mutable std::unique_ptr<AttachmentObject> object_;
};

}  // namespace correlation
