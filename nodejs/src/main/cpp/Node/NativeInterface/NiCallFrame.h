// The frame in which every JavaScript call reaches native code: what a
// trampoline hands to a handler, the argument views that count native-call
// nesting and flush the call trace at the outermost return, and the binding
// helpers that build function templates and accessors around the trampolines.
// JavaScript thread only; the views live on the handler's stack.
#pragma once

#include <v8.h>

#include <exception>
#include <string>
#include <type_traits>

namespace Node {
namespace NativeInterface {

struct NiCallFrame;

typedef void (*NiMethodHandler)(const NiCallFrame& frame);
typedef void (*NiGetterHandler)(v8::Local<v8::String> name, const NiCallFrame& frame);
typedef void (*NiSetterHandler)(v8::Local<v8::String> name, v8::Local<v8::Value> value, const NiCallFrame& frame);

struct NiCallFrame {
    const v8::FunctionCallbackInfo<v8::Value>* method;
    const v8::PropertyCallbackInfo<v8::Value>* getter;
    const v8::PropertyCallbackInfo<void>* setter;
    v8::Local<v8::Value> userData;
    // V8 matched the receiver against the class's signature before the call:
    // it is an instance of the class.
    bool receiverChecked;
};

class NiAbstractArgs {
public:
    explicit NiAbstractArgs(const NiCallFrame& frame);
    virtual ~NiAbstractArgs();
    NiAbstractArgs(const NiAbstractArgs&) = delete;
    NiAbstractArgs& operator=(const NiAbstractArgs&) = delete;

    virtual v8::ReturnValue<v8::Value> returnValue() const = 0;
    virtual v8::Local<v8::Object> holder() const = 0;
    // The next argument; an empty handle past the last one.
    virtual v8::Local<v8::Value> nextArg() { return v8::Local<v8::Value>(); }
    virtual int currentIndex() const { return 0; }
    bool isReceiverChecked() const { return frame_.receiverChecked; }
    bool isOutermost() const { return outermost_; }
    // Outermost with call tracing on: entries are to be recorded.
    bool isTracing() const;
    // Records the result (index -2) when tracing, then stores it.
    void setResult(v8::Local<v8::Value> value, const char* typeName, const char* text);
    void setResult(v8::Local<v8::Value> value, const char* typeName, const std::string& text) {
        setResult(value, typeName, text.c_str());
    }
    // As above, with the text made by format() only when it is recorded.
    template <typename Format, std::enable_if_t<std::is_invocable_r_v<std::string, Format&>, int> = 0>
    void setResult(v8::Local<v8::Value> value, const char* typeName, Format&& format) {
        if (isTracing()) {
            setResult(value, typeName, format());
        } else {
            returnValue().Set(value);
        }
    }

    static int nestingLevel() { return currentNestingLevel; }

protected:
    const NiCallFrame& frame_;

private:
    static int currentNestingLevel;
    bool outermost_;
};

class NiArgs : public NiAbstractArgs {
public:
    explicit NiArgs(const NiCallFrame& frame) : NiAbstractArgs(frame), cursor_(-1) {}
    v8::ReturnValue<v8::Value> returnValue() const override { return frame_.method->GetReturnValue(); }
    v8::Local<v8::Object> holder() const override { return frame_.method->This(); }
    v8::Local<v8::Value> nextArg() override;
    int currentIndex() const override { return cursor_; }
    bool isConstructCall() const { return frame_.method->IsConstructCall(); }
    int length() const { return frame_.method->Length(); }

private:
    int cursor_;
};

class NiGetterSetterArgs : public NiAbstractArgs {
public:
    explicit NiGetterSetterArgs(const NiCallFrame& frame) : NiAbstractArgs(frame) {}
    v8::ReturnValue<v8::Value> returnValue() const override { return frame_.getter->GetReturnValue(); }
    v8::Local<v8::Object> holder() const override { return frame_.getter->Holder(); }
};

// A class method's common call, for handlers that decode it without the
// generic parameter objects: call tracing off and each argument of the
// shape's kind ('i' a small integer, 's' a string, 'b' a boolean, 'o' an
// object). Any other call takes the generic path, which traces it or raises
// the interface's errors.
bool isPlainCall(const NiCallFrame& frame, const char* shape);
// Runs a plain call's handler body; what it throws is logged as a warning and
// goes no further (no exception reaches V8).
template <typename Body>
void runPlainCall(Body&& body);

// Trampolines registered with V8: they find the handler in the call's data
// object and call it; the handlers catch everything themselves.
void invokeMethod(const v8::FunctionCallbackInfo<v8::Value>& info);
// The same for a prototype method bound with the class's signature.
void invokeClassMethod(const v8::FunctionCallbackInfo<v8::Value>& info);
void invokeGetter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info);
// Without a setter handler an assignment is ignored (a read-only accessor).
void invokeSetter(v8::Local<v8::Name> name, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info);

v8::Local<v8::FunctionTemplate> newFunctionTemplate(NiMethodHandler handler,
                                                    v8::Local<v8::Value> userData = v8::Local<v8::Value>(),
                                                    v8::Local<v8::Signature> signature = v8::Local<v8::Signature>());
void setAccessor(v8::Local<v8::ObjectTemplate> target, const char* name, NiGetterHandler getter,
                 NiSetterHandler setter = nullptr);

struct NiMethodEntry {
    const char* name;
    NiMethodHandler handler;
};
// Binds every entry on the class's prototype, with the class's signature.
void defineMethods(v8::Local<v8::FunctionTemplate> classTemplate, const NiMethodEntry* entries, std::size_t count);
template <std::size_t N>
void defineMethods(v8::Local<v8::FunctionTemplate> classTemplate, const NiMethodEntry (&entries)[N]) {
    defineMethods(classTemplate, entries, N);
}

// The class definition's first steps: a constructor template bound to the
// handler, the class name, one internal field. Returns it for the rest.
v8::Local<v8::FunctionTemplate> newClassTemplate(const char* className, NiMethodHandler constructor);
// Stores the class's function in the exports object under its name.
void exportClass(v8::Local<v8::Object> exports, const char* className, v8::Local<v8::FunctionTemplate> classTemplate);

// Writes the exception's text, or the formatted line, to the agent log at the
// level, when admitted.
void logHandlerFailure(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logHandlerFailure(int level, const std::exception& error);
void logPlainCallFailure(const std::exception& error) noexcept;

template <typename Body>
void runPlainCall(Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        logPlainCallFailure(error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
