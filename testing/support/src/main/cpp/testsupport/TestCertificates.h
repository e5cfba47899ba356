// Test certificates made by openssl in a scratch directory: a test CA
// ("ca.pem"), a server certificate for 127.0.0.1 signed by it ("server.pem",
// "server.key"), a second, unrelated CA ("other.pem") and a self-signed
// certificate for 127.0.0.1 that no CA vouches for ("rogue.pem",
// "rogue.key"). Owned by the test; removed with it.
#pragma once

#include <string>

#include "testsupport/ScratchDirectory.h"

namespace testsupport {

class TestCertificates {
public:
    // Throws std::runtime_error with openssl's output when it fails.
    TestCertificates();
    std::string path(const char* name) const { return directory_.at(name); }

private:
    ScratchDirectory directory_;
};

}  // namespace testsupport
