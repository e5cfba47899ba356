// The receiver and the arguments of every handler, decoded through one family
// of parameter objects: each decides whether its value is present, converts it
// or raises the interface's SyntaxError (wrong JavaScript type) or TypeError
// (object of another class), and reports itself to the call trace.
// A Traits class per value type gives the type name, the decoding and the
// value text. JavaScript thread only; parameters live on the handler's stack.
#pragma once

#include <v8.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiUtil.h"
#include "Node/StringMapI.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

class NiParamBase {
public:
    enum Flags { ALLOW_NULL = 1, REQUIRED = 2, RECEIVER = 4 };

    virtual ~NiParamBase() = default;
    virtual const char* typeName() const = 0;
    virtual void writeValue(std::ostream& out) const = 0;

    // true: decode the value; false: no value, the default stays. Throws
    // through throwTypeMismatch when the value may not be absent.
    bool checkValue(int index, v8::Local<v8::Value> value, int flags) const;
    // The SyntaxError "parameter %d: expected an object of type %s but got
    // type %s" pending, then std::runtime_error with the same text.
    [[noreturn]] void throwTypeMismatch(void (*thrower)(const char*), int index, v8::Local<v8::Value> value) const;
    // The name of the JavaScript type of a value, as the error text shows it.
    static const char* valueTypeName(v8::Local<v8::Value> value);
};

// A V8 conversion without result: its JavaScript exception (a throwing
// valueOf, a Proxy trap) stays pending and reaches the caller.
[[noreturn]] void throwConversionFailure(const char* typeName);

template <typename Maybe>
auto checked(Maybe result, const char* typeName) -> decltype(result.FromJust()) {
    if (result.IsNothing()) throwConversionFailure(typeName);
    return result.FromJust();
}

template <typename T>
v8::Local<T> checkedLocal(v8::MaybeLocal<T> result, const char* typeName) {
    v8::Local<T> local;
    if (!result.ToLocal(&local)) throwConversionFailure(typeName);
    return local;
}

inline v8::Local<v8::Context> currentContext() { return v8::Isolate::GetCurrent()->GetCurrentContext(); }
inline bool isNumberLike(v8::Local<v8::Value> value) { return value->IsNumber() || value->IsNumberObject(); }

// Numbers to unsigned integers saturate: negative gives 0, beyond the range
// the largest value, NaN 0.
template <typename U>
U saturate(double number) {
    if (!(number > 0)) return 0;
    if (number >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(number);
}

// Traits whose decodeInstance unwraps a receiver that V8 already matched
// against the class's signature, without checking its class again.
template <typename Traits, typename = void>
struct DecodesInstance : std::false_type {};
template <typename Traits>
struct DecodesInstance<Traits, std::void_t<decltype(&Traits::decodeInstance)>> : std::true_type {};

template <typename Traits>
class NiTypedParam : public NiParamBase {
public:
    typedef typename Traits::Type Type;

    const char* typeName() const override { return Traits::typeName(); }
    void writeValue(std::ostream& out) const override { Traits::write(out, value_); }
    const Type& value() const { return value_; }
    Type& value() { return value_; }
    bool isGiven() const { return given_; }

protected:
    NiTypedParam() : value_(), given_(false) {}

    void read(NiAbstractArgs& args, int flags, const Type* defaultValue) {
        v8::Local<v8::Value> value = (flags & RECEIVER) != 0 ? args.holder().As<v8::Value>() : args.nextArg();
        const int index = args.currentIndex();
        if constexpr (DecodesInstance<Traits>::value) {
            if ((flags & RECEIVER) != 0 && args.isReceiverChecked()) {
                Traits::decodeInstance(value.As<v8::Object>(), value_);
                given_ = true;
                if (args.isTracing()) NiControl::traceParameter(index, *this);
                return;
            }
        }
        if (checkValue(index, value, flags)) {
            if (!Traits::decode(value, value_)) throwTypeMismatch(NiUtil::throwSyntaxError, index, value);
            given_ = true;
        } else if (defaultValue != nullptr) {
            value_ = *defaultValue;
        }
        if (args.isTracing()) NiControl::traceParameter(index, *this);
    }

    Type value_;
    bool given_;
};

}  // namespace NiInternal

// The next argument. Flags: REQUIRED (2) by default; ALLOW_NULL (1) for an
// optional one; 0 for one that may be left out but not be null.
template <typename Traits>
class NiParam : public NiInternal::NiTypedParam<Traits> {
public:
    typedef typename Traits::Type Type;
    explicit NiParam(NiAbstractArgs& args, int flags = NiInternal::NiParamBase::REQUIRED) {
        this->read(args, flags, nullptr);
    }
    NiParam(NiAbstractArgs& args, int flags, const Type& defaultValue) { this->read(args, flags, &defaultValue); }
};

// The receiver: the view's holder, required.
template <typename Traits>
class NiThis : public NiInternal::NiTypedParam<Traits> {
public:
    explicit NiThis(NiAbstractArgs& args) {
        this->read(args, NiInternal::NiParamBase::REQUIRED | NiInternal::NiParamBase::RECEIVER, nullptr);
    }
};

// Traits of the plain members of the family.
namespace NiTypes {

struct String {
    typedef std::string Type;
    static const char* typeName() { return "string"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { out << value; }
};

struct Boolean {
    typedef bool Type;
    static const char* typeName() { return "boolean"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { out << (value ? 1 : 0); }
};

// A number or Number object through a V8 conversion.
template <typename T, const char* (*Name)()>
struct Number {
    typedef T Type;
    static const char* typeName() { return Name(); }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        // A small integer converts to every T exactly as V8's conversions would.
        if (value->IsInt32()) {
            const std::int32_t number = value.As<v8::Int32>()->Value();
            if constexpr (std::is_unsigned<T>::value) {
                out = NiInternal::saturate<T>(number);
            } else {
                out = static_cast<T>(number);
            }
            return true;
        }
        if (!NiInternal::isNumberLike(value)) return false;
        out = convert(value);
        return true;
    }
    static void write(std::ostream& out, const Type& value) { out << value; }

private:
    static T convert(v8::Local<v8::Value> value) {
        v8::Local<v8::Context> context = NiInternal::currentContext();
        if constexpr (std::is_floating_point<T>::value) {
            return static_cast<T>(NiInternal::checked(value->NumberValue(context), Name()));
        } else if constexpr (std::is_unsigned<T>::value) {
            return NiInternal::saturate<T>(NiInternal::checked(value->NumberValue(context), Name()));
        } else if constexpr (sizeof(T) > 4) {
            return static_cast<T>(NiInternal::checked(value->IntegerValue(context), Name()));
        } else {
            return static_cast<T>(NiInternal::checked(value->Int32Value(context), Name()));
        }
    }
};

inline const char* numberName() { return "number"; }
inline const char* sensorIdName() { return "SensorId"; }
inline const char* methodCategoryName() { return "MethodCategory"; }
inline const char* attachmentTargetName() { return "AttachmentTarget"; }
inline const char* logLevelName() { return "LogLevel"; }

typedef Number<std::int32_t, numberName> Int;
typedef Number<std::uint32_t, numberName> UnsignedInt;
typedef Number<std::int64_t, numberName> Long;
typedef Number<std::uint64_t, numberName> UnsignedLong;
typedef Number<double, numberName> Double;
typedef Number<std::int32_t, sensorIdName> SensorId;
typedef Number<std::int32_t, methodCategoryName> MethodCategory;
typedef Number<std::int32_t, attachmentTargetName> AttachmentTarget;
typedef Number<std::int32_t, logLevelName> LogLevel;

struct Object {
    typedef v8::Local<v8::Object> Type;
    static const char* typeName() { return "Object"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { NiUtil::writeConstructorName(out, value); }
};

struct Function {
    typedef v8::Local<v8::Function> Type;
    static const char* typeName() { return "Function"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { NiUtil::writeFunctionName(out, value); }
};

struct Array {
    typedef v8::Local<v8::Array> Type;
    static const char* typeName() { return "Array"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { NiUtil::writeArray(out, value); }
};

struct V8String {
    typedef v8::Local<v8::String> Type;
    static const char* typeName() { return "String"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out);
    static void write(std::ostream& out, const Type& value) { NiUtil::writeValue(out, value); }
};

struct Value {
    typedef v8::Local<v8::Value> Type;
    static const char* typeName() { return "Value"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        out = value;
        return true;
    }
    static void write(std::ostream& out, const Type& value) { NiUtil::writeStringValue(out, value); }
};

struct StringMap {
    typedef StringMapI Type;
    static const char* typeName() { return "StringMapI"; }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        return NiUtil::unmarshallStringMap(out, value);
    }
    static void write(std::ostream& out, const Type& value) { NiUtil::writeStringMap(out, value); }
};

// An object of a wrapped class W (unwrap checks the class); Type holds the
// copied value and the native object, for handlers that change it.
template <typename W>
struct Wrapped {
    struct Type {
        Type() : value(), object(nullptr) {}
        typename W::ValueType value;
        W* object;
    };
    static const char* typeName() { return W::className(); }
    [[nodiscard]] static bool decode(v8::Local<v8::Value> value, Type& out) {
        if (!value->IsObject()) return false;
        out.object = W::unwrap(value.As<v8::Object>());
        out.value = out.object->getValue();
        return true;
    }
    static void decodeInstance(v8::Local<v8::Object> object, Type& out) {
        out.object = W::unwrapInstance(object);
        out.value = out.object->getValue();
    }
    static void write(std::ostream& out, const Type& value) { W::writeValue(out, value.value); }
};

}  // namespace NiTypes

}  // namespace NativeInterface
}  // namespace Node
