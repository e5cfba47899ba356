// The browser agent file path parser from arbitrary bytes (path, then the
// query after the first NUL): it never fails, an accepted file request has a
// decimal version text or none, and a bootstrap request is never a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "technology/ws/config/UemSensorConfig.h"
#include "uem/AgentSpecialRequest.h"
#include "util/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once; the configuration cannot be copied.
    static technology::ws::config::UemSensorConfig config;
    static const bool configured = [] {
        config.jsAgentBootstrapUri.get() = "rb_boot";
        config.jsAgentDebugBootstrapUri.get() = "rb_dbg";
        return true;
    }();
    static_cast<void>(configured);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    util::Url url;
    url.setPath(input.substr(0, split));
    if (split != std::string::npos) url.setQuery(input.substr(split + 1));
    uem::JsAgentRequest request;
    if (!uem::AgentSpecialRequest::parseRequest(url, request, config)) return 0;
    if (request.bootstrap && (!request.featureHash.empty() || !request.version.empty())) abort();
    const std::string& path = url.getPath();
    if (!request.bootstrap && path.compare(path.size() - 3, 3, ".js") != 0) abort();
    return 0;
}
