// The texts that PHP and Apache hosts report about themselves, and the PHP
// option text: any bytes give a verdict or the one documented exception,
// never a crash, and the verdicts agree with what the texts say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "technology/apache/ApacheVersion.h"
#include "technology/php/ZendVersion.h"
#include "util/OutOfRangeException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = bytes.c_str();  // the hosts hand over C texts

    const std::string version = technology::php::zendVersionText(text.c_str());
    if (version.find(',') != std::string::npos) std::abort();
    try {
        const bool supported = technology::php::isSupportedZendVersion(version);
        if (supported && technology::php::findZendApi(version) != 0) std::abort();
    } catch (const util::OutOfRangeException&) {
        if (version.size() >= 16) std::abort();
    }
    for (const std::string& server : technology::php::findServerOptions(bytes)) {
        if (server.find(',') != std::string::npos) std::abort();
    }

    const technology::apache::ApacheVersion apache = technology::apache::classifyApacheVersionText(text.c_str());
    if (apache < technology::apache::APACHE_UNKNOWN || apache > technology::apache::APACHE_2_4) std::abort();
    if (technology::apache::getApacheVersionName(apache) == nullptr) std::abort();
    if (size >= 2) {
        const auto revision =
            technology::apache::classifyApacheRevision(static_cast<int8_t>(data[0]), static_cast<int8_t>(data[1]));
        if (revision != technology::apache::APACHE_UNKNOWN && data[0] != 2 && data[0] != 12) std::abort();
    }
    return 0;
}
