/*
 * Supplies the defaults of a module: a name from its runtime type, an empty shutdown.
 */
#include "agent/module/Module.h"

#include <typeinfo>

#include "util/Demangle.h"

namespace agent {
namespace module {

std::string Module::getName() const { return util::typeName(typeid(*this)); }

void Module::shutdown(Agent&, bool) {}

}  // namespace module
}  // namespace agent
