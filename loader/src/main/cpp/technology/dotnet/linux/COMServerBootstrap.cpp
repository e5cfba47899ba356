/*
 * Forwards the .NET runtime's COM calls to the profiler library, which the first DllGetClassObject
 * loads. The exported functions run the helpers above them inside runCatching, and the helpers
 * share dotNetBootstrap, whose state steers them: null means not started, set without a loaded
 * agent means given up, and set with one means calls are forwarded. DllCanUnloadNow and DllMain
 * never start the agent and answer for themselves while there is none. A successful process detach
 * brings the state back to null.
 */
#include "technology/dotnet/linux/COMServerBootstrap.h"

#include <exception>
#include <memory>

#include "Bootstrap.h"
#include "technology/TechnologyEntry.h"
#include "technology/dotnet/DotNetConfiguration.h"
#include "util/AgentLog.h"
#include "util/AprErrorText.h"

using technology::dotnet::CLASS_E_CLASSNOTAVAILABLE;
using technology::dotnet::ComGuid;
using technology::dotnet::ComResult;

namespace {

using GetClassObject = ComResult (*)(const ComGuid&, const ComGuid&, void**);
using CanUnloadNow = ComResult (*)();

const char* const DOTNET_AGENT_NAME = "rezadovaruvize";

// The .NET bootstrap of the process: created by the first DllGetClassObject,
// deleted by a successful detach. An inactive configuration or a failed load
// leaves it without a library, which is final for the process.
std::unique_ptr<Bootstrap> dotNetBootstrap;

// The first request: configuration and load. False when nothing was loaded.
bool startDotNetAgent() {
    // Stored before anything can fail, so a later request finds it set and does not start again;
    // getClassObject then stops at its isAgentLoaded check.
    dotNetBootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *dotNetBootstrap;
    // Declared after the bootstrap whose log and flag registry it uses; it ends with this
    // function, while the bootstrap stays.
    technology::dotnet::DotNetConfiguration configuration(bootstrap.getLog(), &bootstrap.getFlagRegistry());
    configuration.readOptionsFromEnvironment();
    if (!configuration.isActive()) {
        bootstrap.getLog()->log(util::Log::LOG_INFO, "Agent has no active settings - running normally");
        return false;
    }
    const apr_status_t status = bootstrap.loadAgent(agent::AGENT_TYPE_DOTNET, technology::MAIN_BINARIES_KEY,
                                                    configuration, DOTNET_AGENT_NAME, "");
    if (status != APR_SUCCESS) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "DllGetClassObject: %s",
                                 bootstrap.getLoadError(status).c_str());
        return false;
    }
    return true;
}

ComResult getClassObject(const ComGuid& classId, const ComGuid& interfaceId, void** result) {
    if (!dotNetBootstrap && !startDotNetAgent()) return CLASS_E_CLASSNOTAVAILABLE;
    technology::logDebugCall(*dotNetBootstrap, "DllGetClassObject");
    if (!dotNetBootstrap->isAgentLoaded()) return CLASS_E_CLASSNOTAVAILABLE;
    void* entry = technology::resolveAgentEntry(*dotNetBootstrap, "DllGetClassObject", "DllGetClassObject");
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    // The cast is unchecked, so the agent's function must have exactly this signature; its result
    // code goes back unchanged.
    return reinterpret_cast<GetClassObject>(entry)(classId, interfaceId, result);
}

ComResult canUnloadNow() {
    if (!dotNetBootstrap) return 0;
    technology::logDebugCall(*dotNetBootstrap, "DllCanUnloadNow");
    if (!dotNetBootstrap->isAgentLoaded()) return 0;
    void* entry = technology::resolveAgentEntry(*dotNetBootstrap, "DllCanUnloadNow", "DllCanUnloadNow");
    // An agent library without this function gives 0, the same answer as no agent.
    return entry != nullptr ? reinterpret_cast<CanUnloadNow>(entry)() : 0;
}

std::int32_t detach(std::uint32_t reason) {
    if (!dotNetBootstrap) return 1;
    if (dotNetBootstrap->isDebug()) {
        dotNetBootstrap->getLog()->logf(util::Log::LOG_DEBUG, "%s with reason %lu", "DllMain",
                                        static_cast<unsigned long>(reason));
    }
    // Other reasons are logged at most: reason 1 returns 1 here with the agent still loaded.
    if (reason != technology::dotnet::DLL_PROCESS_DETACH_REASON) return 1;
    const apr_status_t status = dotNetBootstrap->unloadAgent();
    // The bootstrap is kept when the unload fails, so its log can take the error line and a later
    // detach can try again.
    if (status != APR_SUCCESS) {
        dotNetBootstrap->getLog()->logf(util::Log::LOG_SEVERE, "DllMain: %s", util::aprErrorText(status).c_str());
        return 0;
    }
    dotNetBootstrap.reset();
    return 1;
}

}  // namespace

ComResult DllGetClassObject(const ComGuid& classId, const ComGuid& interfaceId, void** result) {
    // Preset, so that an exception in the body still gives the runtime a refusal.
    ComResult answer = CLASS_E_CLASSNOTAVAILABLE;
    // The bootstrap is passed as a lambda, not as a pointer, because the body may create it after
    // this call has begun.
    technology::runCatching(
        __FILE__, __LINE__, [] { return dotNetBootstrap.get(); },
        [&] { answer = getClassObject(classId, interfaceId, result); });
    return answer;
}

ComResult DllCanUnloadNow() {
    ComResult answer = 0;
    technology::runCatching(
        __FILE__, __LINE__, [] { return dotNetBootstrap.get(); }, [&] { answer = canUnloadNow(); });
    return answer;
}

std::int32_t DllMain(void* /*instance*/, std::uint32_t reason, void* /*reserved*/) {
    // Stays 1 if detach throws, since it is assigned only from a finished call.
    std::int32_t answer = 1;
    technology::runCatching(
        __FILE__, __LINE__, [] { return dotNetBootstrap.get(); }, [&] { answer = detach(reason); });
    return answer;
}
