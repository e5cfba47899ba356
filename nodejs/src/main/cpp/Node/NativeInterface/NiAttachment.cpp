/*
 * Lets JavaScript write the fields of an attachment held by the correlation engine. Several
 * setters first try a plain path that reads the V8 arguments directly, and otherwise decode them
 * through the parameter classes; both ways end in setField. That method addresses the attachment
 * by path and id, or by a direct pointer while one is held. beginFastFieldAccess obtains the
 * pointer and endFastFieldAccess gives it back, so the two calls belong in pairs. The cached
 * setters also offer long strings to the agent's string cache. Without a tracing engine no field
 * is written.
 */
#include "Node/NativeInterface/NiAttachment.h"

#include <cstdarg>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiMethodId.h"
#include "Node/NativeInterface/NiPlaceholder.h"
#include "Node/NodeAgent.h"
#include "agent/Configuration.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Correlation.h"
#include "correlation/attachments/AutosensorSample.h"
#include "util/HashBytes.h"
#include "util/IStringCache.h"
#include "util/TimeProvider.h"

namespace Node {
namespace NativeInterface {
namespace NiInternal {

namespace {

typedef NiTypes::Wrapped<NiAttachment> AttachmentParam;
typedef NiTypes::Wrapped<NiMethodId> MethodIdParam;

// Stored as the ccsid of strings from JavaScript and also passed to the hash that forms their
// cache key.
const std::uint16_t UTF8 = 1209;

// Once per process each.
bool nestingReported = false;
// A flag of its own, so that a warning about nesting doesn't use up this one.
bool unreleasedReported = false;

util::HashableString fromJavaScript(std::string text, bool truncated) {
    return util::HashableString(std::move(text), UTF8, 0, truncated, false);
}

// An empty text marked as unavailable, which keeps "could not be obtained" apart from a string
// that is really empty. One shared instance serves all calls.
const util::HashableString& unavailableString() {
    static const util::HashableString value(std::string(), 0, 0, false, true);
    return value;
}

// Strings of at least the configured length go to the agent's string cache.
bool cacheStringValue(const util::HashableString& value) {
    // The only false answer, and it makes the cached setters give up. A short string or a missing
    // cache answers true, because the field can be set without the cache.
    if (tracingEngine() == nullptr) return false;
    NodeAgent* agent = NodeAgent::getInstance();
    // With a minimum of 20, a string of length 19 is left out of the cache and one of length 20
    // goes in.
    if (value.length() < agent->getConfiguration().getCachedStringMinimumLength()) return true;
    util::IStringCache* cache = agent->getStringCache();
    if (cache == nullptr) return true;
    const util::HashableString::Key key = util::hashBytes16(value.data(), value.length(), UTF8);
    // The key is computed from the content, so a text that is already cached isn't copied again.
    if (!cache->contains(key)) {
        // The cache gets a copy of its own, because the caller moves value into the field
        // afterwards. Whether put succeeds doesn't matter to the setter, so its result is dropped.
        static_cast<void>(
            cache->put(key, std::unique_ptr<const util::HashableString>(new util::HashableString(
                                value.text(), value.getCcsid(), 0, value.isTruncated(), value.isUnavailable()))));
    }
    return true;
}

void setBoolean(NiArgs& args, bool value) {
    args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), value), "boolean", value ? "1" : "0");
}

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments from the third on against the format.
void logWarningOnce(bool& reported, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarningOnce(bool& reported, const char* format, ...) {
    if (reported) return;
    // Set before the log is looked at, so an occurrence that can't be logged counts as the one
    // report too.
    reported = true;
    util::Log* log = getAgentLog();
    if (log == nullptr || !log->isEnabled(util::Log::LOG_WARNING)) return;
    va_list arguments;
    va_start(arguments, format);
    log->vlog(util::Log::LOG_WARNING, format, arguments);
    va_end(arguments);
}

// The field setters share the frame: receiver, field id, then the setter's own arguments.
template <typename Body>
void fieldSetter(const NiCallFrame& frame, Body body) {
    try {
        NiArgs args(frame);
        NiThis<AttachmentParam> self(args);
        NiParam<NiTypes::Int> field(args);
        // The body gets args as well, so that the parameters it declares take the arguments after
        // the field id.
        setBoolean(args, body(args, *self.value().object, field.value()));
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

template <bool Cached>
bool setString(NiArgs& args, NiAttachment& attachment, std::int32_t field) {
    // Declared in the order of the JavaScript arguments: text first, then whether it was
    // truncated.
    NiParam<NiTypes::String> text(args);
    NiParam<NiTypes::Boolean> truncated(args);
    util::HashableString value = fromJavaScript(text.value(), truncated.value());
    // Must come before the move below, which takes the text out of value.
    if (Cached && !cacheStringValue(value)) return false;
    return attachment.setField(field, correlation::AttachmentValue::string(std::move(value)));
}

template <bool Cached>
bool setKeyValue(NiArgs& args, NiAttachment& attachment, std::int32_t field) {
    NiParam<NiTypes::String> key(args);
    NiParam<NiTypes::Boolean> keyTruncated(args);
    NiParam<NiTypes::String> text(args);
    NiParam<NiTypes::Boolean> textTruncated(args);
    util::HashableString first = fromJavaScript(key.value(), keyTruncated.value());
    util::HashableString second = fromJavaScript(text.value(), textTruncated.value());
    // If the key can't be handled, the value isn't tried and the field stays unset.
    if (Cached && (!cacheStringValue(first) || !cacheStringValue(second))) return false;
    return attachment.setField(field, correlation::AttachmentValue::keyValue(std::move(first), std::move(second)));
}

// The setters' plain calls (see isPlainCall): the arguments are of the kinds
// checked, read without V8's generic conversions.
std::int32_t intAt(const v8::FunctionCallbackInfo<v8::Value>& info, int index) {
    // As is a cast and not a conversion, so these readers may be used only at positions whose kind
    // isPlainCall has checked.
    return info[index].As<v8::Int32>()->Value();
}

bool booleanAt(const v8::FunctionCallbackInfo<v8::Value>& info, int index) {
    return info[index].As<v8::Boolean>()->Value();
}

// The truncation flag is an argument of its own, hence the second index.
util::HashableString stringAt(const v8::FunctionCallbackInfo<v8::Value>& info, int index, int truncatedIndex) {
    std::string text;
    NiUtil::toStdString(info[index].As<v8::String>(), text);
    return fromJavaScript(std::move(text), booleanAt(info, truncatedIndex));
}

// The argument layout is 0 for the field, 1 for the text and 2 for the truncation flag, which
// matches the kinds "isb" that the callers check.
template <bool Cached>
void setPlainString(const NiCallFrame& frame) {
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    runPlainCall([&info] {
        NiAttachment* self = NiAttachment::unwrapInstance(info.This());
        util::HashableString value = stringAt(info, 1, 2);
        // The && guarantees that the string is cached before the move empties it, and that no
        // field is set when caching answers false.
        const bool set = (!Cached || cacheStringValue(value)) &&
                         self->setField(intAt(info, 0), correlation::AttachmentValue::string(std::move(value)));
        // The answer goes straight to V8, without the NiArgs object that the decoding path uses.
        info.GetReturnValue().Set(set);
    });
}

// The argument layout is 0 for the field, 1 and 2 for the key and its truncation flag, and 3 and 4
// for the value and its flag, matching the kinds "isbsb".
template <bool Cached>
void setPlainKeyValue(const NiCallFrame& frame) {
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    runPlainCall([&info] {
        NiAttachment* self = NiAttachment::unwrapInstance(info.This());
        util::HashableString key = stringAt(info, 1, 2);
        util::HashableString value = stringAt(info, 3, 4);
        const bool set =
            (!Cached || (cacheStringValue(key) && cacheStringValue(value))) &&
            self->setField(intAt(info, 0), correlation::AttachmentValue::keyValue(std::move(key), std::move(value)));
        info.GetReturnValue().Set(set);
    });
}

// The frames of an array in its order, each element's methodId and
// lineNumber decoded as parameters of those types are: false (nothing to set)
// when a lineNumber is no number; a methodId that is no MethodId object raises
// the class's TypeError. Elements that are no object are passed over.
bool readFrames(v8::Local<v8::Array> list, correlation::AutosensorSample& sample) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::Context> context = currentContext();
    const v8::Local<v8::String> methodKey = v8::String::NewFromUtf8Literal(isolate, "methodId");
    const v8::Local<v8::String> lineKey = v8::String::NewFromUtf8Literal(isolate, "lineNumber");
    const uint32_t length = list->Length();
    // An upper bound, since elements that are no object add no frame.
    sample.frames.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const v8::Local<v8::Value> element = checkedLocal(list->Get(context, i), NiTypes::Array::typeName());
        if (!element->IsObject()) continue;
        const v8::Local<v8::Object> object = element.As<v8::Object>();
        MethodIdParam::Type method;
        // A methodId that is no object fails as an object of another class does.
        if (!MethodIdParam::decode(checkedLocal(object->Get(context, methodKey), MethodIdParam::typeName()), method)) {
            NiMethodId::unwrap(v8::Local<v8::Object>());
        }
        NiTypes::Int::Type line = 0;
        if (!NiTypes::Int::decode(checkedLocal(object->Get(context, lineKey), NiTypes::Int::typeName()), line)) {
            // Ends the whole reading: if the second of three frames has no usable lineNumber, the
            // first one, already in the sample, isn't set either.
            return false;
        }
        sample.frames.push_back({method.value, line});
    }
    return true;
}

}  // namespace

NiAttachment::~NiAttachment() {
    // The usual case: no direct pointer is held, so there is nothing to give back.
    if (value_.direct == 0) return;
    // An exception that left a destructor would end the process, so it is caught and logged here.
    try {
        logWarningOnce(unreleasedReported, "Attachment pointer not released for attachment %s",
                       NiUtil::toHex(value_.attachment).c_str());
        releaseAttachmentPtr();
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiAttachment::defineClassMethods(v8::Local<v8::FunctionTemplate> classTemplate) {
    // Pairs the name that JavaScript calls with its handler. A handler without an entry here can't
    // be reached from JavaScript.
    static const NiMethodEntry methods[] = {{"setFieldKeyValue", &NiAttachment::setFieldKeyValue},
                                            {"setFieldKeyValueCached", &NiAttachment::setFieldKeyValueCached},
                                            {"setFieldFloat", &NiAttachment::setFieldFloat},
                                            {"setFieldInteger", &NiAttachment::setFieldInteger},
                                            {"setFieldString", &NiAttachment::setFieldString},
                                            {"setFieldStringCached", &NiAttachment::setFieldStringCached},
                                            {"setFieldStringUnavailable", &NiAttachment::setFieldStringUnavailable},
                                            {"setAutoSensorFrames", &NiAttachment::setAutoSensorFrames},
                                            {"beginFastFieldAccess", &NiAttachment::beginFastFieldAccess},
                                            {"endFastFieldAccess", &NiAttachment::endFastFieldAccess}};
    defineMethods(classTemplate, methods);
}

v8::Local<v8::Object> NiAttachment::invalidAttachment() {
    // Kept for the process's life and passed by reference, so that each call works on the same
    // holder. As it is never deleted, no Global destructor runs at exit.
    static v8::Global<v8::Object>* holder = new v8::Global<v8::Object>();
    return placeholder<NiAttachment>(*holder);
}

bool NiAttachment::setField(std::int32_t field, const correlation::AttachmentValue& value) {
    correlation::Correlation* engine = tracingEngine();
    // Comes before the test of the direct pointer, so that pointer isn't used once the engine is
    // gone.
    if (engine == nullptr) return false;
    // The direct pointer spares the engine the search by path and id. It is kept as an integer,
    // with 0 for none, and cast back here.
    if (value_.direct != 0) {
        return engine->setDirectAttachmentField(reinterpret_cast<correlation::Attachment*>(value_.direct), field,
                                                value);
    }
    return engine->setAttachmentField(value_.path, value_.attachment, field, value);
}

void NiAttachment::acquireAttachmentPtr() {
    // There is no nesting count: a second begin keeps the first pointer, and the first end
    // releases it. After begin, begin, end the setters go by path and id again.
    if (value_.direct != 0) {
        logWarningOnce(nestingReported, "nested acquisition of attachment pointer %s",
                       NiUtil::toHex(value_.attachment).c_str());
        return;
    }
    correlation::Correlation* engine = tracingEngine();
    if (engine != nullptr) {
        // If the engine answers with null, direct stays 0 and setField goes on addressing the
        // attachment by path and id.
        value_.direct = reinterpret_cast<std::uint64_t>(engine->getAttachmentPtr(value_.path, value_.attachment));
    }
}

void NiAttachment::releaseAttachmentPtr() {
    // Makes an end without a begin, or a second end, harmless to the engine's references.
    if (value_.direct == 0) return;
    // The engine that handed the reference out may be gone: then nothing is released.
    correlation::Correlation* engine =
        isTracingAllowed() ? NodeAgent::getInstance()->getCorrelationIfCreated() : nullptr;
    // Leaves value_.direct as it is, since no reference was given back.
    if (engine == nullptr) return;
    static_cast<void>(engine->releaseAttachmentPtr(reinterpret_cast<correlation::Attachment*>(value_.direct)));
    // Cleared so that neither a further end nor the destructor releases the same reference twice.
    value_.direct = 0;
}

void NiAttachment::setFieldString(const NiCallFrame& frame) {
    // A call such as setFieldString(7, "GET", false) has the kinds int, string and boolean and
    // takes the plain path. Other argument kinds go through fieldSetter, which reads the same
    // arguments in the same order.
    if (isPlainCall(frame, "isb")) return setPlainString<false>(frame);
    fieldSetter(frame, setString<false>);
}

void NiAttachment::setFieldStringCached(const NiCallFrame& frame) {
    if (isPlainCall(frame, "isb")) return setPlainString<true>(frame);
    fieldSetter(frame, setString<true>);
}

void NiAttachment::setFieldKeyValue(const NiCallFrame& frame) {
    // The five kinds stand for the field, the key with its flag and the value with its flag, in
    // the order in which setPlainKeyValue reads them.
    if (isPlainCall(frame, "isbsb")) return setPlainKeyValue<false>(frame);
    fieldSetter(frame, setKeyValue<false>);
}

void NiAttachment::setFieldKeyValueCached(const NiCallFrame& frame) {
    if (isPlainCall(frame, "isbsb")) return setPlainKeyValue<true>(frame);
    fieldSetter(frame, setKeyValue<true>);
}

void NiAttachment::setFieldStringUnavailable(const NiCallFrame& frame) {
    // Takes the field id and no further argument, so the NiArgs parameter stays unnamed.
    fieldSetter(frame, [](NiArgs&, NiAttachment& attachment, std::int32_t field) {
        return attachment.setField(field, correlation::AttachmentValue::string(unavailableString()));
    });
}

void NiAttachment::setFieldInteger(const NiCallFrame& frame) {
    // Serves values that V8 holds as 32-bit integers. 3000000000 is above 2147483647, so it takes
    // the path below and is decoded as a Long.
    if (isPlainCall(frame, "ii")) {
        const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
        runPlainCall([&info] {
            NiAttachment* self = unwrapInstance(info.This());
            info.GetReturnValue().Set(
                self->setField(intAt(info, 0), correlation::AttachmentValue::integer(intAt(info, 1))));
        });
        return;
    }
    fieldSetter(frame, [](NiArgs& args, NiAttachment& attachment, std::int32_t field) {
        NiParam<NiTypes::Long> value(args);
        return attachment.setField(field, correlation::AttachmentValue::integer(value.value()));
    });
}

void NiAttachment::setFieldFloat(const NiCallFrame& frame) {
    fieldSetter(frame, [](NiArgs& args, NiAttachment& attachment, std::int32_t field) {
        // Decoded as a Double for each call, as this setter has no plain path.
        NiParam<NiTypes::Double> value(args);
        return attachment.setField(field, correlation::AttachmentValue::floating(value.value()));
    });
}

void NiAttachment::setAutoSensorFrames(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<AttachmentParam> self(args);
        NiParam<NiTypes::Array> frames(args);
        bool set = false;
        // Tested before the sample is built, and it also guards the use of the agent's instance
        // below.
        if (tracingEngine() != nullptr) {
            std::unique_ptr<correlation::AutosensorSample> sample(new correlation::AutosensorSample());
            util::TimeProvider* clock = NodeAgent::getInstance()->getTimeProvider();
            // The moment of this call, shared by all frames of the sample; 0 when the agent has no
            // clock.
            sample->timestamp = clock != nullptr ? clock->getTicks() : 0;
            // The sample is moved into the value only after all frames were read. If readFrames
            // answers false or throws, the unique_ptr still owns the sample and frees it. The
            // field is fixed at 0, as JavaScript passes none.
            set = readFrames(frames.value(), *sample) &&
                  self.value().object->setField(0, correlation::AttachmentValue::object(std::move(sample)));
        }
        setBoolean(args, set);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

// Sets no result, so JavaScript isn't told whether a pointer was obtained. The setters work either
// way, since setField chooses the route.
void NiAttachment::beginFastFieldAccess(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<AttachmentParam> self(args);
        self.value().object->acquireAttachmentPtr();
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

// To be called once the fields are written: a pointer still held when the wrapper is destroyed is
// released only then, with a warning.
void NiAttachment::endFastFieldAccess(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiThis<AttachmentParam> self(args);
        self.value().object->releaseAttachmentPtr();
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

}  // namespace NiInternal
}  // namespace NativeInterface
}  // namespace Node
