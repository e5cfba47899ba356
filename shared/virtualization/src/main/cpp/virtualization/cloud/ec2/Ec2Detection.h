// Tells EC2, OpenStack and Oracle Cloud apart on a machine with an EC2-style
// instance-metadata service: by network checks (the OpenStack path, the Oracle
// host-name domain, the signed identity document) or by local hints. Free
// functions; each call owns its objects, so any thread may call them.
#pragma once

#include <string>

#include "virtualization/cloud/CloudData.h"

namespace util {
class DebugLog;
}

namespace virtualization {
namespace cloud {
namespace ec2 {

// The certificate EC2 publishes for checking the PKCS#7 signature of the
// instance-identity document (public data, DSA key, self-signed).
extern const char* const EC2_IDENTITY_CERTIFICATE;

// The internal DNS domains of EC2's first region and of Oracle Cloud.
constexpr const char* EC2_INTERNAL_DOMAIN = ".ec2.internal";
constexpr const char* ORACLE_CLOUD_INTERNAL_DOMAIN = ".oraclevcn.com";

// Where the detection reads; only tests change the defaults.
struct Ec2Sources {
    std::string baseUrl = EC2_METADATA_BASE_URL;
    std::string certificate = EC2_IDENTITY_CERTIFICATE;
    // The directory below which /sys and /var/log are read (empty: live).
    std::string root;
};

// 1 EC2, 3 OpenStack, 4 Oracle Cloud, or 0 with the metadata that was read;
// an empty result without a metadata service. Never throws for a failing
// service. hintBased selects the local hints instead of the network checks.
CLOUD_DATA detectEc2(const util::DebugLog* debugLog, bool hintBased, const Ec2Sources& sources = Ec2Sources());

// 1 (EC2) or 3 (OpenStack) from the DMI line of the kernel boot log
// "<root>/var/log/dmesg", else 0.
int32_t getDmesgHint(const std::string& root = std::string());

// The same over a text (the first MAX_DMESG_SIZE bytes of the file).
int32_t getDmesgHintOfText(const std::string& text);
constexpr std::size_t MAX_DMESG_SIZE = 4 * 1024 * 1024;

// True when the PKCS#7 signature (its PEM body, without the encapsulation
// lines) signs the document with the key of certificate (PEM). Only that
// certificate is accepted as signer; it is not checked against any chain.
[[nodiscard]] bool verifyIdentityDocument(const std::string& pkcs7Body, const std::string& document,
                                          const std::string& certificate, const util::DebugLog* debugLog);

}  // namespace ec2
}  // namespace cloud
}  // namespace virtualization
