// The frame of the four value types (MethodId, Link, Attachment, Tessline):
// a wrapped object holding one native value, with a constructor that makes the
// invalid value, toString, equals and the read-only valid property. T gives
// its class name, the value's text, equality and validity, and may add
// methods (defineClassMethods). JavaScript thread only.
#pragma once

#include <v8.h>

#include <cstddef>
#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUtil.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

template <typename T, typename V>
class NiValueType : public NiObjectWrap<T> {
public:
    typedef V ValueType;

    const V& getValue() const { return value_; }
    V& value() { return value_; }
    void setValue(const V& value) { value_ = value; }

    static void Init(v8::Local<v8::Object> exports);
    // A new instance made from native code, holding value.
    static T* createNative(const V& value) {
        T* created = new T(v8::Local<v8::Object>());
        created->setValue(value);
        return created;
    }
    static void writeValue(std::ostream& out, const V& value) { out << T::toText(value); }
    // T may add its own prototype methods.
    static void defineClassMethods(v8::Local<v8::FunctionTemplate>) {}

    // Paths and attachments come and go with every traced request: the
    // blocks of collected instances are kept for the next ones. JavaScript
    // thread only (made by handlers, freed by the collector's weak callbacks).
    static void* operator new(std::size_t size) {
        std::vector<void*>& blocks = freeBlocks();
        if (size != sizeof(T) || blocks.empty()) return ::operator new(size);
        void* block = blocks.back();
        blocks.pop_back();
        return block;
    }
    static void operator delete(void* block, std::size_t size) {
        std::vector<void*>& blocks = freeBlocks();
        if (block == nullptr) return;
        if (size != sizeof(T) || blocks.size() >= MAX_FREE_BLOCKS) return ::operator delete(block);
        blocks.push_back(block);
    }

protected:
    explicit NiValueType(v8::Local<v8::Object> object) : NiObjectWrap<T>(object), value_() {}

    V value_;

private:
    typedef NiTypes::Wrapped<T> Self;

    static constexpr std::size_t MAX_FREE_BLOCKS = 1024;
    // Never destroyed: instances may be collected while static destructors run.
    static std::vector<void*>& freeBlocks() {
        static std::vector<void*>* blocks = [] {
            std::vector<void*>* made = new std::vector<void*>();
            made->reserve(MAX_FREE_BLOCKS);
            return made;
        }();
        return *blocks;
    }

    static void New(const NiCallFrame& frame);
    static void toString(const NiCallFrame& frame);
    static void equals(const NiCallFrame& frame);
    static void isValid(v8::Local<v8::String> name, const NiCallFrame& frame);
};

template <typename T, typename V>
void NiValueType<T, V>::Init(v8::Local<v8::Object> exports) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::EscapableHandleScope scope(isolate);
    try {
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(T::className(), &NiValueType::New);
        NiObjectWrap<T>::setTemplate(classTemplate);
        static const NiMethodEntry common[] = {{"toString", &NiValueType::toString}, {"equals", &NiValueType::equals}};
        defineMethods(classTemplate, common);
        setAccessor(classTemplate->InstanceTemplate(), "valid", &NiValueType::isValid);
        T::defineClassMethods(classTemplate);
        exportClass(exports, T::className(), classTemplate);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_INFO, "failed to init NiValueType: %s", error.what());
    }
}

template <typename T, typename V>
void NiValueType<T, V>::New(const NiCallFrame& frame) {
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        NiArgs args(frame);
        T* created = new T(frame.method->This());
        args.setResult(created->object(), T::className(), T::toText(created->getValue()));
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_INFO, "%s.New failed: %s", T::className(), error.what());
    }
}

template <typename T, typename V>
void NiValueType<T, V>::toString(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<Self> self(args);
        const std::string text = T::toText(self.value().value);
        args.setResult(NiUtil::marshall(text), "string", text);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_INFO, "%s.toString failed: %s", T::className(), error.what());
    }
}

template <typename T, typename V>
void NiValueType<T, V>::equals(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<Self> self(args);
        NiParam<Self> other(args);
        const bool equal = T::equalValues(self.value().value, other.value().value);
        args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), equal), "boolean", equal ? "1" : "0");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_INFO, "%s.equals failed: %s", T::className(), error.what());
    }
}

template <typename T, typename V>
void NiValueType<T, V>::isValid(v8::Local<v8::String>, const NiCallFrame& frame) {
    try {
        NiGetterSetterArgs args(frame);
        NiThis<Self> self(args);
        const bool valid = T::isValidValue(self.value().value);
        args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), valid), "boolean", valid ? "1" : "0");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_INFO, "%s.isValid failed: %s", T::className(), error.what());
    }
}

}  // namespace NativeInterface
}  // namespace Node
