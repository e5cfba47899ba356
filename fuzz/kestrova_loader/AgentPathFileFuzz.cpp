// A path file's text joined to the candidate bases: any bytes give at most one
// candidate per base, each absolute and normalised, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bootstrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> bases = {"/var/lib/kestrova/storage", "/opt/kestrova"};
    const std::vector<std::string> candidates = Bootstrap::agentBinaryCandidates(text, bases);
    if (!candidates.empty() && candidates.size() != bases.size()) std::abort();
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || candidate[0] != '/') std::abort();
        if (candidate.find("//") != std::string::npos) std::abort();
    }
    return 0;
}
