// The process area of the OS facade: CPU time used by the whole process.
#pragma once

#include "util/osapi/ICpuTimes.h"

namespace util {
namespace osapi {

class IProcess : public ICpuTimes {};

}  // namespace osapi
}  // namespace util
