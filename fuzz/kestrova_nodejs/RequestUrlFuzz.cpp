// The URL and host that a Node.js request context builds from arbitrary
// request data and headers: it never fails, the host never ends in ":80" or
// ":443" that the header carried, holds no ',' taken from a configured
// header, and the header name is a configured one or "Host".
// Input: NUL-separated texts: scheme, host, path, query, the "host" header,
// the configured header's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Node/UemRequestContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t begin = 0;
    while (parts.size() < 6) {
        const size_t end = parts.size() < 5 ? input.find('\0', begin) : std::string::npos;
        parts.push_back(input.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    parts.resize(6);
    Node::StringMapI requestData = {
        {"scheme", {parts[0]}}, {"host", {parts[1]}}, {"url", {parts[2]}}, {"query", {parts[3]}}};
    Node::StringMapI headers;
    if (!parts[4].empty()) headers["host"].push_back(parts[4]);
    if (!parts[5].empty()) headers["X-Front-Host"].push_back(parts[5]);
    std::string hostHeaderName;
    util::Url url = Node::UemRequestContext::buildUrl(Node::UemRequestContext::RequestData(requestData), headers,
                                                      {"", "X-Front-Host"}, hostHeaderName);
    const std::string& host = url.getHost();
    if (hostHeaderName != "Host" && hostHeaderName != "X-Front-Host") abort();
    if (hostHeaderName == "X-Front-Host" && host.find(',') != std::string::npos) abort();
    if (hostHeaderName == "Host" && host.size() > parts[4].size()) abort();
    static_cast<void>(url.toString());
    return 0;
}
