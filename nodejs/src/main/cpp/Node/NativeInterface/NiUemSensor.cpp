#include "Node/NativeInterface/NiUemSensor.h"

#include <utility>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiLink.h"
#include "Node/NativeInterface/NiUemSensorContext.h"
#include "Node/NativeInterface/NiUemTypes.h"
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
        NiThis<NiTypes::Receiver<NiUemSensor>> self(args);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

void NiUemSensor::createUemSensorContext(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::StringMap> requestData(args);
        NiParam<NiTypes::StringMap> requestHeaders(args);
        NiParam<NiTypes::Wrapped<NiInternal::NiLink>> link(args, NiInternal::NiParamBase::ALLOW_NULL);
        NiThis<NiTypes::Receiver<NiUemSensor>> self(args);
        if (!isAgentReachable()) return;
        NodeAgent* agent = NodeAgent::getInstance();
        UemNodeAgentContext* agentContext = agent != nullptr ? agent->getUemNodeAgentContext() : nullptr;
        if (agentContext == nullptr) return;
        NiUemSensorContext* context =
            NiUemSensorContext::create(*agent, *agentContext, requestData.value(), std::move(requestHeaders.value()),
                                       link.value().value, link.isGiven());
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        v8::Local<v8::Object> object = context->object();
        // An own property, defined: no setter of the prototypes is looked for.
        object
            ->CreateDataProperty(isolate->GetCurrentContext(),
                                 UemPropertyNames::get(isolate).isPathBlocked.Get(isolate),
                                 v8::Boolean::New(isolate, context->isPathBlocked()))
            .Check();
        args.setResult(object, NiUemSensorContext::className(), "<object instance>");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
