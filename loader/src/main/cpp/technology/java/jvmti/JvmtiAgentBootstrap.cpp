#include "technology/java/jvmti/JvmtiAgentBootstrap.h"

#include <exception>
#include <memory>

#include "Bootstrap.h"
#include "technology/TechnologyEntry.h"
#include "technology/java/JavaConfiguration.h"
#include "util/AgentLog.h"

namespace {

using AgentEntry = jint (*)(JavaVM*, char*, void*);
using AgentUnload = void (*)(JavaVM*);

const char* const JAVA_AGENT_NAME = "kestrovajava";
const jint JNI_OK_RESULT = 0;

// The Java bootstrap of the process: created by the first load or attach,
// deleted by Agent_OnUnload. The JVM calls the entries one at a time.
std::unique_ptr<Bootstrap> javaBootstrap;

jint startJavaAgent(const char* entryName, JavaVM* vm, char* options, void* reserved) {
    if (javaBootstrap) {
        technology::logDebugCall(*javaBootstrap, entryName);
        return JNI_OK_RESULT;
    }
    javaBootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *javaBootstrap;
    technology::java::JavaConfiguration configuration(bootstrap.getLog(), &bootstrap.getFlagRegistry());
    if (!configuration.parseOptionString(options != nullptr ? options : "", 20)) return JNI_OK_RESULT;
    void* entry = technology::loadAgentEntry(bootstrap, agent::AGENT_TYPE_JAVA, configuration, JAVA_AGENT_NAME,
                                             technology::MAIN_BINARIES_KEY, entryName);
    if (entry == nullptr) return JNI_OK_RESULT;
    return reinterpret_cast<AgentEntry>(entry)(vm, options, reserved);
}

// The load and attach entries: no exception reaches the JVM.
jint startJavaAgentGuarded(const char* entryName, JavaVM* vm, char* options, void* reserved) noexcept {
    jint result = JNI_OK_RESULT;
    technology::runCatching(
        __FILE__, __LINE__, [] { return javaBootstrap.get(); },
        [&] { result = startJavaAgent(entryName, vm, options, reserved); });
    return result;
}

}  // namespace

jint Agent_OnLoad(JavaVM* vm, char* options, void* reserved) {
    return startJavaAgentGuarded("Agent_OnLoad", vm, options, reserved);
}

jint Agent_OnAttach(JavaVM* vm, char* options, void* reserved) {
    return startJavaAgentGuarded("Agent_OnAttach", vm, options, reserved);
}

void Agent_OnUnload(JavaVM* vm) {
    // A Java agent library stays in the JVM; only the bootstrap ends.
    technology::endTechnology(javaBootstrap, "Agent_OnUnload", __FILE__, __LINE__,
                              [vm](void* entry) { reinterpret_cast<AgentUnload>(entry)(vm); });
}
