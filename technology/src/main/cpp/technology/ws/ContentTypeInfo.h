// What a response's "Content-Type" says about injection: whether the body is
// HTML, its charset and whether that charset can be scanned (everything but
// UTF-32; UTF-16 through the UTF-16 wrapper). A plain value, one per response.
#pragma once

#include <string>

namespace technology {
namespace ws {

struct ContentTypeInfo {
    std::string contentType;
    bool isHtml = false;
    bool hasSupportedCharset = false;
    bool isUtf16 = false;
    // The charset parameter as written, without surrounding quotes.
    std::string charset;
};

ContentTypeInfo detectHtmlContentType(const std::string& contentType);

}  // namespace ws
}  // namespace technology
