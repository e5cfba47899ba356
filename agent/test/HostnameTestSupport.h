// What the host-name resolver tests share: name references of test texts and
// the text forms of a container's addresses. Plain functions; any thread.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/EncodedTextView.h"
#include "util/IpContainer.h"

namespace agenttest {

// Requires: text outlives the view.
inline util::EncodedTextView nameOf(const std::string& text, std::uint16_t ccsid = 1209) {
    return util::EncodedTextView(ccsid, text);
}

// The addresses in their order, as inet_ntop writes them; none for no container.
inline std::vector<std::string> addressTexts(const util::IpContainer::Ptr& container) {
    std::vector<std::string> texts;
    if (!container) return texts;
    for (const util::IpContainer::Address& address : container->getAddresses()) {
        char buffer[INET6_ADDRSTRLEN] = {};
        inet_ntop(address.getType() == util::IpContainer::Address::IPv6 ? AF_INET6 : AF_INET, address.getBytes(),
                  buffer, sizeof(buffer));
        texts.push_back(buffer);
    }
    return texts;
}

}  // namespace agenttest
