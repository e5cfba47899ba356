#include "util/osapi/OsApiReferrer.h"

#include "util/OsApi.h"

namespace util {
namespace osapi {

Log* OsApiReferrer::getLog() const { return api != nullptr ? api->getAgentLog() : nullptr; }

Log* OsApiReferrer::getDebugLog() const { return api != nullptr ? api->getLog() : nullptr; }

FlagRegistry* OsApiReferrer::getFlagRegistry() const { return api != nullptr ? api->getFlagRegistry() : nullptr; }

FlagRegistry::BoolHandle OsApiReferrer::getDebugFlag() const {
    return api != nullptr ? api->getDebugFlag() : FlagRegistry::BoolHandle();
}

const std::string& OsApiReferrer::getRoot() const {
    static const std::string none;
    return api != nullptr ? api->getRoot() : none;
}

}  // namespace osapi
}  // namespace util
