// The compression decision of one response: whether the body arrives
// compressed, whether it must leave compressed, in gzip or deflate, and the
// matching "Content-Encoding" and "Vary" headers. Owned by the request
// context's adapter; used by the request's thread only.
#pragma once

#include <string>

namespace technology {
namespace ws {

class ConditionalLog;
class RequestContext;

namespace filter {
class GzipTroubleshooter;
}

class CompressionHandler {
public:
    // Neither argument is owned; the context must outlive the handler.
    CompressionHandler(RequestContext* context, filter::GzipTroubleshooter* troubleshooter);

    // Decides the flags from the response's "Content-Encoding" and what
    // updateFrom took over. Requires: the response headers are known.
    void initialize(bool compressInjectedResponse);
    // Adapts "Content-Encoding" and "Vary" to the decision. Requires:
    // initialize ran and the response headers can still change.
    void adaptResponseHeaders();
    void markInjected() { injected_ = true; }
    // Takes over another handler's inputs (a parent request's).
    void updateFrom(const CompressionHandler& other);

    // False when the body arrives in an encoding the agent cannot read
    // ('br', 'zstd'): it then passes unchanged, headers included.
    bool isInjectable() const { return !unsupportedEncoding_; }

    bool isInitialized() const { return initialized_; }
    bool isInjected() const { return injected_; }
    const std::string& getCompressType() const { return compressType_; }
    void setCompressType(const std::string& type) { compressType_ = type; }
    bool isAcceptEncodingRemoved() const { return acceptEncodingRemoved_; }
    void setAcceptEncodingRemoved(bool removed) { acceptEncodingRemoved_ = removed; }
    bool isInputCompressedWithoutHeader() const { return inputCompressedWithoutHeader_; }
    void setInputCompressedWithoutHeader(bool compressed) { inputCompressedWithoutHeader_ = compressed; }
    const std::string& getContentEncoding() const { return contentEncoding_; }
    bool isCompressedInput() const { return compressedInput_; }
    bool isCompressedOutput() const { return compressedOutput_; }
    bool getCompressInjectedResponse() const { return compressInjectedResponse_; }
    bool useGzip() const { return useGzip_; }
    bool useDeflate() const { return useDeflate_; }
    filter::GzipTroubleshooter* getGzipTroubleshooter() const { return gzipTroubleshooter_; }

private:
    void removeContentEncoding();
    void addContentEncoding();

    ConditionalLog* log_;
    RequestContext* requestContext_;
    bool initialized_ = false;
    bool injected_ = false;
    std::string compressType_;
    bool acceptEncodingRemoved_ = false;
    bool inputCompressedWithoutHeader_ = false;
    std::string contentEncoding_;
    bool compressedInput_ = false;
    bool compressedOutput_ = false;
    bool compressInjectedResponse_ = true;
    bool useGzip_ = false;
    bool useDeflate_ = false;
    bool unsupportedEncoding_ = false;
    filter::GzipTroubleshooter* gzipTroubleshooter_;
};

}  // namespace ws
}  // namespace technology
