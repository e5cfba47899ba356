// The thread area of the OS facade: CPU time used by the calling thread.
#pragma once

#include "util/osapi/ICpuTimes.h"

namespace util {
namespace osapi {

class IThread : public ICpuTimes {};

}  // namespace osapi
}  // namespace util
