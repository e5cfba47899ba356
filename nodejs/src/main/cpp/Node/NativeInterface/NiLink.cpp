/*
 * Implements the script methods of an object holding one 64-bit link handle: each unwraps its
 * receiver and asks the tracing engine. The engine is fetched anew on each call and may be null,
 * in which case the methods answer with an empty string, an empty buffer or the invalid link, and
 * purge does nothing. Standard exceptions are logged as warnings and do not reach V8.
 */
#include "Node/NativeInterface/NiLink.h"

#include <node_buffer.h>

#include <memory>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiPlaceholder.h"
#include "correlation/Correlation.h"
#include "correlation/Types.h"
#include "util/HashableString.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

namespace {

typedef NiTypes::Wrapped<NiLink> LinkParam;

// The values that purge keeps from the engine: 0 and two constants the engine reserves.
bool isSpecialHandle(std::uint64_t handle) {
    return handle == 0 || handle == correlation::IGNORED_LINK || handle == correlation::IGNORED_ROOTPATH_NOLINK;
}

}  // namespace

void NiLink::defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate) {
    static const NiMethodEntry methods[] = {{"serialize", &NiLink::serialize},
                                            {"toBlob", &NiLink::toBlob},
                                            {"duplicate", &NiLink::duplicate},
                                            {"purge", &NiLink::purge}};
    defineMethods(classTemplate, methods);
}

v8::Local<v8::Object> NiLink::invalidLink() {
    // Never freed, so no handle destructor runs at process exit, when the isolate may be gone.
    static v8::Global<v8::Object>* holder = new v8::Global<v8::Object>();
    return placeholder<NiLink>(*holder);
}

v8::Local<v8::Object> NiLink::linkOrInvalid(std::uint64_t handle) {
    return handle != 0 ? createNative(handle)->object() : invalidLink();
}

void NiLink::serialize(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<LinkParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        if (engine == nullptr) {
            args.setResult(v8::String::Empty(v8::Isolate::GetCurrent()), "String", "");
            return;
        }
        util::HashableString text;
        static_cast<void>(engine->linkToString(self.value().value, text));
        args.setResult(NiUtil::marshall(text.text()), "string", text.text());
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiLink::toBlob(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<LinkParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        std::int32_t length = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
        if (engine != nullptr) bytes.reset(engine->linkToBlob(self.value().value, length));
        // Must come before the cast to std::size_t below, which would turn a length of -1 into an
        // enormous size.
        if (bytes == nullptr || length < 0) length = 0;
        v8::Local<v8::Object> buffer = NiUtil::adoptBytes(bytes, static_cast<std::size_t>(length));
        args.setResult(buffer, "Object", [&] {
            std::ostringstream name;
            NiUtil::writeConstructorName(name, buffer);
            return name.str();
        });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiLink::duplicate(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<LinkParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        const std::uint64_t handle = engine != nullptr ? engine->duplicateLink(self.value().value).value : 0;
        // The descriptive text shows the handle as signed, as writeValue does, so one with all
        // bits set reads -1.
        args.setResult(linkOrInvalid(handle), "Link",
                       [handle] { return std::to_string(static_cast<std::int64_t>(handle)); });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiLink::purge(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<LinkParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        // The handle is kept when there is no engine, so a later purge can still release it.
        if (engine == nullptr) return;
        if (!isSpecialHandle(self.value().value)) engine->updateLinkTls(self.value().value);
        // Cleared only after the engine call, so a second purge finds 0 and does not pass the
        // handle on again. Other Link objects with the same handle keep it.
        self.value().object->setValue(0);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
