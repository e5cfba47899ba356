/*
 * Classifies a Content-Type value for injection by a case-insensitive prefix test for the two HTML
 * types, followed by a search for the charset parameter. The charset flags are derived from that
 * parameter's prefix, and for other types they keep their false defaults.
 */
#include "technology/ws/ContentTypeInfo.h"

#include <cctype>

namespace technology {
namespace ws {

namespace {

// The length check inside the loop makes a text shorter than the prefix fail; an empty prefix
// matches everything.
bool startsWithIgnoringCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::string lowerCasedText(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

ContentTypeInfo detectHtmlContentType(const std::string& contentType) {
    ContentTypeInfo info;
    info.contentType = contentType;
    info.isHtml = startsWithIgnoringCase(contentType, "text/html") ||
                  startsWithIgnoringCase(contentType, "application/xhtml+xml");
    if (!info.isHtml) return info;

    static const char key[] = "charset=";
    // Searched in a lowercase copy but cut from the original, so the charset keeps its spelling.
    // Lowercasing changes bytes one for one, so positions agree in both.
    const size_t position = lowerCasedText(contentType).find(key);
    if (position != std::string::npos) {
        // sizeof counts the terminating zero, so this skips the 8 characters of "charset=".
        std::string charset = contentType.substr(position + sizeof(key) - 1);
        const size_t semicolon = charset.find(';');
        if (semicolon != std::string::npos) {
            charset.resize(semicolon);
            while (!charset.empty() && std::isspace(static_cast<unsigned char>(charset.back()))) charset.pop_back();
        }
        if (!charset.empty() && charset[0] == '"') {
            // The last character goes whatever it is: a lone opening quote
            // loses the charset's last letter.
            charset = charset.size() >= 2 ? charset.substr(1, charset.size() - 2) : std::string();
        }
        info.charset = charset;
    }
    // A missing charset is an empty string and counts as supported. The prefix tests also take in
    // variants such as "UTF-16LE".
    info.hasSupportedCharset = !startsWithIgnoringCase(info.charset, "UTF-32");
    info.isUtf16 = startsWithIgnoringCase(info.charset, "UTF-16");
    return info;
}

}  // namespace ws
}  // namespace technology
