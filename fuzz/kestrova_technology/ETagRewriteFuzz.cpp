// Entity tags and HTTP dates from arbitrary bytes: the response and request
// sides never fail, a suffix added is removed again exactly, a created entity
// tag always carries the suffix, and a date shifted back and forth is the
// same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../technology/test/TestRequestContext.h"
#include "uem/ETagModifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Fields separated by newlines: ETag, Last-Modified, If-None-Match, If-Modified-Since, If-Range.
    std::string fields[5];
    std::size_t start = 0;
    for (std::string& field : fields) {
        const std::size_t end = input.find('\n', start);
        field = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    technologytest::TestRequestContext request;
    uem::ETagModifier modifier(request, "-fz");
    const std::string marked = modifier.addSuffix(&fields[0]);
    if (modifier.removeSuffix(&marked) != fields[0] || !modifier.wasModifiedByAgent(marked)) abort();
    const std::string created = modifier.createETagFromDate(fields[1]);
    if (!created.empty() && (created.front() != '"' || !modifier.wasModifiedByAgent(created))) abort();
    std::int64_t micros = 0;
    if (uem::ETagModifier::parseHttpDate(fields[1], micros) && micros > 2000000) {
        const std::string earlier = uem::ETagModifier::shiftDate(&fields[1], -1000000);
        if (uem::ETagModifier::shiftDate(&earlier, 1000000) != uem::ETagModifier::shiftDate(&fields[1], 0)) abort();
    }

    request.responseHeaders = {{"ETag", fields[0]}, {"Last-Modified", fields[1]}};
    modifier.modifyResponseHeaders();
    request.requestHeaders = {{"If-None-Match", fields[2]}, {"If-Modified-Since", fields[3]}, {"If-Range", fields[4]}};
    modifier.rewriteConditionalRequestHeaders();
    return 0;
}
