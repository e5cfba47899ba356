// Content-type detection, URL decoding and parameter parsing on arbitrary
// text: never crash; encoding then decoding gives the input back; a parsed
// list written and parsed again keeps its named entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "technology/ws/ContentTypeInfo.h"
#include "technology/ws/UrlEncoding.h"
#include "uem/UrlParameters.h"

namespace {

std::vector<std::pair<std::string, std::string>> named(const uem::UrlParameters& list) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& parameter : list.getParameters()) {
        if (!parameter.name.empty()) entries.emplace_back(parameter.name, parameter.value);
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace technology::ws;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ContentTypeInfo info = detectHtmlContentType(text);
    if (info.charset.size() > text.size() || (!info.isHtml && (info.isUtf16 || info.hasSupportedCharset))) abort();
    (void)urlDecode(text);
    if (urlDecode(urlEncode(text)) != text) abort();
    // Written and parsed again, a list keeps every entry with a name (the
    // empty-name entries of empty pieces are dropped by design).
    const uem::UrlParameters list = uem::UrlParameters::parse(text);
    if (named(uem::UrlParameters::parse(list.toString())) != named(list)) abort();
    return 0;
}
