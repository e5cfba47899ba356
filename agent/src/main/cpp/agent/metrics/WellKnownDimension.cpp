#include "agent/metrics/WellKnownDimension.h"

namespace agent {
namespace metrics {

const std::string& dimensionKeyName(int number) {
    // Never destroyed: producers may still ask while the process exits.
    constexpr int KNOWN = GEOLOC + 1;
    static const std::string* const NAMES = new const std::string[KNOWN + 1]{
        "qj_pid", "qj_host", "qj_pgi", "qj_nic", "qj_disk", "qj_server", "qj_az", "qj_hv_disk", "qj_geoloc", ""};
    return NAMES[number >= 0 && number < KNOWN ? number : KNOWN];
}

}  // namespace metrics
}  // namespace agent
