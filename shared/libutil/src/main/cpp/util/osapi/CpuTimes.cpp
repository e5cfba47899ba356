#include "util/osapi/CpuTimes.h"

namespace util {
namespace osapi {

bool hasAssistCpuTimes() { return false; }

}  // namespace osapi
}  // namespace util
