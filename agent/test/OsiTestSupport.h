// What the OS information tests share: the MD5 fold of a text as python3's
// hashlib computes it, an independent reading of the id rule.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/ChildProcess.h"

namespace agenttest {

// The first and last 8 MD5 bytes, big-endian, XORed. Requires: no single
// quote in the text.
inline std::uint64_t md5Fold(const std::string& text) {
    const testsupport::ChildResult result = testsupport::runShell(
        "python3 -c 'import hashlib,sys; d=hashlib.md5(sys.argv[1].encode()).digest(); "
        "print(int.from_bytes(d[:8],\"big\") ^ int.from_bytes(d[8:],\"big\"))' '" +
        text + "'");
    return result.exitCode == 0 ? std::stoull(result.output) : 0;
}

}  // namespace agenttest
