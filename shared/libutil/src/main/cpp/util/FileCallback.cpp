#include "util/FileCallback.h"

namespace util {
namespace file {

int noopCallback(const char* /*path*/) { return 0; }

}  // namespace file
}  // namespace util
