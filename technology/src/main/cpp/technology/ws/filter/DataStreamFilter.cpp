#include "technology/ws/filter/DataStreamFilter.h"

namespace technology {
namespace ws {
namespace filter {

bool DataStreamFilter::isInjected() const { return next_ != nullptr && next_->isInjected(); }

}  // namespace filter
}  // namespace ws
}  // namespace technology
