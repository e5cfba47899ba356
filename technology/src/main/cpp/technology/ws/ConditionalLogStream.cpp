#include "technology/ws/ConditionalLogStream.h"

namespace technology {
namespace ws {

ConditionalLogStream::~ConditionalLogStream() {
    if (log_ == nullptr) return;
    try {
        log_->log(category_, text_.str().c_str());
    } catch (...) {
        // A log line is never worth an exception out of a destructor.
    }
}

}  // namespace ws
}  // namespace technology
