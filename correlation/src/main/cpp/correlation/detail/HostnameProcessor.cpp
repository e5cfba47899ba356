/*
 * Gets the network endpoint of an attachment's host from the resolver, in two steps. Preprocessing
 * reads the host, splits off a port where the field may hold one, and asks the resolver's cache;
 * on a miss it queues a resolution and marks the attachment pending. Processing later repeats the
 * look-up for pending attachments only and queues nothing. Both steps build the host text and key
 * with the same helpers, so the second finds what was stored for the first.
 */
#include "correlation/detail/HostnameProcessor.h"

#include <cerrno>
#include <cstdlib>

#include "correlation/Correlation.h"
#include "correlation/IHostnameResolving.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/AttachmentLockHolder.h"
#include "util/AsciiCase.h"
#include "util/EncodedTextView.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/Log.h"

namespace correlation {

namespace {

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The port text as a decimal number the way stoi reads it (leading blanks and
// a sign, digits up to the first other character); -1 when it has no digit or
// is no valid port.
int32_t portOf(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared first, since strtol sets errno on overflow but leaves an older value alone on
    // success.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // So " 80" gives 80 and "8080x" gives 8080, while "x", "-5" and "65536" give -1.
    if (end == begin || errno == ERANGE || value < 0 || value > 65535) return -1;
    return static_cast<int32_t>(value);
}

bool logsResolution(Correlation& engine) {
    return engine.isDebug(CorrelationDebugLogFlags::HOST_RESOLUTION) &&
           engine.getLog()->isEnabled(util::Log::LOG_DEBUG);
}

// Lower-cases the text in place, so the resolver and the log lines see the same spelling as the
// key, and "Example.COM" shares its key with "example.com". The code page goes into the hash as
// well.
uint64_t hostKey(uint16_t ccsid, std::string& text) {
    text = util::asciiToLower(std::move(text));
    return util::hashBytes16(text.data(), text.size(), ccsid);
}

}  // namespace

int32_t HostnameProcessor::splitUri(std::string& text) {
    if (text.size() <= 1) return -1;
    size_t position = 0;
    if (isAsciiLetter(text[0])) {
        size_t i = 1;
        while (i < text.size() && isSchemeCharacter(text[i])) ++i;
        if (i < text.size() && text[i] == ':') position = i + 1;
    }
    if (text.size() - position <= 1) return -1;
    // In "localhost:80" the host passes for a scheme, but "80" follows instead of "//", so the
    // text stays whole and no port is reported.
    if (text.compare(position, 2, "//") != 0) return -1;
    position += 2;
    size_t authorityEnd = text.find_first_of("/?#", position);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    std::string rest = text.substr(position, authorityEnd - position);
    // The last '@' ends the user information, so an earlier one within it does no harm.
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    size_t searchFrom = 0;
    // Colons inside an IPv6 literal are no port separator. For "[::1]:443" the search starts at 5
    // and finds the port; for "[::1]" the last colon is at 2, before the start, so there is none.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close != std::string::npos) searchFrom = close + 1;
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon < searchFrom) {
        text = rest;
        return -1;
    }
    const std::string port = rest.substr(colon + 1);
    // The host is shortened even if the port proves invalid: "//host:abc" leaves "host" and
    // returns -1.
    rest.resize(colon);
    text = rest;
    return portOf(port);
}

bool HostnameProcessor::hostOf(Correlation& engine, Attachment& attachment, uint16_t& ccsid, std::string& text) {
    util::HashableString value;
    if (!attachment.getHostname(value) || !value.hasContent()) return false;
    if (!engine.getValueText(value, ccsid, text) || text.empty()) return false;
    if (attachment.hostnameContainsPort()) {
        const int32_t port = splitUri(text);
        // Without a port in the text, the attachment's port number is left as it is.
        if (port != -1) attachment.setPortNo(port);
        if (logsResolution(engine)) {
            engine.getLog()->logf(util::Log::LOG_DEBUG,
                                  "HostnameProcessor::processAttachment splitUri: Hostname(%s) PortNo(%d)",
                                  text.c_str(), port);
        }
    }
    return true;
}

void HostnameProcessor::preprocessAttachment(Correlation& engine, Attachment* attachment) {
    IHostnameResolving* resolver = engine.getHostnameResolver();
    if (!enabled_ || attachment == nullptr || resolver == nullptr) return;
    uint16_t ccsid = 0;
    std::string host;
    if (!hostOf(engine, *attachment, ccsid, host)) return;
    const uint64_t key = hostKey(ccsid, host);
    const util::EncodedTextView name(ccsid, host);
    util::IpContainer::Ptr endpoint = resolver->getIpContainer(key, name);
    if (endpoint) {
        attachment->setResolvedEndpoint(endpoint);
        if (logsResolution(engine)) {
            engine.getLog()->logf(util::Log::LOG_DEBUG,
                                  "HostnameProcessor::preprocessAttachment: IpNumbers for Attachment(%s) Host(%s): %s",
                                  attachment->getName(), host.c_str(), attachment->endpointToString().c_str());
        }
        // A cached endpoint need not mean a resolved attachment; if it is still unresolved,
        // processing looks again.
        attachment->setResolutionPending(!attachment->isResolved());
        return;
    }
    // The log check comes last in the condition, so the resolution is queued whether or not
    // logging is on.
    if (resolver->isActive() && resolver->resolve(key, name) && logsResolution(engine)) {
        engine.getLog()->logf(util::Log::LOG_DEBUG,
                              "HostnameProcessor::preprocessAttachment: Queued resolution Attachment(%s) Host(%s)",
                              attachment->getName(), host.c_str());
    }
    // Set even if nothing was queued, so that processing still looks the host up.
    attachment->setResolutionPending(true);
}

bool HostnameProcessor::processAttachment(Correlation& engine, Attachment* attachment) {
    if (!enabled_ || attachment == nullptr) return false;
    attachment->setChanged(true);
    IHostnameResolving* resolver = engine.getHostnameResolver();
    if (resolver == nullptr) return false;
    AttachmentLockHolder lock(attachment);
    // Read under the attachment's lock, which preprocessing also runs under. Nothing pending
    // counts as success.
    if (!attachment->isResolutionPending()) return true;
    uint16_t ccsid = 0;
    std::string host;
    if (!hostOf(engine, *attachment, ccsid, host)) return false;
    const uint64_t key = hostKey(ccsid, host);
    util::IpContainer::Ptr endpoint = resolver->getIpContainer(key, util::EncodedTextView(ccsid, host));
    if (endpoint) {
        attachment->setResolvedEndpoint(endpoint);
        if (logsResolution(engine)) {
            engine.getLog()->logf(util::Log::LOG_DEBUG,
                                  "HostnameProcessor::processAttachment: IpNumbers for Attachment(%s) Host(%s): %s",
                                  attachment->getName(), host.c_str(), attachment->endpointToString().c_str());
        }
        return true;
    }
    if (logsResolution(engine)) {
        engine.getLog()->logf(
            util::Log::LOG_DEBUG,
            "HostnameProcessor::processAttachment: Not resolved IpNumbers for Attachment(%s) Host(%s)",
            attachment->getName(), host.c_str());
    }
    return false;
}

}  // namespace correlation
