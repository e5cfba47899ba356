/*
 * Finds out whether an EC2-style metadata service answers and which cloud runs it. detectEc2 reads
 * the metadata and gives up without an instance id; otherwise it classifies in one of two ways. By
 * hints, it compares host name, zone, firmware texts and the boot log, and settles on OpenStack
 * when nothing matches. By verification, it asks for the OpenStack path, tests the host name for
 * Oracle, and last checks the signature of the instance-identity document against a given
 * certificate, which may leave the cloud unknown.
 */
#include "virtualization/cloud/ec2/Ec2Detection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "util/BaseException.h"
#include "util/DebugLog.h"
#include "util/StringPredicates.h"
#include "util/platform.h"
#include "virtualization/MetadataText.h"
#include "virtualization/RestAPIHttpRequest.h"

namespace virtualization {
namespace cloud {
namespace ec2 {

// The DSA certificate of EC2's instance-identity signatures for its standard
// regions, as EC2's documentation publishes it.
const char* const EC2_IDENTITY_CERTIFICATE =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIC7TCCAq0CCQCWukjZ5V4aZzAJBgcqhkjOOAQDMFwxCzAJBgNVBAYTAlVTMRkw\n"
    "FwYDVQQIExBXYXNoaW5ndG9uIFN0YXRlMRAwDgYDVQQHEwdTZWF0dGxlMSAwHgYD\n"
    "VQQKExdBbWF6b24gV2ViIFNlcnZpY2VzIExMQzAeFw0xMjAxMDUxMjU2MTJaFw0z\n"
    "ODAxMDUxMjU2MTJaMFwxCzAJBgNVBAYTAlVTMRkwFwYDVQQIExBXYXNoaW5ndG9u\n"
    "IFN0YXRlMRAwDgYDVQQHEwdTZWF0dGxlMSAwHgYDVQQKExdBbWF6b24gV2ViIFNl\n"
    "cnZpY2VzIExMQzCCAbcwggEsBgcqhkjOOAQBMIIBHwKBgQCjkvcS2bb1VQ4yt/5e\n"
    "ih5OO6kK/n1Lzllr7D8ZwtQP8fOEpp5E2ng+D6Ud1Z1gYipr58Kj3nssSNpI6bX3\n"
    "VyIQzK7wLclnd/YozqNNmgIyZecN7EglK9ITHJLP+x8FtUpt3QbyYXJdmVMegN6P\n"
    "hviYt5JH/nYl4hh3Pa1HJdskgQIVALVJ3ER11+Ko4tP6nwvHwh6+ERYRAoGBAI1j\n"
    "k+tkqMVHuAFcvAGKocTgsjJem6/5qomzJuKDmbJNu9Qxw3rAotXau8Qe+MBcJl/U\n"
    "hhy1KHVpCGl9fueQ2s6IL0CaO/buycU1CiYQk40KNHCcHfNiZbdlx1E9rpUp7bnF\n"
    "lRa2v1ntMX3caRVDdbtPEWmdxSCYsYFDk4mZrOLBA4GEAAKBgEbmeve5f8LIE/Gf\n"
    "MNmP9CM5eovQOGx5ho8WqD+aTebs+k2tn92BBPqeZqpWRa5P/+jrdKml1qx4llHW\n"
    "MXrs3IgIb6+hUIB+S8dz8/mmO0bpr76RoZVCXYab2CZedFut7qc3WUH9+EUAH5mw\n"
    "vSeDCOUMYQR7R9LINYwouHIziqQYMAkGByqGSM44BAMDLwAwLAIUWXBlk40xTwSw\n"
    "7HX32MxXYruse9ACFBNGmdX2ZBrVNGrN9N2f6ROk0k9K\n"
    "-----END CERTIFICATE-----";

namespace {

// Availability zones that count as an EC2 hint; sorted bytewise for bisection.
constexpr const char* EC2_ZONES[] = {
    "ap-northeast-1a", "ap-northeast-1b", "ap-northeast-1c", "ap-northeast-2a", "ap-northeast-2c", "ap-south-1a",
    "ap-south-1b",     "ap-southeast-1a", "ap-southeast-1b", "ap-southeast-2a", "ap-southeast-2b", "ap-southeast-2c",
    "ca-central-1a",   "ca-central-1b",   "cn-north-1a",     "cn-north-1b",     "cn-northwest-1a", "cn-northwest-1b",
    "eu-central-1a",   "eu-central-1b",   "eu-central-1c",   "eu-west-1a",      "eu-west-1b",      "eu-west-1c",
    "eu-west-2a",      "eu-west-2b",      "eu-west-2c",      "eu-west-3a",      "eu-west-3b",      "eu-west-3c",
    "sa-east-1a",      "sa-east-1b",      "sa-east-1c",      "us-east-1a",      "us-east-1b",      "us-east-1c",
    "us-east-1d",      "us-east-1e",      "us-east-1f",      "us-east-2a",      "us-east-2b",      "us-east-2c",
    "us-gov-west-1a",  "us-gov-west-1b",  "us-gov-west-1c",  "us-west-1a",      "us-west-1b",      "us-west-1c",
    "us-west-2a",      "us-west-2b",      "us-west-2c"};

// Must order as strcmp does in isEc2Zone, but at compile time. A text that is a prefix of the
// other comes first, since its NUL is the smaller byte.
constexpr bool lessThan(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

// Strictly less is required of each neighbouring pair, so a duplicate zone fails as well as a
// misplaced one.
constexpr bool zonesSorted() {
    for (std::size_t i = 1; i < std::size(EC2_ZONES); ++i) {
        if (!lessThan(EC2_ZONES[i - 1], EC2_ZONES[i])) return false;
    }
    return true;
}
// A zone added to the table must go to its sorted place, and the count here must be raised with
// it, or the build stops.
static_assert(std::size(EC2_ZONES) == 51 && zonesSorted(), "the zone table is searched by bisection");

// Expects lower case: "us-east-1a" is found, "US-EAST-1A" is not, so the caller converts first.
bool isEc2Zone(const std::string& zone) {
    return std::binary_search(std::begin(EC2_ZONES), std::end(EC2_ZONES), zone.c_str(),
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// Taken by value, so the caller's text stays as it is. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using util::endsWith;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

// The tests run from the host name to the boot log, and the first match decides.
// CLOUD_TYPE_UNKNOWN is never returned, so with hints an instance id alone makes a detection.
int32_t classifyByHints(const Ec2Metadata& metadata, const Ec2Sources& sources, const util::DebugLog* debugLog) {
    const std::string localHostname = lowerCase(metadata.localHostname);
    if (endsWith(localHostname, EC2_INTERNAL_DOMAIN)) return CLOUD_TYPE_EC2;
    if (endsWith(localHostname, ORACLE_CLOUD_INTERNAL_DOMAIN)) return CLOUD_TYPE_ORACLE;
    if (isEc2Zone(lowerCase(metadata.availabilityZone))) return CLOUD_TYPE_EC2;
    if (contains(lowerCase(util::platform::getBiosVersion(sources.root)), "amazon")) return CLOUD_TYPE_EC2;
    if (contains(lowerCase(util::platform::getProductVersion(sources.root)), "amazon")) return CLOUD_TYPE_EC2;
    if (contains(lowerCase(util::platform::getSystemVendor(sources.root)), "openstack") ||
        contains(lowerCase(util::platform::getProductName(sources.root)), "openstack")) {
        return CLOUD_TYPE_OPENSTACK;
    }
    const int32_t dmesg = getDmesgHint(sources.root);
    if (dmesg != 0) return dmesg;
    if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "EC2 detection: dmesg yielded nothing");
    // An EC2-style service without any Amazon hint.
    return CLOUD_TYPE_OPENSTACK;
}

// A status other than 200 means no. A caught exception also means no, so classifyByVerification
// goes on to its next test instead of failing.
bool isOpenStack(RestAPI& api, const std::string& baseUrl, const util::DebugLog* debugLog) {
    try {
        const bool found = api.execute("", baseUrl + "/openstack").statusCode == 200;
        if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isOpenStack: %d", found ? 1 : 0);
        return found;
    } catch (const util::BaseException& e) {
        if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isOpenStack: %s", e.getMessage().c_str());
        return false;
    }
}

bool isEc2(RestAPI& api, const Ec2Sources& sources, const util::DebugLog* debugLog) {
    try {
        // The signature comes first: without it the document is not needed, and the second request
        // is spared.
        const RestResult signature = api.execute("", sources.baseUrl + "/latest/dynamic/instance-identity/pkcs7");
        if (signature.statusCode != 200) return false;
        const RestResult document = api.execute("", sources.baseUrl + "/latest/dynamic/instance-identity/document");
        if (document.statusCode != 200) return false;
        return verifyIdentityDocument(signature.body, document.body, sources.certificate, debugLog);
    } catch (const util::BaseException& e) {
        if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isEc2: %s", e.getMessage().c_str());
        return false;
    }
}

// An OpenStack answer ends the classification before the other tests, the Oracle test needs no
// request, and only the last step checks a signature. CLOUD_TYPE_UNKNOWN is possible here, unlike
// in classifyByHints.
int32_t classifyByVerification(const Ec2Metadata& metadata, const Ec2Sources& sources, const util::DebugLog* debugLog) {
    RestAPIHttpRequest api(debugLog);
    if (isOpenStack(api, sources.baseUrl, debugLog)) return CLOUD_TYPE_OPENSTACK;
    const bool oracle = endsWith(metadata.hostname, ORACLE_CLOUD_INTERNAL_DOMAIN);
    if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isOracleCloud: %d", oracle ? 1 : 0);
    if (oracle) return CLOUD_TYPE_ORACLE;
    return isEc2(api, sources, debugLog) ? CLOUD_TYPE_EC2 : CLOUD_TYPE_UNKNOWN;
}

// OpenSSL objects with their release functions.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509StackFree {
    // Frees the certificates in the stack as well as the stack itself, which is why the signer is
    // released once it has been pushed.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct X509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// A read-only memory BIO over a text up to its first NUL byte (the text must
// outlive it).
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& text) {
    // The length is passed as an int; verifyIdentityDocument limits the body and the document to
    // MAX_METADATA_BODY_SIZE, 1 MiB, before it calls this.
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.c_str(), static_cast<int>(std::strlen(text.c_str()))));
}

}  // namespace

// Builds a PEM text from the signature, parses it and the certificate, and lets OpenSSL check the
// detached signature over document. A failure at any step, from parsing to verifying, gives false.
bool verifyIdentityDocument(const std::string& pkcs7Body, const std::string& document, const std::string& certificate,
                            const util::DebugLog* debugLog) {
    if (pkcs7Body.size() > MAX_METADATA_BODY_SIZE || document.size() > MAX_METADATA_BODY_SIZE) return false;
    // PEM reading needs the BEGIN and END lines, which are added here, so pkcs7Body must hold only
    // the base64 text.
    const std::string pem = "-----BEGIN PKCS7-----\n" + pkcs7Body + "\n-----END PKCS7-----";
    // Declared outside the block so that the OpenSSL objects inside are freed before the error
    // queue is cleared at the end.
    bool verified = false;
    {
        const auto pemBio = memoryBio(pem);
        const auto certificateBio = memoryBio(certificate);
        const auto documentBio = memoryBio(document);
        if (!pemBio || !certificateBio || !documentBio) {
            // This return skips the clearing at the end, so it clears the queue itself.
            ERR_clear_error();
            return false;
        }
        std::unique_ptr<PKCS7, Pkcs7Free> p7(PEM_read_bio_PKCS7(pemBio.get(), nullptr, nullptr, nullptr));
        std::unique_ptr<X509, X509Free> signer(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
        if (!signer) {
            if (debugOn(debugLog)) {
                debugLog->logf(util::Log::LOG_DEBUG, "isEc2: Error reading AWS public certificate");
            }
        } else if (!p7) {
            if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isEc2: Error reading PKCS7 signature");
        } else {
            std::unique_ptr<STACK_OF(X509), X509StackFree> signers(sk_X509_new_null());
            // Stays empty: PKCS7_NOVERIFY turns off the chain check of the signer, so no root
            // certificate has to be in it.
            std::unique_ptr<X509_STORE, X509StoreFree> store(X509_STORE_new());
            // sk_X509_push returns the new number of entries, or 0 on failure; in that case signer
            // still owns the certificate and frees it.
            if (signers && store && sk_X509_push(signers.get(), signer.get()) > 0) {
                signer.release();  // the stack owns it now
                // Only the given certificate may be the signer: a certificate
                // carried inside the signature proves nothing.
                const int result = PKCS7_verify(p7.get(), signers.get(), store.get(), documentBio.get(), nullptr,
                                                PKCS7_NOVERIFY | PKCS7_DETACHED | PKCS7_NOINTERN);
                if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "isEc2: PKCS7_verify = %d", result);
                verified = result > 0;
            }
        }
    }
    // Leave nothing on this thread's error queue for the host's own OpenSSL use.
    ERR_clear_error();
    return verified;
}

// A line such as "[    0.000000] DMI: Xen HVM domU, BIOS 4.2.amazon" loses its time stamp, is
// split at the first colon into "DMI" and the rest, and yields CLOUD_TYPE_EC2. Lines that do not
// fit are passed over, and the first that names a cloud decides.
int32_t getDmesgHintOfText(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Moved on before the tests, because each continue below goes straight to the next line.
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            const std::size_t stamp = line.find("] ", 1);
            if (stamp == std::string::npos) continue;
            line.erase(0, stamp + 1);
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto trim = [](const std::string& s) {
            const char* blanks = " \t\r\n\f\v";
            const std::size_t first = s.find_first_not_of(blanks);
            if (first == std::string::npos) return std::string();
            return s.substr(first, s.find_last_not_of(blanks) - first + 1);
        };
        if (trim(line.substr(0, colon)) != "DMI") continue;
        const std::string value = trim(line.substr(colon + 1));
        if (!contains(value, "BIOS")) continue;
        // Case counts here, unlike in classifyByHints: "amazon" and "OpenStack" must be spelled
        // exactly so.
        if (contains(value, "amazon")) return CLOUD_TYPE_EC2;
        if (contains(value, "OpenStack")) return CLOUD_TYPE_OPENSTACK;
    }
    return CLOUD_TYPE_UNKNOWN;
}

int32_t getDmesgHint(const std::string& root) {
    std::ifstream in(root + "/var/log/dmesg", std::ios::binary);
    if (!in) return CLOUD_TYPE_UNKNOWN;
    std::string text;
    char buffer[64 * 1024];
    while (text.size() < MAX_DMESG_SIZE) {
        // Asks for no more than is left up to the cap, so text never exceeds MAX_DMESG_SIZE.
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, MAX_DMESG_SIZE - text.size())));
        // A short last block sets the stream's fail state, yet its bytes count; the read after it
        // gets none and ends the loop.
        if (in.gcount() <= 0) break;
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return getDmesgHintOfText(text);
}

CLOUD_DATA detectEc2(const util::DebugLog* debugLog, bool hintBased, const Ec2Sources& sources) {
    CLOUD_DATA result;
    Ec2Metadata metadata = readEc2Metadata(debugLog, sources.baseUrl);
    // Without an instance id the result stays empty and no classification request is made.
    if (metadata.instanceId.empty()) return result;
    if (debugOn(debugLog)) {
        debugLog->logf(util::Log::LOG_DEBUG, "EC2 detection: meta-data: %s", metadata.toString().c_str());
    }
    result.ec2 = metadata;
    // Verification may leave type 0 while ec2 is already filled; runDetections goes by cloudType
    // alone and passes over such a result.
    result.cloudType = hintBased ? classifyByHints(*result.ec2, sources, debugLog)
                                 : classifyByVerification(*result.ec2, sources, debugLog);
    return result;
}

}  // namespace ec2
}  // namespace cloud
}  // namespace virtualization
