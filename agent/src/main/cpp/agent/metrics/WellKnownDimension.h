// The dimension keys that metric producers add by number (process id, disk,
// network interface ...) and their key texts. Constants; any thread.
#pragma once

#include <string>

namespace agent {
namespace metrics {

enum WellKnownDimension { PID = 0, HOST = 1, PGI = 2, NIC = 3, DISK = 4, SERVER = 5, AZ = 6, HV_DISK = 7, GEOLOC = 8 };

// "qj_pid", "qj_host" ...; an unknown number gives an empty text. The texts
// live for the whole process.
const std::string& dimensionKeyName(int number);

}  // namespace metrics
}  // namespace agent
