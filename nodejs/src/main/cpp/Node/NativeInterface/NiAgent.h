// NiAgent: the JavaScript class through which the agent's JavaScript part
// creates, initialises and shuts down the agent, logs through it and reads and
// sets its log levels. The wrapper holds nothing: the agent's state lives in
// the process-wide control and Node agent. JavaScript thread only.
#pragma once

#include <v8.h>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

class NiAgent : public NiObjectWrap<NiAgent> {
public:
    explicit NiAgent(v8::Local<v8::Object> object) : NiObjectWrap(object) {}

    static const char* className() { return "NiAgent"; }
    static void Init(v8::Local<v8::Object> exports);

private:
    static void construct(const NiCallFrame& frame);
    static void defineInstanceProperties(NiAgent& wrapper);

    static void log(const NiCallFrame& frame);
    static void shutdown(const NiCallFrame& frame);
    static void initialize(const NiCallFrame& frame);
    static void setTestMode(const NiCallFrame& frame);

    // Reports of the JavaScript part (NiAgentReporting.cpp).
    static void onPeriodicMemMetrics(const NiCallFrame& frame);
    static void generateSupportAlert(const NiCallFrame& frame);
    static void reportPackageList(const NiCallFrame& frame);
    static void startAmbientSampling(const NiCallFrame& frame);
    static void stopAmbientSampling(const NiCallFrame& frame);

    // Services (NiAgentServices.cpp).
    static void getBooleanRunTimePropertyValue(const NiCallFrame& frame);
    static void getNumericalRunTimePropertyValue(const NiCallFrame& frame);
    static void getStringRunTimePropertyValue(const NiCallFrame& frame);
    static void registerMethod(const NiCallFrame& frame);
    static void checkAutoSensorInterval(const NiCallFrame& frame);
    static void getFunctionName(const NiCallFrame& frame);
    static void getInferredFunctionName(const NiCallFrame& frame);
    static void getFunctionScriptName(const NiCallFrame& frame);
    static void getFunctionLineNumber(const NiCallFrame& frame);
    static void getFunctionInfo(const NiCallFrame& frame);
    static void getConstructorName(const NiCallFrame& frame);
    static void onPotentialSuspension(const NiCallFrame& frame);
    static void setAwsLambdaFunctionInfo(const NiCallFrame& frame);

    static void getConsoleLogLevel(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void setConsoleLogLevel(v8::Local<v8::String> name, v8::Local<v8::Value> value, const NiCallFrame& frame);
    static void getFileLogLevel(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void setFileLogLevel(v8::Local<v8::String> name, v8::Local<v8::Value> value, const NiCallFrame& frame);
    static void getAppName(v8::Local<v8::String> name, const NiCallFrame& frame);

public:
    // Reflection helpers of the services.
    // The innermost target of a bound function, followed through at most
    // 1024 levels (a longer chain is cut there, with a warning once per cut).
    static v8::Local<v8::Function> unwrapBoundFunction(v8::Local<v8::Function> function);
    // The resource name of the function's script; empty (with a warning) for
    // a function without a script.
    static v8::Local<v8::String> scriptResourceName(v8::Local<v8::Function> function);
    // The function's (inferred) name when it has a character, else the default.
    static v8::Local<v8::String> functionNameOr(v8::Local<v8::Function> function, v8::Local<v8::String> defaultName);
    static v8::Local<v8::String> inferredNameOr(v8::Local<v8::Function> function, v8::Local<v8::String> defaultName);
    // "<anonymous>", kept for the process's life.
    static v8::Local<v8::String> anonymousName();
};

}  // namespace NativeInterface
}  // namespace Node
