/*
 * Forwards each request to the facade and falls back to a null pointer, a default handle or an
 * empty root when there is no facade, so modules can run without one.
 */
#include "util/osapi/OsApiReferrer.h"

#include "util/OsApi.h"

namespace util {
namespace osapi {

Log* OsApiReferrer::getLog() const { return api_ != nullptr ? api_->getAgentLog() : nullptr; }

Log* OsApiReferrer::getDebugLog() const { return api_ != nullptr ? api_->getLog() : nullptr; }

FlagRegistry* OsApiReferrer::getFlagRegistry() const { return api_ != nullptr ? api_->getFlagRegistry() : nullptr; }

FlagRegistry::BoolHandle OsApiReferrer::getDebugFlag() const {
    return api_ != nullptr ? api_->getDebugFlag() : FlagRegistry::BoolHandle();
}

const std::string& OsApiReferrer::getRoot() const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string none;
    return api_ != nullptr ? api_->getRoot() : none;
}

}  // namespace osapi
}  // namespace util
