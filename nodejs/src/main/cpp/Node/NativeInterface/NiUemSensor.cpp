/*
 * Gives JavaScript a class whose createUemSensorContext turns one request's data, headers and
 * optional link into a NiUemSensorContext object. Init builds and exports the class template, and
 * construct wraps an object JavaScript makes with new. The creating call reads its arguments in
 * one quick pass or else through the checked parameters, then needs a reachable agent and its UEM
 * context before it makes anything. Standard exceptions are logged as warnings, and a call that
 * fails this way sets no result.
 */
#include "Node/NativeInterface/NiUemSensor.h"

#include <utility>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiLink.h"
#include "Node/NativeInterface/NiUemSensorContext.h"
#include "Node/NativeInterface/NiUemTypes.h"
#include "Node/NativeInterface/NiUtil.h"
#include "Node/NodeAgent.h"
#include "Node/UemNodeAgentContext.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

void NiUemSensor::Init(v8::Local<v8::Object> exports) {
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    try {
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(className(), &NiUemSensor::construct);
        setTemplate(classTemplate);
        static const NiMethodEntry methods[] = {{"configure", &NiUemSensor::configure},
                                                {"createUemSensorContext", &NiUemSensor::createUemSensorContext}};
        defineMethods(classTemplate, methods);
        exportClass(exports, className(), classTemplate);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to init NiUemSensor: %s", error.what());
    }
}

void NiUemSensor::construct(const NiCallFrame& frame) {
    // When beginConstruction refuses the call, no native object is made and no result is set.
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        NiArgs args(frame);
        NiUemSensor* created = new NiUemSensor(frame.method->This());
        args.setResult(created->object(), className(), "<object instance>");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to create NiUemSensor instance: %s", error.what());
    }
}

void NiUemSensor::configure(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        // No arguments are read: the call only resolves its receiver and sets no result.
        NiThis<NiTypes::Receiver<NiUemSensor>> self(args);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

namespace {

// The request data and headers of the usual call (two objects, no link, no
// call trace) read in one pass; false when the parameters' own decoding must
// read them, with its checks and errors.
bool readPlainMaps(const NiCallFrame& frame, StringMapI& requestData, StringMapI& requestHeaders) {
    if (!isPlainCall(frame, "oo")) return false;
    const v8::FunctionCallbackInfo<v8::Value>& info = *frame.method;
    // A third argument passes only as null or undefined, so the caller's defaults, link 0 and
    // linkGiven false, stay right. With a real link in info[2], or with four arguments, the
    // checked path takes over.
    if (info.Length() > 3 || (info.Length() == 3 && !info[2]->IsNullOrUndefined())) return false;
    return NiUtil::unmarshallStringMaps(requestData, info[0], requestHeaders, info[1]);
}

}  // namespace

void NiUemSensor::createUemSensorContext(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        StringMapI requestData;
        StringMapI requestHeaders;
        std::uint64_t link = 0;
        bool linkGiven = false;
        if (!readPlainMaps(frame, requestData, requestHeaders)) {
            // Declared in the order of the JavaScript arguments: data, headers, link. The moves
            // below replace whatever the quick pass left in the maps.
            NiParam<NiTypes::StringMap> data(args);
            NiParam<NiTypes::StringMap> headers(args);
            NiParam<NiTypes::Wrapped<NiInternal::NiLink>> linkParam(args, NiInternal::NiParamBase::ALLOW_NULL);
            requestData = std::move(data.value());
            requestHeaders = std::move(headers.value());
            link = linkParam.value().value;
            linkGiven = linkParam.isGiven();
        }
        NiThis<NiTypes::Receiver<NiUemSensor>> self(args);
        if (!isAgentReachable()) return;
        NodeAgent* agent = NodeAgent::getInstance();
        UemNodeAgentContext* agentContext = agent != nullptr ? agent->getUemNodeAgentContext() : nullptr;
        // create() takes references, so both pointers are tested first; without an agent or its
        // UEM context the call ends with no result.
        if (agentContext == nullptr) return;
        NiUemSensorContext* context =
            NiUemSensorContext::create(*agent, *agentContext, requestData, std::move(requestHeaders), link, linkGiven);
        args.setResult(context->object(), NiUemSensorContext::className(), "<object instance>");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
