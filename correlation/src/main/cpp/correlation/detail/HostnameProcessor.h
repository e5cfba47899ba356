// Ties the host names of outgoing-call attachments to the host-name resolver:
// looks the host up in the resolver's cache as soon as a sensor sets it,
// queues a resolution when nothing is known, and looks again when the
// sub-path holding the attachment is processed. One per engine; preprocessing
// runs on the application thread setting the field, processing on the
// sub-path sender thread. Keeps no state beyond whether it is enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace correlation {

class Attachment;
class Correlation;

class HostnameProcessor {
public:
    HostnameProcessor() : enabled_(false) {}
    virtual ~HostnameProcessor() = default;

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // The engine switches processing on when it is given a resolver, which
    // may happen while tracing threads read the flag.
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

    // Right after a sensor has set the attachment's host-name field.
    // Requires: the caller holds the attachment's lock.
    void preprocessAttachment(Correlation& engine, Attachment* attachment);
    // The sub-path processing's look-up; takes the attachment's lock itself.
    // true when no further resolution work is due or a cache hit was stored.
    // Requires: the caller holds the node's lock.
    bool processAttachment(Correlation& engine, Attachment* attachment);

    // Splits a URI's authority into host and port: the text becomes the host
    // (without user information, brackets kept) and the port is returned, -1
    // when there is none. A text without "//" after an optional scheme stays
    // as it is. A port that is no number or out of the port range is no port.
    static int32_t splitUri(std::string& text);

private:
    // The attachment's host as a private copy, port split off and logged;
    // false when there is no host.
    bool hostOf(Correlation& engine, Attachment& attachment, uint16_t& ccsid, std::string& text);

    std::atomic<bool> enabled_;
};

}  // namespace correlation
