/*
 * Lets JavaScript drive a traced path of the correlation engine: enter and leave its nodes, fetch
 * attachments, create and add links, and end it. The usual handler wraps the call in NiArgs, reads
 * the receiver and then the parameters, asks tracingEngine for the engine and stores the engine's
 * answer as the result. Parameters consume the arguments in order of declaration, so those
 * declarations must not be rearranged. The object's TesslineValue carries the path handle and node
 * depth from one call to the next. Two frequent calls have shorter routes without parameter
 * objects, which must give the same results as the full ones.
 */
#include "Node/NativeInterface/NiTessline.h"

#include <node_buffer.h>

#include <memory>

#include "Node/NativeInterface/NiAttachment.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiLink.h"
#include "Node/NativeInterface/NiMethodId.h"
#include "Node/NativeInterface/NiPlaceholder.h"
#include "Node/NodeAgent.h"
#include "correlation/Correlation.h"
#include "correlation/Link.h"
#include "util/HashableString.h"

namespace Node {
namespace NativeInterface {

namespace {

// Decoding gives both a copy of the wrapped value and the native object. Handlers that only read
// use the copy; those that change depth or handle must go through the object, or the change is
// lost when the handler returns.
typedef NiTypes::Wrapped<NiTessline> TesslineParam;
typedef NiTypes::Wrapped<NiInternal::NiMethodId> MethodIdParam;
typedef NiTypes::Wrapped<NiInternal::NiLink> LinkParam;

// The flags take bits 0 and 1 of the attributes, below the category that nodeAttributes puts at
// bit 16 and up. A new flag has to stay below bit 16.
const std::uint32_t ARTIFICIAL = 1;
const std::uint32_t ASYNC_AGGREGATABLE = 2;

v8::Local<v8::Value> booleanValue(bool value) { return v8::Boolean::New(v8::Isolate::GetCurrent(), value); }

// The text for the call trace is "1" or "0", the same form in which NiTypes::Boolean writes a
// parameter.
void setBoolean(NiArgs& args, bool value) { args.setResult(booleanValue(value), "boolean", value ? "1" : "0"); }

// The common base of the node events. Entering a node overwrites methodId and attributes
// afterwards; the other events send them as zero. The braces zero whatever fields are not assigned
// here.
correlation::Correlation::MethodNodeParameter exitParameter(std::int32_t serial, std::int64_t allocatedBytes) {
    correlation::Correlation::MethodNodeParameter parameter{};
    parameter.serialNo = static_cast<correlation::SerialNo>(serial);
    parameter.methodId = 0;
    parameter.attributes = 0;
    parameter.time = NOW;
    parameter.cpuTime = -1;
    parameter.allocatedBytes = allocatedBytes;
    return parameter;
}

// The node's attributes: the method category in the upper half.
std::uint32_t nodeAttributes(std::int32_t category, bool artificial, bool asyncAggregatable) {
    // Category 3 with only the artificial flag gives 3 << 16 | 1 = 196609 (0x30001). The cast
    // comes before the shift so that a negative category is shifted as an unsigned number;
    // category bits above the lower 16 are lost.
    return (static_cast<std::uint32_t>(category) << 16) | (artificial ? ARTIFICIAL : 0) |
           (asyncAggregatable ? ASYNC_AGGREGATABLE : 0);
}

// The path's first node marks an ignored path on its object.
void markIgnoredPath(v8::Local<v8::Object> holder, correlation::Correlation& engine, const TesslineValue& value) {
    // Callers run this after the engine's methodEnter and before they raise depth: once depth is
    // 1, the first node would no longer be recognised and the mark never set.
    if (value.depth != 0 || !engine.isPathMarked(value.handle)) return;
    v8::Local<v8::Context> context = v8::Isolate::GetCurrent()->GetCurrentContext();
    // JavaScript sees the mark as an ordinary property, isIgnoredPath. It is set only when true,
    // so on other paths this code leaves it absent rather than false. The outcome of the store is
    // deliberately dropped and does not change what the handler returns.
    static_cast<void>(holder->Set(context, NiUtil::marshall("isIgnoredPath"), booleanValue(true)).IsJust());
}

// methodEnter's common call (serial, MethodId, category, two flags) without
// the parameter objects; the MethodId's class is still checked.
void enterPlain(const NiCallFrame& frame, bool suspended) {
    // The unchecked As casts below rely on isPlainCall having matched the argument pattern "ioibb"
    // first; calling this without that test would cast values of unknown type.
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    runPlainCall([&info, suspended] {
        NiTessline* self = NiTessline::unwrapInstance(info.This());
        // Unwrapped before the engine is asked for, so an object of another class raises its
        // TypeError even when there is no engine, as on the full route.
        const NiInternal::NiMethodId* method = NiInternal::NiMethodId::unwrap(info[1].As<v8::Object>());
        correlation::Correlation* engine = tracingEngine();
        if (engine == nullptr) {
            info.GetReturnValue().Set(false);
            return;
        }
        TesslineValue& value = self->value();
        correlation::Correlation::MethodNodeParameter parameter = exitParameter(info[0].As<v8::Int32>()->Value(), 0);
        parameter.methodId = static_cast<correlation::MethodId>(method->getValue());
        parameter.attributes = nodeAttributes(info[2].As<v8::Int32>()->Value(), info[3].As<v8::Boolean>()->Value(),
                                              info[4].As<v8::Boolean>()->Value());
        const bool result = engine->methodEnter(value.handle, parameter, suspended);
        markIgnoredPath(info.This(), *engine, value);
        // Counted whatever methodEnter returned; the result only goes back to the caller.
        ++value.depth;
        info.GetReturnValue().Set(result);
    });
}

void enter(const NiCallFrame& frame, bool suspended) {
    // Both routes build the same parameter, mark the path and raise depth in the same order. A
    // change to one has to be repeated in the other, or the effect of a call would depend on its
    // argument types.
    if (isPlainCall(frame, "ioibb")) return enterPlain(frame, suspended);
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        NiParam<NiTypes::Int> serial(args);
        NiParam<MethodIdParam> method(args);
        NiParam<NiTypes::MethodCategory> category(args);
        NiParam<NiTypes::Boolean> artificial(args);
        NiParam<NiTypes::Boolean> asyncAggregatable(args);
        correlation::Correlation* engine = tracingEngine();
        if (engine == nullptr) {
            setBoolean(args, false);
            return;
        }
        // A reference into the native object, not the decoded copy, because depth is raised below
        // and must last until the next call.
        TesslineValue& value = self.value().object->value();
        correlation::Correlation::MethodNodeParameter parameter = exitParameter(serial.value(), 0);
        parameter.methodId = static_cast<correlation::MethodId>(method.value().value);
        parameter.attributes = nodeAttributes(category.value(), artificial.value(), asyncAggregatable.value());
        const bool result = engine->methodEnter(value.handle, parameter, suspended);
        markIgnoredPath(args.holder(), *engine, value);
        ++value.depth;
        setBoolean(args, result);
    } catch (const std::exception& error) {
        // The C++ exception ends here and must not pass into V8. A JavaScript error that a
        // parameter made pending is separate and still reaches the script.
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

enum class Event { EXIT, EXCEPTION, SUSPEND, RESUME };

// The shared body of exit, exception, suspend and resume, which differ in the engine method called
// and the allocatedBytes value sent. The result stays false when there is no engine.
void nodeEvent(const NiCallFrame& frame, Event event) {
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        NiParam<NiTypes::Int> serial(args);
        TesslineValue& value = self.value().object->value();
        // Suspend and resume leave depth alone, since the node stays open across them.
        if (event == Event::EXIT || event == Event::EXCEPTION) --value.depth;
        correlation::Correlation* engine = tracingEngine();
        bool result = false;
        if (engine != nullptr) {
            switch (event) {
                case Event::EXIT:
                    result = engine->methodExit(value.handle, exitParameter(serial.value(), 0));
                    break;
                case Event::EXCEPTION:
                    result = engine->methodException(value.handle, exitParameter(serial.value(), -1));
                    break;
                case Event::SUSPEND:
                    result = engine->methodSuspend(value.handle, exitParameter(serial.value(), 0));
                    break;
                case Event::RESUME:
                    result = engine->methodResume(value.handle, exitParameter(serial.value(), -1));
                    break;
            }
        }
        setBoolean(args, result);
    } catch (const std::exception& error) {
        logHandlerFailure(event == Event::SUSPEND ? util::Log::LOG_INFO : util::Log::LOG_WARNING, error);
    }
}

// One createAddSerializeLink call with the output the form asks for.
void serializeLink(const NiCallFrame& frame, bool toBlob) {
    // Creates a link, adds it to the path and serializes it in one engine call, as a string or as
    // a Buffer. On a missing engine or a failed call no result is set, so the script gets
    // undefined, where addLink would return false.
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        NiParam<NiTypes::Boolean> synchronous(args);
        NiParam<NiTypes::SensorId> sensor(args);
        correlation::Correlation* engine = tracingEngine();
        if (engine == nullptr) return;
        util::HashableString text;
        std::uint8_t* bytes = nullptr;
        std::int32_t length = 0;
        correlation::LinkSerializeRequest request;
        // The form is chosen by which output is filled in: a blob with the address for its length,
        // or a string. Both point at locals of this function, so the request must not outlive the
        // call.
        if (toBlob) {
            request.blob = nullptr;
            request.blobLength = &length;
        } else {
            request.string = &text;
        }
        // The engine's flag names an asynchronous call.
        const bool ok = engine->createAddSerializeLink(self.value().value.handle, !synchronous.value(), sensor.value(),
                                                       NOW, -1, &request);
        bytes = request.blob;
        // Ownership is taken before the outcome is tested, so a blob handed back by a call that
        // then reports failure is still freed, with delete[].
        std::unique_ptr<std::uint8_t[]> owned(bytes);
        if (!ok) return;
        if (!toBlob) {
            args.setResult(NiUtil::marshall(text.text()), "string", text.text());
            return;
        }
        // An empty blob gives undefined, not an empty Buffer. The test also keeps a negative
        // length from turning into a huge size in the cast below.
        if (owned == nullptr || length <= 0) return;
        v8::Local<v8::Object> buffer = NiUtil::adoptBytes(owned, static_cast<std::size_t>(length));
        args.setResult(buffer, "Object", "Buffer");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

}  // namespace

// Runs when the base class's weak callback deletes the object. Exceptions are caught inside
// because one leaving a destructor would terminate the process.
NiTessline::~NiTessline() {
    // A running trace whose object is collected ends now.
    try {
        // Handle 0 means there is no path to end; endPath leaves it so after success, which keeps
        // a path from being ended twice.
        if (value_.handle == 0 || !isTracingAllowed()) return;
        correlation::Correlation* engine = NodeAgent::getInstance()->getCorrelationIfCreated();
        // The engine is asked whether it still knows the path, because the object may be collected
        // long after its last call.
        if (engine != nullptr && engine->isValidPath(value_.handle)) {
            static_cast<void>(engine->endPath(value_.handle, NOW, false));
        }
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiTessline::defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate) {
    // The strings are the method names scripts call, so renaming one breaks callers even though
    // the C++ still compiles.
    static const NiMethodEntry methods[] = {
        {"endPath", &NiTessline::endPath},
        {"getAttachment", &NiTessline::getAttachment},
        {"methodEnter", &NiTessline::methodEnter},
        {"methodEnterSuspended", &NiTessline::methodEnterSuspended},
        {"methodExit", &NiTessline::methodExit},
        {"methodSuspend", &NiTessline::methodSuspend},
        {"methodResume", &NiTessline::methodResume},
        {"methodException", &NiTessline::methodException},
        {"createLink", &NiTessline::createLink},
        {"addLink", &NiTessline::addLink},
        {"createAddSerializeLink", &NiTessline::createAddSerializeLink},
        {"createAddSerializeLinkToBlob", &NiTessline::createAddSerializeLinkToBlob}};
    defineMethods(classTemplate, methods);
}

v8::Local<v8::Object> NiTessline::invalidPath() {
    // The holder is allocated once and never freed, so no static destructor touches a V8 handle
    // after the isolate is gone. Callers share one object, and a property set on it is visible to
    // them all.
    static v8::Global<v8::Object>* holder = new v8::Global<v8::Object>();
    return placeholder<NiTessline>(*holder);
}

void NiTessline::endPath(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        // The object's own value is needed: clearing the handle in the decoded copy would leave
        // later calls and the destructor with the old path.
        TesslineValue& value = self.value().object->value();
        const bool ended = engine != nullptr && engine->endPath(value.handle, NOW, false);
        // Cleared only on success. After a refusal the handle stays, so the script can try again
        // and the destructor still can end the path.
        if (ended) value.handle = 0;
        setBoolean(args, ended);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

namespace {

// The attachment of a path's node (0 when there is none).
std::uint64_t attachmentOf(std::uint64_t path, std::int32_t serial, std::int32_t id, std::int32_t target) {
    correlation::Correlation* engine = tracingEngine();
    return engine != nullptr ? engine->getAttachment(path, static_cast<correlation::SerialNo>(serial), id, target) : 0;
}

v8::Local<v8::Object> attachmentObject(const NiInternal::AttachmentRef& reference) {
    // Attachment 0 yields the shared invalid object, so the script receives an object in either
    // case and no new one is made for a miss.
    return reference.attachment != 0 ? NiInternal::NiAttachment::createNative(reference)->object()
                                     : NiInternal::NiAttachment::invalidAttachment();
}

}  // namespace

void NiTessline::getAttachment(const NiCallFrame& frame) {
    // The common call: a serial number and an attachment kind, the next node event's target.
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    // The length must be exactly two: a third argument names another target, which this route
    // would ignore by using NEXT_NODE_EVENT.
    if (isPlainCall(frame, "ii") && info.Length() == 2) {
        runPlainCall([&info] {
            const std::uint64_t path = unwrapInstance(info.This())->getValue().handle;
            const NiInternal::AttachmentRef reference(
                path, attachmentOf(path, info[0].As<v8::Int32>()->Value(), info[1].As<v8::Int32>()->Value(),
                                   correlation::NEXT_NODE_EVENT));
            info.GetReturnValue().Set(attachmentObject(reference));
        });
        return;
    }
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        NiParam<NiTypes::Int> serial(args);
        NiParam<NiTypes::Int> id(args);
        // A target that is left out, undefined or null becomes NEXT_NODE_EVENT, the same target
        // the short route uses.
        NiParam<NiTypes::AttachmentTarget> target(args, NiInternal::NiParamBase::ALLOW_NULL,
                                                  correlation::NEXT_NODE_EVENT);
        const std::uint64_t path = self.value().value.handle;
        const std::uint64_t attachment = attachmentOf(path, serial.value(), id.value(), target.value());
        NiInternal::AttachmentRef reference(path, attachment);
        v8::Local<v8::Object> result = attachmentObject(reference);
        // The callable captures locals by reference, so it has to run before this handler returns.
        // For attachment 0 it describes an empty reference instead of one that carries the path.
        args.setResult(result, "Attachment", [&] {
            return NiUtil::attachmentToString(attachment != 0 ? reference : NiInternal::AttachmentRef());
        });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiTessline::methodEnter(const NiCallFrame& frame) { enter(frame, false); }
void NiTessline::methodEnterSuspended(const NiCallFrame& frame) { enter(frame, true); }
void NiTessline::methodExit(const NiCallFrame& frame) { nodeEvent(frame, Event::EXIT); }
void NiTessline::methodException(const NiCallFrame& frame) { nodeEvent(frame, Event::EXCEPTION); }
void NiTessline::methodSuspend(const NiCallFrame& frame) { nodeEvent(frame, Event::SUSPEND); }
void NiTessline::methodResume(const NiCallFrame& frame) { nodeEvent(frame, Event::RESUME); }

void NiTessline::createLink(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        correlation::Correlation* engine = tracingEngine();
        // Without an engine the link is 0, and linkOrInvalid still supplies an object to return.
        // The link is only created here; addLink is the call that attaches one to a path.
        const std::uint64_t link = engine != nullptr ? engine->createLink(self.value().value.handle, -1).value : 0;
        args.setResult(NiInternal::NiLink::linkOrInvalid(link), "Link",
                       [link] { return std::to_string(static_cast<std::int64_t>(link)); });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiTessline::addLink(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<TesslineParam> self(args);
        NiParam<NiTypes::Boolean> synchronous(args);
        NiParam<NiTypes::SensorId> sensor(args);
        NiParam<LinkParam> link(args);
        correlation::Correlation* engine = tracingEngine();
        // The script says whether the call is synchronous and the engine takes the opposite, hence
        // the negation, as in serializeLink.
        const bool result = engine != nullptr && engine->addLink(self.value().value.handle, !synchronous.value(),
                                                                 sensor.value(), NOW, link.value().value);
        setBoolean(args, result);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiTessline::createAddSerializeLink(const NiCallFrame& frame) { serializeLink(frame, false); }
void NiTessline::createAddSerializeLinkToBlob(const NiCallFrame& frame) { serializeLink(frame, true); }

}  // namespace NativeInterface
}  // namespace Node
