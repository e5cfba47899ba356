// The COM server exports through which the .NET runtime on Linux loads its
// profiler: the loader builds the .NET configuration from the process's
// "DOTNET_OPTIONS_<pid>" variable on the first class-factory request, loads
// the .NET agent library "rezadovaruvize" when that configuration is active,
// and passes each request on to it. The runtime makes the first request before
// any concurrent one.
#pragma once

#include <cstdint>

namespace technology {
namespace dotnet {

// A COM class or interface id, laid out as the runtime passes it; only passed through.
struct ComGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
// A COM result code.
typedef std::int32_t ComResult;

// The runtime's answer "no class factory": it then runs without the profiler.
constexpr ComResult CLASS_E_CLASSNOTAVAILABLE = static_cast<ComResult>(0x80040111u);
// The reason of DllMain for the process detaching the library.
constexpr std::uint32_t DLL_PROCESS_DETACH_REASON = 0;

}  // namespace dotnet
}  // namespace technology

#define KESTROVA_COM_EXPORT extern "C" __attribute__((visibility("default")))

KESTROVA_COM_EXPORT technology::dotnet::ComResult DllGetClassObject(const technology::dotnet::ComGuid& classId,
                                                                    const technology::dotnet::ComGuid& interfaceId,
                                                                    void** result);
// 0 while nothing is loaded, else the agent's answer.
KESTROVA_COM_EXPORT technology::dotnet::ComResult DllCanUnloadNow();
// Unloads the agent at the process detach (reason 0); 1 unless that fails.
KESTROVA_COM_EXPORT std::int32_t DllMain(void* instance, std::uint32_t reason, void* reserved);
