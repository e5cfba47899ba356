// The application request header from arbitrary bytes: the selection never
// fails and always ends with an application whose configuration is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <memory>

#include "../../technology/test/TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/ApplicationSelection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once; the configuration cannot be copied.
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        config.uemSensorConfig.createPerHostname.get() = true;
        for (const char* name : {"shop", "Shop App", "a_b"}) {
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
    request.requestHeaders.emplace_back("X-corvaLine-Application",
                                        std::string(reinterpret_cast<const char*>(data), size));
    util::Url url;
    static_cast<void>(url.parse("http://shop:8080/x"));
    const auto application = uem::selectUemApplication(nullptr, request, config, url, uem::AppDetectionInfo(), nullptr);
    if (application == nullptr || application->webConfiguration == nullptr ||
        application->mobileConfiguration == nullptr) {
        abort();
    }
    return 0;
}
