// The cookie header parser on arbitrary text: never crashes, and what it
// writes back parses to the same text again once written a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "technology/ws/CookieCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using technology::ws::CookieCollection;
    const std::string header(reinterpret_cast<const char*>(data), size);
    const std::string once = CookieCollection::parse(header).toHeaderValue();
    const std::string twice = CookieCollection::parse(once).toHeaderValue();
    const std::string thrice = CookieCollection::parse(twice).toHeaderValue();
    if (twice != thrice) abort();
    return 0;
}
