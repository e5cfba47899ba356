/*
 * Routes property accesses on a wrapper object to JavaScript handler functions, or straight to a
 * target object where the matching function is missing. Init puts two sets of V8 callbacks, named
 * and indexed, on the instance template; New fills the function slots and the target. Each get,
 * set, query or delete callback picks a slot and runs the shared operation inside guarded, whose
 * bool becomes the answer to V8. Listing takes its own path, because V8 asks separately for names
 * and indices while the handler gives one list.
 */
#include "Node/NativeInterface/NiInterceptor.h"

#include <stdexcept>
#include <string>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUtil.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

namespace {

using NiUtil::context;
using NiUtil::isolate;

// Runs one interception and returns whether it intercepted; a failure is
// logged and the access sees no result, since no exception may reach V8.
template <class Action>
bool guarded(const char* handler, Action action) {
    try {
        return action();
    } catch (const std::exception& error) {
        util::Log* log = getAgentLog();
        if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
            log->logf(util::Log::LOG_WARNING, "Interceptor::%s failed: %s", handler, error.what());
        }
    }
    // The same answer as for a missing target, so V8 goes on with the wrapper object itself.
    return false;
}

// The handler names, made once and kept for the process's life.
v8::Local<v8::String> handlerName(std::size_t row, const char* text) {
    // The array is never freed, so no Global destructor runs at process exit, when the isolate may
    // be gone. Its size must cover every row of handlerRows, as row is not checked.
    static v8::Global<v8::String>* names = new v8::Global<v8::String>[9];
    if (names[row].IsEmpty()) names[row].Reset(isolate(), NiUtil::marshall(text));
    return names[row].Get(isolate());
}

// Makes the index a value, so indexed accesses share get, set, query and remove with named ones.
// Unsigned, so an index above 2147483647 does not turn negative.
v8::Local<v8::Value> indexKey(std::uint32_t index) { return v8::Integer::NewFromUnsigned(isolate(), index); }

}  // namespace

// Pairs each property name read from the handler object with the slot it fills. New and
// handlerName both work by row position, so a new row also means raising the 9 in this table, its
// declaration, handlerName and New.
const NiInterceptor::HandlerRow NiInterceptor::handlerRows[9] = {
    {"getNamedProperty", &NiInterceptor::getNamedProperty_},
    {"setNamedProperty", &NiInterceptor::setNamedProperty_},
    {"deleteNamedProperty", &NiInterceptor::deleteNamedProperty_},
    {"queryNamedProperty", &NiInterceptor::queryNamedProperty_},
    {"getIndexedProperty", &NiInterceptor::getIndexedProperty_},
    {"setIndexedProperty", &NiInterceptor::setIndexedProperty_},
    {"deleteIndexedProperty", &NiInterceptor::deleteIndexedProperty_},
    {"queryIndexedProperty", &NiInterceptor::queryIndexedProperty_},
    {"enumProperties", &NiInterceptor::enumProperties_}};

void NiInterceptor::Init(v8::Local<v8::Object> exports) {
    v8::HandleScope scope(isolate());
    try {
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(className(), &NiInterceptor::construct);
        setTemplate(classTemplate);
        v8::Local<v8::ObjectTemplate> instance = classTemplate->InstanceTemplate();
        // The arguments are positional: getter, setter, query, deleter, enumerator. Query comes
        // before delete here, unlike in handlerRows. With the default flags, symbol keys reach
        // these callbacks too.
        instance->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &NiInterceptor::getNamedProperty, &NiInterceptor::setNamedProperty, &NiInterceptor::queryNamedProperty,
            &NiInterceptor::deleteNamedProperty, &NiInterceptor::enumerateNamedProperties));
        // V8 does not pass array indices to the named callbacks, so without this second set an
        // access such as obj[0] would bypass handler and target.
        instance->SetHandler(v8::IndexedPropertyHandlerConfiguration(
            &NiInterceptor::getIndexedProperty, &NiInterceptor::setIndexedProperty,
            &NiInterceptor::queryIndexedProperty, &NiInterceptor::deleteIndexedProperty,
            &NiInterceptor::enumerateIndexedProperties));
        // Comes last because the handlers must be on the template before any function or instance
        // is made from it.
        exportClass(exports, className(), classTemplate);
    } catch (const std::exception&) {
        // At module registration no agent log exists.
    }
}

// Unlike a failed property access, which is only logged, a failed construction is also raised
// through throwError; the detail in error.what() goes to the log alone.
void NiInterceptor::construct(const NiCallFrame& frame) {
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        New(frame);
    } catch (const std::exception& error) {
        NiUtil::throwError("Interceptor creation failed");
        util::Log* log = getAgentLog();
        if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
            log->logf(util::Log::LOG_WARNING, "failed to create new Interceptor instance: %s", error.what());
        }
    }
}

void NiInterceptor::New(const NiCallFrame& frame) {
    NiArgs args(frame);
    NiParam<NiTypes::Object> handler(args);
    NiParam<NiTypes::Object> target(args, 0);
    // Read before the wrapper exists: a throwing getter on the handler ends construction.
    v8::Local<v8::Value> functions[9];
    for (std::size_t row = 0; row < 9; ++row) {
        // An absent property reads as undefined, which is a success; the result is empty only when
        // the read itself threw.
        if (!handler.value()->Get(context(), handlerName(row, handlerRows[row].name)).ToLocal(&functions[row])) {
            throw std::runtime_error(std::string("handler property not readable: ") + handlerRows[row].name);
        }
    }
    NiInterceptor* wrapper = new NiInterceptor(frame.method->This());
    for (std::size_t row = 0; row < 9; ++row) {
        // Anything but a function, undefined included, leaves the slot empty without an error, and
        // an empty slot sends that operation to the target.
        if (functions[row]->IsFunction()) {
            (wrapper->*handlerRows[row].member).Reset(isolate(), functions[row].As<v8::Function>());
        }
    }
    // With no target given, target_ stays empty, and each operation then declines before it looks
    // at its handler slot.
    if (target.isGiven()) wrapper->target_.Reset(isolate(), target.value());
    args.setResult(wrapper->object(), className(), "<object instance>");
}

// A template because the info type differs by operation (Value, Integer, Boolean, Array, or the
// setter's own type), while only This() is needed.
template <class Info>
NiInterceptor* NiInterceptor::receiverOf(const Info& info) {
    return unwrap(info.This());
}

// Without a target nothing is intercepted: the access sees the object itself.
bool NiInterceptor::get(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                        const v8::PropertyCallbackInfo<v8::Value>& info) {
    NiInterceptor* self = receiverOf(info);
    if (self->target_.IsEmpty()) return false;
    v8::Local<v8::Object> target = self->target_.Get(isolate());
    v8::Local<v8::Value> result;
    if (!(self->*handler).IsEmpty()) {
        v8::Local<v8::Value> arguments[] = {key};
        // The target is the function's `this`. An empty result means the function threw: the
        // exception stays pending and true is still returned, so V8 does not look the property up
        // on the wrapper as well.
        if ((self->*handler).Get(isolate())->Call(context(), target, 1, arguments).ToLocal(&result)) {
            // Undefined counts as a result too, so a handler cannot pass an access on by returning
            // nothing.
            info.GetReturnValue().Set(result);
        }
        return true;
    }
    // A key the target lacks gives undefined here and still counts as intercepted, so the
    // wrapper's own properties and prototype are not consulted.
    if (target->Get(context(), key).ToLocal(&result)) info.GetReturnValue().Set(result);
    return true;
}

bool NiInterceptor::set(v8::Local<v8::Value> key, v8::Local<v8::Value> value,
                        v8::Global<v8::Function> NiInterceptor::*handler, const SetterInfo& info) {
    NiInterceptor* self = receiverOf(info);
    if (self->target_.IsEmpty()) return false;
    v8::Local<v8::Object> target = self->target_.Get(isolate());
    if (!(self->*handler).IsEmpty()) {
        v8::Local<v8::Value> arguments[] = {key, value};
        v8::Local<v8::Value> result;
        // What the function returns does not decide whether the assignment succeeded; it serves at
        // most as the mark that the set was handled.
        if ((self->*handler).Get(isolate())->Call(context(), target, 2, arguments).ToLocal(&result)) {
            interceptedSetDone(info, result);
        }
        return true;
    }
    // Set gives Nothing when a setter or proxy trap on the target throws; FromMaybe avoids
    // unwrapping that, which would abort the process.
    interceptedSetDone(info, v8::Boolean::New(isolate(), target->Set(context(), key, value).FromMaybe(false)));
    return true;
}

bool NiInterceptor::query(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                          const v8::PropertyCallbackInfo<v8::Integer>& info) {
    NiInterceptor* self = receiverOf(info);
    if (self->target_.IsEmpty()) return false;
    v8::Local<v8::Object> target = self->target_.Get(isolate());
    if (!(self->*handler).IsEmpty()) {
        v8::Local<v8::Value> arguments[] = {key};
        v8::Local<v8::Value> result;
        if (!(self->*handler).Get(isolate())->Call(context(), target, 1, arguments).ToLocal(&result)) return true;
        // Int32Value can run a valueOf of the returned object and throw; that exception is
        // swallowed and 0 used instead. The TryCatch opens after the call, so an exception from
        // the handler function itself still reaches the script.
        v8::TryCatch tryCatch(isolate());
        // The number is a set of v8::PropertyAttribute bits: 3 means read-only (1) plus not
        // enumerable (2). A handler returning undefined gives 0, a present property without
        // restrictions.
        info.GetReturnValue().Set(result->Int32Value(context()).FromMaybe(0));
        return true;
    }
    // An absent property stays absent: only a property the target has gets attributes.
    v8::Maybe<bool> has = target->Has(context(), key);
    // Has threw, for example in a proxy trap; true keeps V8 from continuing the lookup with the
    // exception pending.
    if (has.IsNothing()) return true;
    if (!has.FromJust()) return false;
    v8::Maybe<v8::PropertyAttribute> attributes = target->GetPropertyAttributes(context(), key);
    if (attributes.IsJust()) info.GetReturnValue().Set(static_cast<std::int32_t>(attributes.FromJust()));
    return true;
}

bool NiInterceptor::remove(v8::Local<v8::Value> key, v8::Global<v8::Function> NiInterceptor::*handler,
                           const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    NiInterceptor* self = receiverOf(info);
    if (self->target_.IsEmpty()) return false;
    v8::Local<v8::Object> target = self->target_.Get(isolate());
    if (!(self->*handler).IsEmpty()) {
        v8::Local<v8::Value> arguments[] = {key};
        v8::Local<v8::Value> result;
        if (!(self->*handler).Get(isolate())->Call(context(), target, 1, arguments).ToLocal(&result)) return true;
        // Converting to a boolean runs no script code, so no TryCatch is needed as in query. A
        // handler that returns nothing reports the delete as false.
        info.GetReturnValue().Set(result->BooleanValue(isolate()));
        return true;
    }
    // False, as for a non-configurable property, is passed on; Nothing means the delete threw, and
    // then no result is set.
    v8::Maybe<bool> deleted = target->Delete(context(), key);
    if (deleted.IsJust()) info.GetReturnValue().Set(deleted.FromJust());
    return true;
}

// This and the seven callbacks after it differ only in the slot and the shared operation they
// name. Their lambdas capture by reference, which holds because guarded runs them before it
// returns.
NiInterceptor::Answer NiInterceptor::getNamedProperty(v8::Local<v8::Name> name,
                                                      const v8::PropertyCallbackInfo<v8::Value>& info) {
    return interceptorAnswer(
        guarded("getNamedProperty", [&] { return get(name, &NiInterceptor::getNamedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::setNamedProperty(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
                                                      const SetterInfo& info) {
    return interceptorAnswer(
        guarded("setNamedProperty", [&] { return set(name, value, &NiInterceptor::setNamedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::queryNamedProperty(v8::Local<v8::Name> name,
                                                        const v8::PropertyCallbackInfo<v8::Integer>& info) {
    return interceptorAnswer(
        guarded("queryNamedProperty", [&] { return query(name, &NiInterceptor::queryNamedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::deleteNamedProperty(v8::Local<v8::Name> name,
                                                         const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    return interceptorAnswer(
        guarded("deleteNamedProperty", [&] { return remove(name, &NiInterceptor::deleteNamedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::getIndexedProperty(std::uint32_t index,
                                                        const v8::PropertyCallbackInfo<v8::Value>& info) {
    // The handler receives a number, not a string: obj[3] and obj["3"] both arrive as 3.
    return interceptorAnswer(
        guarded("getIndexedProperty", [&] { return get(indexKey(index), &NiInterceptor::getIndexedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::setIndexedProperty(std::uint32_t index, v8::Local<v8::Value> value,
                                                        const SetterInfo& info) {
    return interceptorAnswer(guarded(
        "setIndexedProperty", [&] { return set(indexKey(index), value, &NiInterceptor::setIndexedProperty_, info); }));
}

NiInterceptor::Answer NiInterceptor::queryIndexedProperty(std::uint32_t index,
                                                          const v8::PropertyCallbackInfo<v8::Integer>& info) {
    return interceptorAnswer(guarded(
        "queryIndexedProperty", [&] { return query(indexKey(index), &NiInterceptor::queryIndexedProperty_, info); }));
}

// Indexed slots do not fall back to named ones: with only deleteNamedProperty given, `delete
// obj[3]` goes to the target.
NiInterceptor::Answer NiInterceptor::deleteIndexedProperty(std::uint32_t index,
                                                           const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    return interceptorAnswer(guarded("deleteIndexedProperty", [&] {
        return remove(indexKey(index), &NiInterceptor::deleteIndexedProperty_, info);
    }));
}

// V8 asks for names and indices separately, so an operation that lists both runs the
// enumProperties function twice, and each run should yield the same list.
void NiInterceptor::enumerateNamedProperties(const v8::PropertyCallbackInfo<v8::Array>& info) {
    enumerateProperty(info, false);
}

void NiInterceptor::enumerateIndexedProperties(const v8::PropertyCallbackInfo<v8::Array>& info) {
    enumerateProperty(info, true);
}

// The one list of keys goes to V8 split: array indices as numbers to the indexed
// enumeration, the other keys to the named one (V8 aborts on any other mix).
void NiInterceptor::enumerateProperty(const v8::PropertyCallbackInfo<v8::Array>& info, bool indexed) {
    // The returned bool is dropped, since an enumerator callback has no answer to give; only the
    // result set below counts.
    guarded("enumerateProperty", [&] {
        NiInterceptor* self = receiverOf(info);
        if (self->target_.IsEmpty()) return false;
        v8::Local<v8::Object> target = self->target_.Get(isolate());
        v8::Local<v8::Value> result;
        v8::Local<v8::Array> keys;
        if (!self->enumProperties_.IsEmpty()) {
            if (!self->enumProperties_.Get(isolate())->Call(context(), target, 0, nullptr).ToLocal(&result)) {
                return false;
            }
            // A result that is not an array is treated as an empty list.
            keys = result->IsArray() ? result.As<v8::Array>() : v8::Array::New(isolate());
        } else {
            // Every own key, as Reflect.ownKeys lists them; V8 filters by the query's attributes.
            v8::TryCatch tryCatch(isolate());
            // Indices come back as strings here; keysOfKind turns them into numbers again. If the
            // listing throws, the exception is swallowed and the list is empty, whereas one from
            // the handler function stands.
            if (!target->GetOwnPropertyNames(context(), v8::ALL_PROPERTIES, v8::KeyConversionMode::kConvertToString)
                     .ToLocal(&keys)) {
                keys = v8::Array::New(isolate());
            }
        }
        info.GetReturnValue().Set(keysOfKind(keys, indexed));
        return true;
    });
}

// Copies the keys of the wanted kind into a new array, in order. From ["0", "a", 1.5, null] the
// indexed call gives [0] and the named call ["a", "1.5"]; null is neither kind and is dropped.
v8::Local<v8::Array> NiInterceptor::keysOfKind(v8::Local<v8::Array> keys, bool indexed) {
    v8::Local<v8::Array> chosen = v8::Array::New(isolate());
    std::uint32_t count = 0;
    // Reading an element or converting a key can run script code; a throw there loses that key,
    // not the whole list.
    v8::TryCatch tryCatch(isolate());
    // The length is read again on each pass, because a getter on the array may change it.
    for (std::uint32_t position = 0; position < keys->Length(); ++position) {
        v8::Local<v8::Value> key;
        if (!keys->Get(context(), position).ToLocal(&key)) continue;
        v8::Local<v8::Value> kept;
        if (key->IsSymbol()) {
            if (!indexed) kept = key;
        } else if (key->IsString() || key->IsNumber()) {
            v8::Local<v8::Uint32> index;
            // The largest array index is 4294967294, so 0xffffffff is a name. "7" is an index;
            // "07", "-1" and "1.5" are names.
            const bool isIndex = key->ToArrayIndex(context()).ToLocal(&index) && index->Value() != 0xffffffffu;
            if (indexed && isIndex) {
                kept = index;
            } else if (!indexed && !isIndex) {
                v8::Local<v8::String> name;
                if (key->ToString(context()).ToLocal(&name)) kept = name;
            }
        }
        // The count advances only after a successful store, so skipped keys leave no holes.
        if (!kept.IsEmpty() && chosen->Set(context(), count, kept).FromMaybe(false)) ++count;
    }
    return chosen;
}

}  // namespace NativeInterface
}  // namespace Node
