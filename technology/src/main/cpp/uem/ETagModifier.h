// Marks the validators of an injected page (ETag, Last-Modified) so that they
// differ from the application's own, and translates conditional request
// headers that carry marked validators back, so that the application's
// conditional logic keeps working. Created on the stack for one call, over a
// request context it borrows; the request's thread.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {
class RequestContext;
}
}  // namespace technology

namespace uem {

class ETagModifier {
public:
    // suffix: the application's ETag suffix; not empty.
    ETagModifier(technology::ws::RequestContext& request, const std::string& suffix);

    // The suffix inside the closing quote of a quoted tag, else appended; a
    // missing tag (null) gives the suffix in quotes.
    std::string addSuffix(const std::string* etag) const;
    std::string removeSuffix(const std::string* etag) const;
    bool wasModifiedByAgent(const std::string& value) const;
    // The date moved by delta microseconds, in RFC 1123 form; a text that is
    // no date comes back unchanged, a missing one (null) as empty text.
    static std::string shiftDate(const std::string* date, std::int64_t deltaMicros);
    // The quoted seconds of the date with the suffix; empty when no date.
    std::string createETagFromDate(const std::string& date) const;
    bool isCreatedETag(const std::string& etag, const std::string& date) const;

    // Returns whether it changed the header.
    bool rewriteConditionalHeader(const char* header, const char* dateHeader);
    void rewriteConditionalRequestHeaders();
    void modifyResponseHeaders();
    // As modifyResponseHeaders; returns the ETag created from Last-Modified.
    std::string modifyResponseHeadersForQuirks();

    // Seconds since 1970 of an HTTP date; false when it is no date (also the
    // instant 1970-01-01 00:00:00 itself).
    [[nodiscard]] static bool parseHttpDate(const std::string& text, std::int64_t& micros);

private:
    bool endsWithSuffix(const std::string& value, bool quoted) const;
    std::string applyToResponse();

    technology::ws::RequestContext& request_;
    std::string suffix_;
};

}  // namespace uem
