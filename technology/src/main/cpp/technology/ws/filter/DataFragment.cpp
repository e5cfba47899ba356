#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

void DataFragment::discardContent() { replace(std::string()); }

}  // namespace filter
}  // namespace ws
}  // namespace technology
