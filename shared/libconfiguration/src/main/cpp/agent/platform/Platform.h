// Constants of the agent's identification on this platform.
#pragma once

namespace agent {
namespace platform {

inline int getBitness() { return 64; }
inline const char* getOsName() { return "Linux"; }
inline const char* getArchitecture() { return "x86"; }

}  // namespace platform
}  // namespace agent
