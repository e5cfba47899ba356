// The Node.js loader add-on: its one JavaScript function getLoaderInfo loads
// the technology loader by path, asks it which Node.js agent library to load,
// copies the answer into JavaScript values and unloads the loader again, all
// within the call, on the JavaScript thread.
#include <node.h>

#include <apr_general.h>

#include <cstdint>
#include <exception>
#include <string>

#include "NodeJsLoader/Dso.h"
#include "agent/BootstrapVersion.h"

namespace NodeJsLoader {

namespace {

using GetCoreAgentPath = const char* (*)(const char*, const char*, const char*);
using GetBootstrapVersion = const agent::BootstrapVersion* (*)();
using GetWaitConsumed = std::int64_t (*)();
using NativeFunction = void (*)(const v8::FunctionCallbackInfo<v8::Value>&);

// Index of the internal field that carries the native function pointer; initModule writes it and
// callbackTrampoline reads it, so both must use the same index, below the field count of 2.
const int NATIVE_FUNCTION_FIELD = 1;

// Gives a usable handle in each case: a null text and a failed conversion both become the empty
// string, so callers need no check of their own.
v8::Local<v8::String> toV8String(v8::Isolate* isolate, const char* text) {
    return v8::String::NewFromUtf8(isolate, text != nullptr ? text : "").FromMaybe(v8::String::Empty(isolate));
}

// Only makes the exception pending in V8; the C++ code runs on, so a caller has to return right
// after it.
void throwError(v8::Isolate* isolate, const std::string& text) {
    isolate->ThrowException(v8::Exception::Error(toV8String(isolate, text.c_str())));
}

v8::Local<v8::Object> newObject(v8::Isolate* isolate) { return v8::Object::New(isolate); }

void setProperty(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* name, v8::Local<v8::Value> value) {
    // A failed set leaves an exception pending, which reaches JavaScript.
    static_cast<void>(object->Set(isolate->GetCurrentContext(), toV8String(isolate, name), value).IsJust());
}

// Invalid UTF-16 becomes replacement characters, as V8 writes it.
std::string toUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    // A value that cannot be converted yields a null pointer and so an empty string. The explicit
    // length keeps embedded zero characters, which a plain C string copy would cut off.
    v8::String::Utf8Value text(isolate, value);
    return *text != nullptr ? std::string(*text, static_cast<std::size_t>(text.length())) : std::string();
}

v8::Local<v8::Object> versionObject(v8::Isolate* isolate, const agent::BootstrapVersion& version) {
    v8::Local<v8::Object> object = newObject(isolate);
    const std::pair<const char*, std::uint32_t> numbers[] = {
        {"major", version.major}, {"minor", version.minor}, {"revision", version.revision}, {"build", version.build}};
    for (const auto& number : numbers) {
        // The cast goes through a signed 32-bit integer, so numbers up to 2147483647 arrive
        // unchanged, while a build of 3000000000 reaches JavaScript as -1294967296.
        setProperty(isolate, object, number.first, v8::Integer::New(isolate, static_cast<std::int32_t>(number.second)));
    }
    setProperty(isolate, object, "timeStamp", toV8String(isolate, version.timeStamp));
    return object;
}

// Checks the arguments, loads the library, resolves its functions, calls them and builds the
// result. Each failure ends as a pending JavaScript exception with no return value set.
void getLoaderInfo(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope scope(isolate);
    // The count is checked before the types, so two arguments of a wrong type give the
    // SyntaxError, not the TypeError. Arguments after the third are ignored.
    if (info.Length() < 3) {
        isolate->ThrowException(
            v8::Exception::SyntaxError(toV8String(isolate, "NodeJsLoader: Illegal number of arguments")));
        return;
    }
    if (!info[0]->IsString() || !info[1]->IsString() || !info[2]->IsString()) {
        isolate->ThrowException(v8::Exception::TypeError(toV8String(isolate, "NodeJsLoader: Illegal argument types.")));
        return;
    }
    try {
        // The library stays mapped only until this local leaves the try block, by return,
        // exception or normal end. The function pointers below and the data they return must not
        // be used after that.
        Dso loader(toUtf8(isolate, info[0]));
        auto getCoreAgentPath = reinterpret_cast<GetCoreAgentPath>(loader.symbol("getCoreAgentPath"));
        auto getBootstrapVersion = reinterpret_cast<GetBootstrapVersion>(loader.symbol("getBootstrapVersion"));
        // All three symbols are resolved before one is called, so a library without
        // getWaitConsumed fails here, before getCoreAgentPath can have side effects.
        auto getWaitConsumed = reinterpret_cast<GetWaitConsumed>(loader.symbol("getWaitConsumed"));
        // Named strings keep the characters behind c_str() alive during the call below; the first
        // zero character ends what the loader sees.
        const std::string options = toUtf8(isolate, info[1]);
        const std::string technologyVersion = toUtf8(isolate, info[2]);

        const char* path = getCoreAgentPath("nodejs", options.c_str(), technologyVersion.c_str());
        if (path == nullptr) {
            throwError(isolate, "NodeJsLoader: Failed to get agent path");
            return;
        }
        const agent::BootstrapVersion* version = getBootstrapVersion();
        if (version == nullptr) {
            throwError(isolate, "NodeJsLoader: Failed to get bootstrap version");
            return;
        }
        const std::int64_t wait = getWaitConsumed();

        // Everything the loader owns is copied before it is unloaded.
        v8::Local<v8::Object> result = newObject(isolate);
        setProperty(isolate, result, "path", toV8String(isolate, path));
        setProperty(isolate, result, "version", versionObject(isolate, *version));
        // A JavaScript number holds integers exactly up to 2^53, so a wait of 7500000 arrives
        // unchanged.
        setProperty(isolate, result, "waitConsumed", v8::Number::New(isolate, static_cast<double>(wait)));
        info.GetReturnValue().Set(result);
    } catch (const std::exception& error) {
        // C++ exceptions must not unwind through V8's frames, so they are turned into JavaScript
        // errors here. The loader object is already destroyed by then.
        throwError(isolate, error.what());
    } catch (...) {
        throwError(isolate, "NodeJsLoader: unknown exception");
    }
}

// V8 calls this for the exported function. It takes the real target from the data object and
// passes on the same info, so the target sees the original arguments and sets the return value
// directly.
void callbackTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> data = info.Data().As<v8::Object>();
    auto function =
        reinterpret_cast<NativeFunction>(data->GetInternalField(NATIVE_FUNCTION_FIELD).As<v8::External>()->Value());
    function(info);
}

void initModule(v8::Local<v8::Object> exports) {
    v8::Isolate* isolate = exports->GetIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // APR must be initialised before Dso creates its first pool. On failure the exports stay
    // without getLoaderInfo and loading the add-on raises the error.
    if (apr_initialize() != APR_SUCCESS) {
        throwError(isolate, "NodeJsLoader: apr_initialize failed");
        return;
    }
    v8::Local<v8::ObjectTemplate> dataTemplate = v8::ObjectTemplate::New(isolate);
    dataTemplate->SetInternalFieldCount(2);
    v8::Local<v8::Object> data;
    // An empty result means V8 already has an exception pending, so returning is enough to report
    // it; the same holds for GetFunction below.
    if (!dataTemplate->NewInstance(context).ToLocal(&data)) return;
    data->SetInternalField(NATIVE_FUNCTION_FIELD, v8::External::New(isolate, reinterpret_cast<void*>(&getLoaderInfo)));
    v8::Local<v8::FunctionTemplate> functionTemplate = v8::FunctionTemplate::New(isolate, callbackTrampoline, data);
    v8::Local<v8::Function> function;
    if (!functionTemplate->GetFunction(context).ToLocal(&function)) return;
    setProperty(isolate, exports, "getLoaderInfo", function);
}

}  // namespace

}  // namespace NodeJsLoader

// Registers initModule, which Node.js calls with the exports object when it loads the add-on.
NODE_MODULE(kestrovanodeloader_48, NodeJsLoader::initModule)
