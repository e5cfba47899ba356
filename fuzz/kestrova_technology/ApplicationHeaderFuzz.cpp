// The application request header from arbitrary bytes: the selection never
// fails and always ends with an application whose configuration is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../technology/test/TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/ApplicationSelection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const technology::ws::config::WebserverConfiguration config = [] {
        technology::ws::config::WebserverConfiguration built;
        built.uemSensorConfig.createPerHostname.get() = true;
        for (const char* name : {"shop", "Shop App", "a_b"}) {
            technology::ws::config::UemApplicationConfiguration application;
            application.name.get() = name;
            built.uemSensorConfig.uemApplications.push_back(application);
            technology::ws::config::MobileApplicationConfiguration mobile;
            mobile.name.get() = name;
            built.uemSensorConfig.mobileApplications.push_back(mobile);
        }
        built.uemSensorConfig.indexApplications();
        return built;
    }();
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
