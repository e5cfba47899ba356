// The agent add-on's registration with Node.js as module "kestrovanode_48":
// loading the library registers the module; requiring it defines the classes
// in their fixed order on the exports object. JavaScript thread.
#include <node.h>

#include "Node/NativeInterface/NiAgent.h"
#include "Node/NativeInterface/NiAttachment.h"
#include "Node/NativeInterface/NiCorrelation.h"
#include "Node/NativeInterface/NiInterceptor.h"
#include "Node/NativeInterface/NiLink.h"
#include "Node/NativeInterface/NiMethodId.h"
#include "Node/NativeInterface/NiTessline.h"
#include "Node/NativeInterface/NiUemSensor.h"
#include "Node/NativeInterface/NiUemSensorContext.h"

namespace Node {
namespace NativeInterface {

#ifdef KESTROVA_TEST_EXPORTS
// The test add-on's extra functions (nodejs/test/addon).
void defineTestExports(v8::Local<v8::Object> exports);
#endif

namespace {

typedef void (*ClassInitializer)(v8::Local<v8::Object> exports);

const ClassInitializer classInitializers[] = {&NiInternal::NiAttachment::Init,
                                              &NiTessline::Init,
                                              &NiInternal::NiLink::Init,
                                              &NiCorrelation::Init,
                                              &NiAgent::Init,
                                              &NiInternal::NiMethodId::Init,
                                              &NiUemSensor::Init,
                                              &NiInterceptor::Init,
                                              &NiUemSensorContext::Init,
                                              nullptr};

void initModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, void*) {
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    for (const ClassInitializer* initializer = classInitializers; *initializer != nullptr; ++initializer) {
        (*initializer)(exports);
    }
#ifdef KESTROVA_TEST_EXPORTS
    defineTestExports(exports);
#endif
}

}  // namespace

}  // namespace NativeInterface
}  // namespace Node

NODE_MODULE(kestrovanode_48, Node::NativeInterface::initModule)
