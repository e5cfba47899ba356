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

    static void getConsoleLogLevel(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void setConsoleLogLevel(v8::Local<v8::String> name, v8::Local<v8::Value> value, const NiCallFrame& frame);
    static void getFileLogLevel(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void setFileLogLevel(v8::Local<v8::String> name, v8::Local<v8::Value> value, const NiCallFrame& frame);
    static void getAppName(v8::Local<v8::String> name, const NiCallFrame& frame);
};

}  // namespace NativeInterface
}  // namespace Node
