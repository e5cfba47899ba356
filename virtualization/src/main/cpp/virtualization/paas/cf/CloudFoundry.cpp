/*
 * Detection asks only for the variable's presence, while reading the name parses its JSON on each
 * call. An instance can therefore be recognised and still have an empty name.
 */
#include "virtualization/paas/cf/CloudFoundry.h"

#include <memory>

#include "JSONValue.h"
#include "util/Environment.h"

namespace virtualization {
namespace paas {
namespace cf {

namespace {

const char VCAP_APPLICATION[] = "VCAP_APPLICATION";

}  // namespace

bool isCloudFoundry() { return util::environment::getenv(VCAP_APPLICATION) != nullptr; }

std::string getApplicationName(util::DebugLog*) {
    const char* text = util::environment::getenv(VCAP_APPLICATION);
    if (text == nullptr) return std::string();
    try {
        std::unique_ptr<JSONValue> root(JSON::parse(text));
        if (!root || !root->isObject()) return std::string();
        const JSONValue* name = JSON::findChild(&root->asObject(), "application_name");
        // A missing member and an explicit JSON null are treated alike, before asString is called
        // on the value.
        if (name == nullptr || name->isNull()) return std::string();
        return name->asString();
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace cf
}  // namespace paas
}  // namespace virtualization
