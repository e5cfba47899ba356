// The host-name resolver as the correlation engine sees it: the addresses
// known for a remote host's name, and a request to resolve it when none are
// known yet. Never blocks the caller. Implemented by the agent's resolvers and
// owned by the path agent; every operation may be called from any thread.
#pragma once

#include <cstdint>

#include "util/EncodedTextView.h"
#include "util/IpContainer.h"

namespace correlation {

class IHostnameResolving {
public:
    virtual ~IHostnameResolving() = default;

    // key: the caller's 64-bit hash of the lower-cased name and its CCSID.
    // The addresses known for the name; empty when nothing is known yet.
    virtual util::IpContainer::Ptr getIpContainer(std::uint64_t key, const util::EncodedTextView& name) = 0;
    // Starts resolving the name; true when a resolution was started or queued.
    [[nodiscard]] virtual bool resolve(std::uint64_t key, const util::EncodedTextView& name) = 0;
    // A usable result is present for the key.
    virtual bool isResolved(std::uint64_t key) = 0;
    // The name denotes this host; exact false also accepts the host name
    // followed by its domain.
    virtual bool isLocalHost(const util::EncodedTextView& name, bool exact) = 0;
    // The resolver accepts requests.
    virtual bool isActive() = 0;
    // The size figure of the correlation engine's statistics line.
    virtual std::uint32_t getCacheSize() = 0;
};

}  // namespace correlation
