// The application request header from arbitrary bytes: the selection never
// fails and always ends with an application whose configuration is set; a
// header that names a configured application, alone or as "1;<type>;<name>",
// selects that application (its web or its mobile configuration by the type).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <memory>

#include "../../technology/test/TestRequestContext.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/ApplicationSelection.h"

namespace {

const char* const NAMES[] = {"shop", "Shop App", "a_b"};

bool isConfigured(const std::string& name) {
    for (const char* configured : NAMES) {
        if (name == configured) return true;
    }
    return false;
}

// The configured name that the header's text names, and whether as a mobile
// application; false when it names none.
bool namedApplication(const std::string& header, std::string& name, bool& mobile) {
    const std::string text = technology::ws::urlDecode(header);
    mobile = false;
    if (text.find(';') == std::string::npos) {
        name = text;
        return isConfigured(name);
    }
    for (int type : {uem::UemApplication::WEB, uem::UemApplication::MOBILE}) {
        const std::string prefix = "1;" + std::to_string(type) + ";";
        if (text.compare(0, prefix.size(), prefix) == 0 && isConfigured(text.substr(prefix.size()))) {
            name = text.substr(prefix.size());
            mobile = type == uem::UemApplication::MOBILE;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once; the configuration cannot be copied.
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        config.uemSensorConfig.createPerHostname.get() = true;
        for (const char* name : NAMES) {
            technology::ws::config::UemApplicationConfiguration application;
            application.name.get() = name;
            config.uemSensorConfig.uemApplications.get().push_back(
                std::make_unique<technology::ws::config::UemApplicationConfiguration>(application));
            technology::ws::config::MobileApplicationConfiguration mobile;
            mobile.name.get() = name;
            config.uemSensorConfig.mobileApplications.get().push_back(
                std::make_unique<technology::ws::config::MobileApplicationConfiguration>(mobile));
        }
        config.uemSensorConfig.indexApplications();
        return true;
    }();
    static_cast<void>(configured);
    technologytest::TestRequestContext request;
    const std::string header(reinterpret_cast<const char*>(data), size);
    request.requestHeaders.emplace_back("X-corvaLine-Application", header);
    util::Url url;
    static_cast<void>(url.parse("http://shop:8080/x"));
    const auto application = uem::selectUemApplication(nullptr, request, config, url, uem::AppDetectionInfo(), nullptr);
    if (application == nullptr || application->webConfiguration == nullptr ||
        application->mobileConfiguration == nullptr) {
        abort();
    }
    std::string name;
    bool mobile = false;
    if (namedApplication(header, name, mobile) &&
        (mobile ? application->mobileConfiguration->name.get() : application->webConfiguration->name.get()) != name) {
        abort();
    }
    return 0;
}
