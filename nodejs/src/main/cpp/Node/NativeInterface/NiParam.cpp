/*
 * Decides whether a handler's argument is present and turns it into a C++ value or a typed V8
 * handle. NiTypedParam::read calls checkValue first and a decode only if that returned true, so
 * the decoders can use the value without an empty check. A decode that returns false means the
 * wrong JavaScript type, and read answers it with throwTypeMismatch.
 */
#include "Node/NativeInterface/NiParam.h"

#include "util/FormatString.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

namespace {

struct ValueTypeRow {
    bool (v8::Value::*predicate)() const;
    const char* name;
};

// Searched in order; the first row that holds names the passed type.
const ValueTypeRow valueTypeTable[] = {
    {&v8::Value::IsUndefined, "undefined"}, {&v8::Value::IsNull, "null"},       {&v8::Value::IsString, "string"},
    {&v8::Value::IsSymbol, "symbol"},       {&v8::Value::IsPromise, "promise"}, {&v8::Value::IsFunction, "function"},
    {&v8::Value::IsBoolean, "boolean"},     {&v8::Value::IsNumber, "number"},   {&v8::Value::IsArray, "array"},
    {&v8::Value::IsExternal, "external"},   {&v8::Value::IsInt32, "int32"},     {&v8::Value::IsUint32, "uint32"},
    {&v8::Value::IsRegExp, "regexp"},       {&v8::Value::IsObject, "object"},
};

}  // namespace

// The table goes from specific to general where types overlap: an array or a function is also an
// object, so the object row has to stay behind theirs.
const char* NiParamBase::valueTypeName(v8::Local<v8::Value> value) {
    if (value.IsEmpty()) return "empty Local<>";
    const v8::Value* raw = *value;
    for (const ValueTypeRow& row : valueTypeTable) {
        if ((raw->*row.predicate)()) return row.name;
    }
    return "undefined";
}

// An empty handle throws only under REQUIRED, while null and undefined pass as absent only under
// ALLOW_NULL without REQUIRED. With flags 0 an empty handle gives false but null throws; with
// flags 1 both give false; flags 3 behaves like REQUIRED alone.
bool NiParamBase::checkValue(int index, v8::Local<v8::Value> value, int flags) const {
    if (value.IsEmpty()) {
        if ((flags & REQUIRED) != 0) throwTypeMismatch(NiUtil::throwSyntaxError, index, value);
        return false;
    }
    if (!value->IsNullOrUndefined()) return true;
    if ((flags & ALLOW_NULL) != 0 && (flags & REQUIRED) == 0) return false;
    throwTypeMismatch(NiUtil::throwSyntaxError, index, value);
}

void NiParamBase::throwTypeMismatch(void (*thrower)(const char*), int index, v8::Local<v8::Value> value) const {
    const std::string text = util::formatString("parameter %d: expected an object of type %s but got type %s",
                                                index + 1, typeName(), valueTypeName(value));
    // The thrower makes the JavaScript error pending first, then the C++ exception unwinds the
    // handler. The index counts from zero, so index 0 reads "parameter 1" in the text.
    thrower(text.c_str());
    throw std::runtime_error(text);
}

void throwConversionFailure(const char* typeName) {
    throw std::runtime_error(util::formatString("conversion to %s failed", typeName));
}

}  // namespace NiInternal

namespace NiTypes {

bool String::decode(v8::Local<v8::Value> value, Type& out) {
    if (value->IsString()) {
        NiUtil::toStdString(value.As<v8::String>(), out);
        return true;
    }
    if (!value->IsStringObject()) return false;
    // ToString on a String object can run script, such as an overridden toString, and so can fail;
    // checkedLocal turns the empty result into an exception.
    v8::Local<v8::String> string = NiInternal::checkedLocal(value->ToString(NiInternal::currentContext()), typeName());
    NiUtil::toStdString(string, out);
    return true;
}

bool Boolean::decode(v8::Local<v8::Value> value, Type& out) {
    if (value->IsBoolean()) {
        out = value.As<v8::Boolean>()->Value();
        return true;
    }
    if (!value->IsBooleanObject()) return false;
    out = value->BooleanValue(v8::Isolate::GetCurrent());
    return true;
}

bool Object::decode(v8::Local<v8::Value> value, Type& out) {
    // Arrays and functions pass too, since V8 counts them as objects; primitives are refused
    // rather than boxed.
    if (!value->IsObject()) return false;
    out = NiInternal::checkedLocal(value->ToObject(NiInternal::currentContext()), typeName());
    return true;
}

bool Function::decode(v8::Local<v8::Value> value, Type& out) {
    if (!value->IsFunction()) return false;
    out = value.As<v8::Function>();
    return true;
}

bool Array::decode(v8::Local<v8::Value> value, Type& out) {
    if (!value->IsArray()) return false;
    out = value.As<v8::Array>();
    return true;
}

bool V8String::decode(v8::Local<v8::Value> value, Type& out) {
    // Stricter than String: a String object is refused here, because the cast needs a primitive
    // string and no conversion is made.
    if (!value->IsString()) return false;
    out = value.As<v8::String>();
    return true;
}

}  // namespace NiTypes

}  // namespace NativeInterface
}  // namespace Node
