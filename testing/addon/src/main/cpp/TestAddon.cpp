// Test-only add-on: registers one module with two functions so that a node test
// can prove that an add-on built by this tree loads into the real node.
#include <node.h>
#include <node_version.h>

#include <exception>
#include <string>

namespace {

void moduleVersion(const v8::FunctionCallbackInfo<v8::Value>& info) {
    info.GetReturnValue().Set(v8::Integer::New(info.GetIsolate(), NODE_MODULE_VERSION));
}

// Echoes its text argument with a prefix; a wrong argument becomes a TypeError
// and no C++ exception leaves the handler.
void echo(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    try {
        if (info.Length() < 1 || !info[0]->IsString()) {
            isolate->ThrowException(
                v8::Exception::TypeError(v8::String::NewFromUtf8Literal(isolate, "expected a string")));
            return;
        }
        v8::String::Utf8Value text(isolate, info[0]);
        std::string result = std::string("echo: ") + (*text ? *text : "");
        info.GetReturnValue().Set(v8::String::NewFromUtf8(isolate, result.c_str()).ToLocalChecked());
    } catch (const std::exception& e) {
        isolate->ThrowException(v8::Exception::Error(v8::String::NewFromUtf8(isolate, e.what()).ToLocalChecked()));
    }
}

void registerModule(v8::Local<v8::Object> exports) {
    NODE_SET_METHOD(exports, "moduleVersion", moduleVersion);
    NODE_SET_METHOD(exports, "echo", echo);
}

}  // namespace

NODE_MODULE(libkestrovatestaddon, registerModule)
