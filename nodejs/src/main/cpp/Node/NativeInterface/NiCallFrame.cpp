/*
 * Carries a JavaScript call from V8 to a native handler. The binding helpers pack a handler's
 * address into a data object. When V8 calls back, a trampoline unpacks it, builds a frame on its
 * own stack and runs the handler. Argument views built on that frame share one nesting counter, so
 * a native call made from inside another adds nothing to the trace, and the outermost view flushes
 * it on destruction. Methods must be defined on a class template before the class is exported,
 * because exporting instantiates the template.
 */
#include "Node/NativeInterface/NiCallFrame.h"

#include <cstdarg>
#include <string>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiNodeLines.h"
#include "Node/NativeInterface/NiUtil.h"
#include "util/FormatString.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

int NiAbstractArgs::currentNestingLevel = 0;

namespace {

// Slot layout of the data objects. Methods and accessors both use slot 1 for their first handler,
// which is no conflict because one data object serves either a method or an accessor.
const int USER_DATA_FIELD = 0;
const int METHOD_FIELD = 1;
const int GETTER_FIELD = 1;
const int SETTER_FIELD = 2;

// Slots that are not filled afterwards read as undefined; invokeSetter relies on this to recognise
// an accessor without setter.
v8::Local<v8::Object> newDataObject(int fields) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::ObjectTemplate> dataTemplate = v8::ObjectTemplate::New(isolate);
    dataTemplate->SetInternalFieldCount(fields);
    return dataTemplate->NewInstance(isolate->GetCurrentContext()).ToLocalChecked();
}

// The casts are unchecked: the slot must hold an External, and Handler must be the very type whose
// address was stored there.
template <typename Handler>
Handler handlerIn(v8::Local<v8::Value> data, int field) {
    return reinterpret_cast<Handler>(
        data.As<v8::Object>()->GetInternalField(field).As<v8::Value>().As<v8::External>()->Value());
}

v8::Local<v8::Value> userDataIn(v8::Local<v8::Value> data) {
    return data.As<v8::Object>()->GetInternalField(USER_DATA_FIELD).As<v8::Value>();
}

}  // namespace

// outermost_ is fixed before the counter rises. A handler entered from JavaScript sees 0 and is
// outermost; if it calls back into JavaScript and that enters native code again, the inner view
// sees 1 and is not.
NiAbstractArgs::NiAbstractArgs(const NiCallFrame& frame) : frame_(frame), outermost_(currentNestingLevel == 0) {
    ++currentNestingLevel;
}

// The count drops before the flush, so native calls made by the trace callback count as outermost
// again. A destructor must not throw, hence the catch around the flush.
NiAbstractArgs::~NiAbstractArgs() {
    --currentNestingLevel;
    if (!outermost_) return;
    try {
        NiControl::flushCallTrace();
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

bool NiAbstractArgs::isTracing() const { return outermost_ && NiControl::isTracing(); }

void NiAbstractArgs::setResult(v8::Local<v8::Value> value, const char* typeName, const char* text) {
    if (isTracing()) {
        NiControl::traceEntryStart(-2, typeName) << text;
        NiControl::traceEntryEnd();
    }
    returnValue().Set(value);
}

// The cursor starts at -1 and advances even past the end. With one argument passed, the first call
// returns argument 0 and the second an empty handle, while currentIndex() then gives 1, the index
// of the missing argument.
v8::Local<v8::Value> NiArgs::nextArg() {
    ++cursor_;
    if (cursor_ >= frame_.method->Length()) return v8::Local<v8::Value>();
    return (*frame_.method)[cursor_];
}

// Arguments beyond the shape are not looked at: shape "is" accepts (5, "a", true) but refuses (5)
// and (5.5, "a"). An unknown shape letter leaves matches false and so refuses the call.
bool isPlainCall(const NiCallFrame& frame, const char* shape) {
    if (!frame.receiverChecked || NiControl::isTracing()) return false;
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    for (int index = 0; shape[index] != '\0'; ++index) {
        if (index >= info.Length()) return false;
        const v8::Local<v8::Value> value = info[index];
        bool matches = false;
        switch (shape[index]) {
            case 'i':
                matches = value->IsInt32();
                break;
            case 's':
                matches = value->IsString();
                break;
            case 'b':
                matches = value->IsBoolean();
                break;
            case 'o':
                matches = value->IsObject();
                break;
        }
        if (!matches) return false;
    }
    return true;
}

// Bound without a signature, so the receiver may be any object. receiverChecked stays false, which
// keeps isPlainCall from accepting such a call.
void invokeMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Value> data = info.Data();
    NiCallFrame frame{&info, nullptr, nullptr, userDataIn(data), false};
    handlerIn<NiMethodHandler>(data, METHOD_FIELD)(frame);
}

void invokeClassMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Value> data = info.Data();
    NiCallFrame frame{&info, nullptr, nullptr, userDataIn(data), true};
    handlerIn<NiMethodHandler>(data, METHOD_FIELD)(frame);
}

// Accessors are bound by their string names only.
void invokeGetter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Value> data = info.Data();
    NiCallFrame frame{nullptr, &info, nullptr, userDataIn(data), false};
    handlerIn<NiGetterHandler>(data, GETTER_FIELD)(name.As<v8::String>(), frame);
}

// The read-only test comes first because handlerIn would otherwise cast an undefined slot to an
// External.
void invokeSetter(v8::Local<v8::Name> name, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info) {
    v8::Local<v8::Value> data = info.Data();
    if (!data.As<v8::Object>()->GetInternalField(SETTER_FIELD).As<v8::Value>()->IsExternal()) return;
    NiCallFrame frame{nullptr, nullptr, &info, userDataIn(data), false};
    handlerIn<NiSetterHandler>(data, SETTER_FIELD)(name.As<v8::String>(), value, frame);
}

// A null handler gives a bare template that runs no native code; user data and signature are then
// ignored. Otherwise the signature picks the trampoline, since only with one does V8 check the
// receiver.
v8::Local<v8::FunctionTemplate> newFunctionTemplate(NiMethodHandler handler, v8::Local<v8::Value> userData,
                                                    v8::Local<v8::Signature> signature) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (handler == nullptr) return v8::FunctionTemplate::New(isolate);
    v8::Local<v8::Object> data = newDataObject(2);
    data->SetInternalField(METHOD_FIELD, NiUtil::newExternal(reinterpret_cast<void*>(handler)));
    if (!userData.IsEmpty()) data->SetInternalField(USER_DATA_FIELD, userData);
    return v8::FunctionTemplate::New(isolate, signature.IsEmpty() ? invokeMethod : invokeClassMethod, data, signature,
                                     0);
}

void setAccessor(v8::Local<v8::ObjectTemplate> target, const char* name, NiGetterHandler getter,
                 NiSetterHandler setter) {
    v8::Local<v8::Object> data = newDataObject(3);
    data->SetInternalField(GETTER_FIELD, NiUtil::newExternal(reinterpret_cast<void*>(getter)));
    if (setter != nullptr) data->SetInternalField(SETTER_FIELD, NiUtil::newExternal(reinterpret_cast<void*>(setter)));
    // invokeSetter ignores an assignment to an accessor without setter.
    setAccessorProperty(target, NiUtil::marshall(name), invokeGetter, invokeSetter, setter != nullptr, data);
}

void defineMethods(v8::Local<v8::FunctionTemplate> classTemplate, const NiMethodEntry* entries, std::size_t count) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    for (std::size_t i = 0; i < count; ++i) {
        // A scope for each entry frees its temporary handles at once, so they do not pile up over
        // a long table.
        v8::HandleScope scope(isolate);
        v8::Local<v8::Signature> signature = v8::Signature::New(isolate, classTemplate);
        v8::Local<v8::FunctionTemplate> method =
            newFunctionTemplate(entries[i].handler, v8::Local<v8::Value>(), signature);
        v8::Local<v8::String> name = NiUtil::marshall(entries[i].name);
        classTemplate->PrototypeTemplate()->Set(name, method, v8::None);
        method->SetClassName(name);
    }
}

// The single internal field is reserved on every instance, so it must be set before the first
// object is created from the template.
v8::Local<v8::FunctionTemplate> newClassTemplate(const char* className, NiMethodHandler constructor) {
    v8::Local<v8::FunctionTemplate> classTemplate = newFunctionTemplate(constructor);
    classTemplate->SetClassName(NiUtil::marshall(className));
    classTemplate->InstanceTemplate()->SetInternalFieldCount(1);
    return classTemplate;
}

void exportClass(v8::Local<v8::Object> exports, const char* className, v8::Local<v8::FunctionTemplate> classTemplate) {
    v8::Local<v8::Context> context = v8::Isolate::GetCurrent()->GetCurrentContext();
    // GetFunction instantiates the template for the current context. ToLocalChecked and Check end
    // the process on failure instead of returning an error.
    v8::Local<v8::Function> function = classTemplate->GetFunction(context).ToLocalChecked();
    exports->Set(context, NiUtil::marshall(className), function).Check();
}

void logHandlerFailure(int level, const char* format, ...) {
    util::Log* log = getAgentLog();
    // Returning before va_start keeps it paired with va_end and skips the formatting of a line
    // that would not be written.
    if (log == nullptr || !log->isEnabled(level)) return;
    va_list arguments;
    va_start(arguments, format);
    log->vlog(level, format, arguments);
    va_end(arguments);
}

void logHandlerFailure(int level, const std::exception& error) {
    util::Log* log = getAgentLog();
    if (log != nullptr && log->isEnabled(level)) log->log(level, error.what());
}

void logPlainCallFailure(const std::exception& error) noexcept {
    try {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    } catch (...) {
        // A log that fails to write has nowhere to report to.
    }
}

}  // namespace NativeInterface
}  // namespace Node
