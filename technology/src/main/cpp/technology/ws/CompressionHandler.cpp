/*
 * Works out from the response's own coding and a preset compression type whether the body comes in
 * and goes out compressed, then makes the headers match. The setters and updateFrom supply the
 * preset inputs, so they have to run before initialize, which turns them into the input, output
 * and gzip/deflate flags. adaptResponseHeaders only compares the input and output flags, and
 * touches headers when they differ. Header names and codings are matched without regard to case,
 * while the text written back keeps its original spelling.
 */
#include "technology/ws/CompressionHandler.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "technology/ws/RequestContext.h"

namespace technology {
namespace ws {

namespace {

const char contentEncodingHeader[] = "Content-Encoding";
const char varyHeader[] = "Vary";
const char acceptEncoding[] = "Accept-Encoding";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a byte above 127 can be.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// The context is dereferenced here to reach its debug log, so it must not be null.
CompressionHandler::CompressionHandler(RequestContext* context, filter::GzipTroubleshooter* troubleshooter)
    : log_(&context->getDebugLog()), requestContext_(context), gzipTroubleshooter_(troubleshooter) {}

// Merges rather than copies: a flag is only ever switched on, and an empty type does not overwrite
// one already set here. Since initialize reads these three values, a merge after it leaves the
// decision as it was.
void CompressionHandler::updateFrom(const CompressionHandler& other) {
    if (other.acceptEncodingRemoved_) acceptEncodingRemoved_ = true;
    if (!other.compressType_.empty()) compressType_ = other.compressType_;
    if (other.inputCompressedWithoutHeader_) inputCompressedWithoutHeader_ = true;
}

void CompressionHandler::initialize(bool compressInjectedResponse) {
    compressInjectedResponse_ = compressInjectedResponse;
    initialized_ = true;
    contentEncoding_.clear();
    requestContext_->getResponseHeader(contentEncodingHeader, contentEncoding_);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                      "%s initialize compression handler: Accept-Encoding header%s, shouldCompressWithThisType: %s; "
                      "Content-Encoding header:'%s', compressInjectedResponse:%s",
                      requestContext_->toString().c_str(), acceptEncodingRemoved_ ? " removed" : "",
                      compressType_.c_str(), contentEncoding_.c_str(), compressInjectedResponse ? "true" : "false");

    // "identity" names no coding at all.
    if (strcasecmp(contentEncoding_.c_str(), "identity") == 0) contentEncoding_.clear();
    // A coding named by the response itself wins over the preset type. With "gzip" and
    // compressInjectedResponse false, input is compressed and output is not, so the header is
    // later removed.
    if (!contentEncoding_.empty()) {
        compressType_.clear();
        compressedInput_ = true;
        compressedOutput_ = compressInjectedResponse;
    } else {
        // Without a response coding the preset type stands in. With "gzip" preset, a plain body
        // and compressInjectedResponse true, only the output is compressed, so the header is later
        // added.
        contentEncoding_ = compressType_;
        if (contentEncoding_.empty()) return;
        compressedOutput_ = compressInjectedResponse;
        compressedInput_ = inputCompressedWithoutHeader_;
        if (!compressedInput_ && !compressedOutput_) {
            useGzip_ = false;
            useDeflate_ = false;
            return;
        }
    }
    const std::string encoding = lowerCased(contentEncoding_);
    // A substring test, so "x-gzip" selects gzip as well.
    useGzip_ = encoding.find("gzip") != std::string::npos;
    useDeflate_ = encoding.find("deflate") != std::string::npos;
    if (!useGzip_ && !useDeflate_) {
        if (compressedInput_) {
            // A body we cannot inflate leaves exactly as it came: removing
            // its Content-Encoding would hand the browser a corrupt page.
            unsupportedEncoding_ = true;
            // Input and output now both count as compressed, which makes adaptResponseHeaders
            // leave the headers alone.
            compressedOutput_ = true;
            KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                              "%s Content-Encoding '%s' is neither gzip nor deflate; the response is not injected",
                              requestContext_->toString().c_str(), contentEncoding_.c_str());
        }
        return;
    }
    // The body leaves plain here, so no type is kept; otherwise the type becomes the coding the
    // body leaves with, in its original spelling.
    if (compressedInput_ && !compressedOutput_) {
        compressType_.clear();
    } else {
        compressType_ = contentEncoding_;
    }
}

void CompressionHandler::adaptResponseHeaders() {
    if (compressedInput_ && !compressedOutput_) {
        removeContentEncoding();
    } else if (!compressedInput_ && compressedOutput_) {
        addContentEncoding();
    }
}

void CompressionHandler::removeContentEncoding() {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s discarding Content-Encoding header",
                      requestContext_->toString().c_str());
    requestContext_->removeResponseHeader(contentEncodingHeader);
    std::string vary;
    if (!requestContext_->getResponseHeader(varyHeader, vary)) return;
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                      "%s adapting Vary response header '%s' to remove Accept-Encoding (if any)",
                      requestContext_->toString().c_str(), vary.c_str());
    std::string adapted;
    bool first = true;
    size_t begin = 0;
    // Splits at commas and keeps each piece that is not Accept-Encoding as a whole.
    // "Accept-Encoding, Cookie" becomes "Cookie": first stays true until a piece is kept, so no
    // separator leads the result.
    while (true) {
        const size_t comma = vary.find(',', begin);
        const std::string piece =
            trimmed(vary.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (strcasecmp(piece.c_str(), acceptEncoding) != 0) {
            if (!first) adapted += ", ";
            adapted += piece;
            first = false;
        }
        if (comma == std::string::npos) break;
        // After a trailing comma begin equals the size, which substr accepts and answers with an
        // empty piece.
        begin = comma + 1;
    }
    requestContext_->setResponseHeader(varyHeader, adapted);
}

void CompressionHandler::addContentEncoding() {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s setting Content-Encoding to '%s'",
                      requestContext_->toString().c_str(), contentEncoding_.c_str());
    requestContext_->setResponseHeader(contentEncodingHeader, contentEncoding_);
    std::string vary;
    if (!requestContext_->getResponseHeader(varyHeader, vary)) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s setting Vary response header to '%s'",
                          requestContext_->toString().c_str(), acceptEncoding);
        requestContext_->setResponseHeader(varyHeader, acceptEncoding);
        return;
    }
    // A Vary that already lists Accept-Encoding, or holds "*", which covers every request header,
    // needs no addition.
    if (lowerCased(vary).find("accept-encoding") != std::string::npos || vary.find('*') != std::string::npos) return;
    vary += std::string(", ") + acceptEncoding;
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "%s changing Vary response header to '%s'",
                      requestContext_->toString().c_str(), vary.c_str());
    requestContext_->setResponseHeader(varyHeader, vary);
}

}  // namespace ws
}  // namespace technology
