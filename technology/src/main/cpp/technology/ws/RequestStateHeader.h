// The request-state header of one request and the tag that ties a request
// without a trace link of its own to a caller: a mobile app's tag in the
// cookie "qvAdkTag", else the classic tagging header "X-corvaLine". The
// request state "X-corvaLine-RequestState" tells how deep the request already
// is in a path of this agent; at the depth limit no tag is read. Lives on the
// caller's stack for one look-up; the request's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace technology {
namespace ws {

class RequestContext;

class RequestStateHeader {
public:
    static constexpr int maxPathDepth = 20;
    // Tags longer than this are ignored.
    static constexpr std::size_t maxTagLength = 256;

    // Reads the request state of the request when it has one. Throws
    // boost::bad_lexical_cast when this agent's state carries a "pathDepth"
    // that is not a decimal int. The context is not owned.
    RequestStateHeader(std::uint32_t agentId, RequestContext* context);

    // Depth 0 unless the state names this agent and a depth.
    void parseRequestState(const std::string& value);
    bool isPathDepthExhausted() const { return pathDepth_ >= maxPathDepth; }
    // The tag text; empty when there is none, the depth limit is reached or
    // the tag is not a plain printable text of at most maxTagLength bytes. A
    // mobile tag's cookie is taken out of the request.
    std::string readIncomingTag();

    const std::string& getAgentIdText() const { return agentIdText_; }
    int getPathDepth() const { return pathDepth_; }
    const std::string& getTaggingHeaderName() const { return taggingHeaderName_; }

private:
    std::string checkedTag(const std::string& tag, const char* source);

    std::string agentIdText_;
    int pathDepth_ = 0;
    RequestContext* requestContext_;
    std::string taggingHeaderName_;
};

// The server id a mobile tag carries: the decimal number right after its
// leading "MT", up to the first ';' or '_'; 0 for a tag without one.
std::int32_t getServerIdFromMobileTag(const std::string& tag);

}  // namespace ws
}  // namespace technology
