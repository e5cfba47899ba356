/*
 * Turns script calls into correlation engine calls and hands the engine's 64-bit handles back as
 * wrapped JavaScript objects. Init puts the class on the exports; construction from script and
 * createNative both end in defineEnumerations, which attaches enumeration objects cached for the
 * whole process. startPath and the two link readers share one route: read the arguments, ask
 * tracingEngine for the engine, keep handle 0 when there is none, then wrap the handle. For a
 * path, handle 0 becomes the invalid placeholder, so the script still gets an object.
 */
#include "Node/NativeInterface/NiCorrelation.h"

#include <node_buffer.h>

#include <vector>

#include "Node/NativeInterface/NiAttachment.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiEnumerations.h"
#include "Node/NativeInterface/NiLink.h"
#include "Node/NativeInterface/NiMethodId.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiTessline.h"
#include "correlation/Correlation.h"
#include "correlation/LinkOperations.h"
#include "correlation/PathData.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

namespace {

using NiUtil::CONSTANT;

// Built once per process, then shared by every instance.
std::vector<v8::Global<v8::Object>>& enumerationObjects() {
    // The vector is never deleted, so no Global is destroyed during static destruction, when the
    // isolate may already be gone.
    static std::vector<v8::Global<v8::Object>>* objects = new std::vector<v8::Global<v8::Object>>();
    return *objects;
}

// Members become properties in table order. The unsigned flag decides how a value reaches
// JavaScript: -1 stays -1 in a signed enumeration but would read as 4294967295 in an unsigned one.
v8::Local<v8::Object> buildEnumeration(const NiEnumeration& enumeration) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    for (std::size_t i = 0; i < enumeration.count; ++i) {
        const NiEnumMember& member = enumeration.members[i];
        v8::Local<v8::Value> value =
            enumeration.isUnsigned ? v8::Integer::NewFromUnsigned(isolate, static_cast<std::uint32_t>(member.value))
                                   : v8::Integer::New(isolate, static_cast<std::int32_t>(member.value));
        // Check ends the process if V8 reports an exception instead of a result; no C++ catch
        // block sees that.
        object->DefineOwnProperty(context, NiUtil::marshall(member.name), value, CONSTANT).Check();
    }
    return object;
}

// Placeholder is fixed at compile time, so one body serves the four getters. It is called inside
// the try block, so a std::exception from making the placeholder is logged under the property's
// name and no result is set.
template <v8::Local<v8::Object> (*Placeholder)(), typename T>
void placeholderGetter(const char* name, const NiCallFrame& frame) {
    try {
        v8::Local<v8::Object> object = Placeholder();
        NiGetterSetterArgs args(frame);
        args.setResult(object, T::className(), "0");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "Correlation.%s failed: %s", name, error.what());
    }
}

}  // namespace

NiCorrelation::NiCorrelation(v8::Local<v8::Object> object) : NiObjectWrap(object) {}

void NiCorrelation::Init(v8::Local<v8::Object> exports) {
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    try {
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(className(), &NiCorrelation::construct);
        setTemplate(classTemplate);
        static const NiMethodEntry methods[] = {
            {"startPath", &NiCorrelation::startPath},
            {"deserializeLinkFromString", &NiCorrelation::deserializeLinkFromString},
            {"deserializeLinkFromBlob", &NiCorrelation::deserializeLinkFromBlob}};
        defineMethods(classTemplate, methods);
        v8::Local<v8::ObjectTemplate> instance = classTemplate->InstanceTemplate();
        setAccessor(instance, "cInvalidPath", &NiCorrelation::invalidPath);
        setAccessor(instance, "cInvalidLink", &NiCorrelation::invalidLink);
        setAccessor(instance, "cInvalidAttachment", &NiCorrelation::invalidAttachment);
        setAccessor(instance, "cInvalidMethodId", &NiCorrelation::invalidMethodId);
        exportClass(exports, className(), classTemplate);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to init NiCorrelation: %s", error.what());
    }
}

// Passes an empty handle where construct passes the script's receiver. There is no try block here,
// so an exception from defineEnumerations goes on to the caller.
NiCorrelation* NiCorrelation::createNative() {
    NiCorrelation* created = new NiCorrelation(v8::Local<v8::Object>());
    created->defineEnumerations();
    return created;
}

// All instances get the same enumeration objects, so AttachmentId read from two instances is one
// object. Needs object() to be set already, hence the call after the constructor.
void NiCorrelation::defineEnumerations() {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    std::size_t count = 0;
    const NiEnumeration* all = enumerations(count);
    std::vector<v8::Global<v8::Object>>& cached = enumerationObjects();
    if (cached.empty()) {
        // Built aside and swapped in only when complete. If an exception cut the loop short, the
        // cache would stay empty and the next instance would start again; a half-filled cache
        // would pass the empty test and make cached[i] read past its end.
        std::vector<v8::Global<v8::Object>> built;
        for (std::size_t i = 0; i < count; ++i) built.emplace_back(isolate, buildEnumeration(all[i]));
        cached.swap(built);
    }
    for (std::size_t i = 0; i < count; ++i) {
        object()->DefineOwnProperty(context, NiUtil::marshall(all[i].name), cached[i].Get(isolate), CONSTANT).Check();
    }
}

void NiCorrelation::construct(const NiCallFrame& frame) {
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        NiArgs args(frame);
        NiCorrelation* created = new NiCorrelation(frame.method->This());
        created->defineEnumerations();
        args.setResult(created->object(), className(), "<object instance>");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to create NiCorrelation instance: %s", error.what());
    }
}

namespace {

// A new path's handle (0 when none starts).
std::uint64_t startNewPath(correlation::Correlation* engine, std::int32_t sensor, std::uint64_t parent,
                           std::int32_t serverId) {
    // No engine means tracing is not allowed now; 0 then leads pathObject to the placeholder.
    if (engine == nullptr) return 0;
    correlation::ExternalPathData data;
    data.serverId = serverId;
    data.tagId = -1;
    data.pathInfo = -1;
    data.subAgentId = 0;
    data.sensorSampled = false;
    correlation::OptionalPathData optional;
    return engine->startPathInternal(sensor, NOW, parent, data, &optional);
}

v8::Local<v8::Object> pathObject(std::uint64_t handle) {
    return handle != 0 ? NiTessline::createNative(TesslineValue(handle))->object() : NiTessline::invalidPath();
}

}  // namespace

void NiCorrelation::startPath(const NiCallFrame& frame) {
    // The common call: a sensor id, no parent, no server id.
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    // startPath(103) and startPath(103, null) can go this way; startPath(103, undefined) and
    // startPath(103, null, 7) take the general route below. The server id 0 passed here must stay
    // equal to the default given to serverId there, or the two routes would start different paths.
    if (isPlainCall(frame, "i") && info.Length() <= 2 && (info.Length() < 2 || info[1]->IsNull())) {
        runPlainCall([&info] {
            const std::uint64_t handle = startNewPath(tracingEngine(), info[0].As<v8::Int32>()->Value(), 0, 0);
            info.GetReturnValue().Set(pathObject(handle));
        });
        return;
    }
    try {
        NiArgs args(frame);
        correlation::Correlation* engine = tracingEngine();
        // No index is given, so the order of these declarations decides which argument each one
        // reads: sensor, parent, server id.
        NiParam<NiTypes::SensorId> sensor(args);
        NiParam<NiTypes::Wrapped<NiInternal::NiLink>> parent(args, NiInternal::NiParamBase::ALLOW_NULL);
        NiParam<NiTypes::Int> serverId(args, NiInternal::NiParamBase::ALLOW_NULL, 0);
        const std::uint64_t handle = startNewPath(engine, sensor.value(), parent.value().value, serverId.value());
        // The handle is printed as a signed number, so one with the top bit set shows as negative:
        // 18446744073709551615 gives -1.
        args.setResult(pathObject(handle), "Tessline",
                       [handle] { return std::to_string(static_cast<std::int64_t>(handle)); });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiCorrelation::deserializeLinkFromString(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::String> text(args);
        correlation::Correlation* engine = tracingEngine();
        std::uint64_t handle = 0;
        // Text must start with an upper-case FW and have at least one more character: "FW" alone
        // is refused, "FW4" goes to the engine. Refused text leaves the handle at 0 and raises no
        // error.
        if (engine != nullptr && text.value().size() >= 3 && text.value().compare(0, 2, "FW") == 0) {
            correlation::LinkStringInput input;
            // Borrows the characters of text, which lives until the end of the try block and so
            // outlasts the engine call.
            input.first = text.value().c_str();
            handle = engine->deserializeLinkFromString(input, correlation::LinkOperations::LINK_TABLE).value;
        }
        args.setResult(NiInternal::NiLink::linkOrInvalid(handle), "Link",
                       [handle] { return std::to_string(static_cast<std::int64_t>(handle)); });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiCorrelation::deserializeLinkFromBlob(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Object> bytes(args);
        correlation::Correlation* engine = tracingEngine();
        std::uint64_t handle = 0;
        // Only byte views carry link bytes; any other object yields no link.
        if (engine != nullptr && node::Buffer::HasInstance(bytes.value())) {
            correlation::LinkBlobInput input;
            // Points straight into the buffer's own memory; nothing is copied here.
            input.data = reinterpret_cast<const std::uint8_t*>(node::Buffer::Data(bytes.value()));
            const std::size_t length = node::Buffer::Length(bytes.value());
            // The engine's length is a signed 32-bit number. A buffer of 3000000000 bytes is
            // passed as 2147483647; the bare cast would give -1294967296.
            input.length = length > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(length);
            input.start = 0;
            handle = engine->deserializeLinkFromBlob(input, correlation::LinkOperations::LINK_TABLE).value;
        }
        args.setResult(NiInternal::NiLink::linkOrInvalid(handle), "Link",
                       [handle] { return std::to_string(static_cast<std::int64_t>(handle)); });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

// The string serves only the log text; the class name reported with the result comes from the
// second template argument. Keep the placeholder function and that class paired in each of these
// getters.
void NiCorrelation::invalidPath(v8::Local<v8::String>, const NiCallFrame& frame) {
    placeholderGetter<&NiTessline::invalidPath, NiTessline>("cInvalidPath", frame);
}
void NiCorrelation::invalidLink(v8::Local<v8::String>, const NiCallFrame& frame) {
    placeholderGetter<&NiInternal::NiLink::invalidLink, NiInternal::NiLink>("cInvalidLink", frame);
}
void NiCorrelation::invalidAttachment(v8::Local<v8::String>, const NiCallFrame& frame) {
    placeholderGetter<&NiInternal::NiAttachment::invalidAttachment, NiInternal::NiAttachment>("cInvalidAttachment",
                                                                                              frame);
}
void NiCorrelation::invalidMethodId(v8::Local<v8::String>, const NiCallFrame& frame) {
    placeholderGetter<&NiInternal::NiMethodId::invalidMethodId, NiInternal::NiMethodId>("cInvalidMethodId", frame);
}

}  // namespace NativeInterface
}  // namespace Node
