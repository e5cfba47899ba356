// Special-request selection from arbitrary path and query bytes (split at the
// first NUL, the method chosen by the first byte): the path match and the
// choice never fail, and every choice is one of the kinds with the fields
// that belong to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "uem/SpecialRequestSelection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> names = {"corvaLineMonitor", "/rb_x/beacon", "rb_"};
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string path = input.substr(0, split);
    const std::string query = split == std::string::npos ? std::string() : input.substr(split + 1);
    static_cast<void>(uem::isMonitorSignalPath(path, names));
    const char* method = size > 0 && (data[0] & 1) != 0 ? "post" : "GET";
    const uem::SpecialRequestChoice choice =
        uem::chooseMonitorSignalRequest(query, method, size > 1 && (data[1] & 1) != 0, nullptr);
    if (choice.kind == uem::SpecialRequestChoice::NONE) abort();
    if (choice.version3 && choice.kind != uem::SpecialRequestChoice::BEACON_NG) abort();
    if (choice.collectorKind != uem::SpecialRequestChoice::INFO &&
        choice.kind != uem::SpecialRequestChoice::MOBILE_COLLECTOR) {
        abort();
    }
    return 0;
}
