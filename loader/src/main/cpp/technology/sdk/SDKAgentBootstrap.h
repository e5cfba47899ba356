// The native SDK's C interface of the technology loader: the first
// initialisation loads the SDK agent library "dozadizadud", every call is
// passed on to the agent's function of the same name, nested initialisations
// are counted and the last shutdown unloads the agent. Any thread may call
// them: one spin lock serialises all three, the agent's functions included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace technology {
namespace sdk {

// The loader's own status codes; any other comes from the agent unchanged.
constexpr std::int32_t SDK_STATUS_NOT_INITIALIZED = static_cast<std::int32_t>(0xaffe0004u);
constexpr std::int32_t SDK_STATUS_OUT_OF_MEMORY = static_cast<std::int32_t>(0xaffe0005u);
constexpr std::int32_t SDK_STATUS_LOAD_FAILED = static_cast<std::int32_t>(0xaffe0007u);
constexpr std::int32_t SDK_STATUS_SYMBOL_MISSING = static_cast<std::int32_t>(0xaffe0008u);
constexpr std::int32_t SDK_STATUS_UNEXPECTED_EXCEPTION = static_cast<std::int32_t>(0xaffe0009u);

}  // namespace sdk
}  // namespace technology

#define KESTROVA_SDK_EXPORT extern "C" __attribute__((visibility("default")))

// errorText (may be null) receives the reason of a failure, at most
// errorTextSize - 1 characters and a terminating 0; it is empty on success.
KESTROVA_SDK_EXPORT std::int32_t sdkagent_abi_initialize(std::uint64_t argumentCount, char** arguments, char* errorText,
                                                         std::size_t errorTextSize);
KESTROVA_SDK_EXPORT std::int32_t sdkagent_abi_get_library(std::uint32_t first, std::uint32_t second, void* library,
                                                          char* errorText, std::size_t errorTextSize);
KESTROVA_SDK_EXPORT std::int32_t sdkagent_abi_shutdown();
