// UemSensor: the factory through which the agent's JavaScript part gets one
// NiUemSensorContext per incoming HTTP request. Its one instance is the
// NiAgent property uemSensor. JavaScript thread only.
#pragma once

#include <v8.h>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

class NiUemSensor : public NiObjectWrap<NiUemSensor> {
public:
    explicit NiUemSensor(v8::Local<v8::Object> object) : NiObjectWrap(object) {}

    static const char* className() { return "UemSensor"; }
    static void Init(v8::Local<v8::Object> exports);
    static NiUemSensor* createNative() { return new NiUemSensor(v8::Local<v8::Object>()); }

private:
    static void construct(const NiCallFrame& frame);
    static void configure(const NiCallFrame& frame);
    static void createUemSensorContext(const NiCallFrame& frame);
};

}  // namespace NativeInterface
}  // namespace Node
