// Correlation: where JavaScript starts traces and takes in links from calling
// tiers; each instance carries the enumeration objects and the four invalid
// placeholders. Keeps no tracing state of its own. JavaScript thread only.
#pragma once

#include <v8.h>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"

namespace Node {
namespace NativeInterface {

class NiCorrelation : public NiObjectWrap<NiCorrelation> {
public:
    explicit NiCorrelation(v8::Local<v8::Object> object);

    static const char* className() { return "Correlation"; }
    static void Init(v8::Local<v8::Object> exports);
    // A new instance made from native code, with its enumeration objects.
    static NiCorrelation* createNative();

private:
    void defineEnumerations();
    static void construct(const NiCallFrame& frame);
    static void startPath(const NiCallFrame& frame);
    static void deserializeLinkFromString(const NiCallFrame& frame);
    static void deserializeLinkFromBlob(const NiCallFrame& frame);
    static void invalidPath(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void invalidLink(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void invalidAttachment(v8::Local<v8::String> name, const NiCallFrame& frame);
    static void invalidMethodId(v8::Local<v8::String> name, const NiCallFrame& frame);
};

}  // namespace NativeInterface
}  // namespace Node
