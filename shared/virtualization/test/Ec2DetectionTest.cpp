/*
 * Runs detectEc2 against a local fake metadata server, where a scenario has its own path below
 * /ec2/, and checks the numeric cloud type, the returned record and the debug lines. The inputs
 * travel in an Ec2Sources value: server address, certificate to verify with, and a root directory
 * used in place of the real one. A false second argument exercises the network rules in their
 * order: OpenStack path, Oracle host name, identity signature. True exercises the hints from host
 * names, zone, DMI files and boot log. Items have to be set before the call that reads them; the
 * openssl keys are made once and shared.
 */
#include <gtest/gtest.h>

#include <string>

#include "DetectionTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "virtualization/cloud/ec2/Ec2Detection.h"

using namespace virtualization::cloud;
using virtualization::cloud::ec2::detectEc2;
using virtualization::cloud::ec2::Ec2Sources;

namespace {

// A nonzero exit becomes an exception with the command and its output, so a failed openssl step
// ends the test there instead of showing up later as a signature that does not verify.
std::string run(const std::string& command) {
    const testsupport::ChildResult result = testsupport::runShell(command + " 2>&1");
    if (result.exitCode != 0) throw std::runtime_error(command + ": " + result.output);
    return result.output;
}

// Keys, certificates and signatures made by the openssl program: the provider's
// and a stranger's DSA key, each with a self-signed certificate.
struct Signing {
    testsupport::ScratchDirectory directory{"kestrova-ec2-signing"};
    std::string providerCertificate;

    // Both keys come from one parameter set, so the slow generation of DSA parameters runs once
    // and the keys still differ. The -subj option keeps openssl req from prompting for a name, and
    // -x509 makes it write a self-signed certificate instead of a request.
    Signing() {
        const std::string d = directory.path();
        run("cd " + d + " && openssl dsaparam -out params.pem 1024 && openssl gendsa -out provider.key params.pem" +
            " && openssl gendsa -out stranger.key params.pem");
        for (const char* name : {"provider", "stranger"}) {
            run("cd " + d + " && openssl req -x509 -new -key " + name + ".key -subj /CN=" + name + " -days 2 -out " +
                name + ".pem");
        }
        providerCertificate = testsupport::readFile(directory.at("provider.pem"));
    }

    // The PKCS#7 body as the service serves it: the PEM text without its
    // encapsulation lines.
    std::string sign(const std::string& document, const std::string& signer) const {
        // The -binary option stops openssl from turning line feeds into CR LF, so the signature
        // covers exactly the bytes served later. The signature is detached: a verifier has to
        // supply the document itself. The signer's certificate is embedded, which the stranger
        // case depends on. A further call overwrites both files.
        directory.write("document", document);
        run("cd " + directory.path() + " && openssl smime -sign -md sha1 -binary -in document -signer " + signer +
            ".pem -inkey " + signer + ".key -outform PEM -out signature.pem");
        std::string pem = testsupport::readFile(directory.at("signature.pem"));
        // Starting after the first line feed drops the BEGIN line; searching from the back for the
        // END line together with the line feed before it drops that one. Line feeds inside the
        // base64 body stay, with none at its end.
        const std::size_t begin = pem.find('\n') + 1;
        const std::size_t end = pem.rfind("\n-----END");
        return pem.substr(begin, end - begin);
    }
};

// Built at the first call and kept until the process ends. If the constructor throws, the static
// stays uninitialised and the next call tries again.
const Signing& signing() {
    static Signing instance;
    return instance;
}

const std::string DOCUMENT =
    "{\n  \"instanceId\" : \"i-0abc\",\n  \"region\" : \"eu-west-1\",\n  \"accountId\" : \"123456789012\"\n}";

// The default root does not exist, so DMI files and the boot log of the machine running the tests
// cannot influence a result.
Ec2Sources sourcesOf(const std::string& mode, const std::string& root = "/nonexistent") {
    Ec2Sources sources;
    sources.baseUrl = metadataServer().url("/ec2/" + mode);
    sources.certificate = signing().providerCertificate;
    sources.root = root;
    return sources;
}

void serveIdentity(const std::string& mode, const std::string& signature, const std::string& document) {
    setItem("/ec2/" + mode + "/latest/dynamic/instance-identity/pkcs7", signature);
    setItem("/ec2/" + mode + "/latest/dynamic/instance-identity/document", document);
}

}  // namespace

TEST(Ec2DetectionTest, IdentitySignatureDecidesEc2) {
    const std::string good = signing().sign(DOCUMENT, "provider");
    std::string altered = DOCUMENT;
    // Index 20 is the first character of i-0abc: the document stays well-formed JSON, but its
    // bytes no longer match the signature.
    altered[20] = 'X';
    struct Case {
        const char* mode;
        std::string signature;
        std::string document;
        std::string certificate;
        int32_t cloudType;
        const char* logged;
    };
    const Case cases[] = {
        {"signed", good, DOCUMENT, signing().providerCertificate, 1, "isEc2: PKCS7_verify = 1"},
        {"altered", good, altered, signing().providerCertificate, 0, "isEc2: PKCS7_verify = 0"},
        // A signature that carries its own signer's certificate is still no
        // signature of the provider.
        {"stranger", signing().sign(DOCUMENT, "stranger"), DOCUMENT, signing().providerCertificate, 0,
         "isEc2: PKCS7_verify = 0"},
        {"badcertificate", good, DOCUMENT, "no certificate", 0, "isEc2: Error reading AWS public certificate"},
        {"garbage", "bm90IGEgc2lnbmF0dXJl", DOCUMENT, signing().providerCertificate, 0, "isEc2: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        serveIdentity(c.mode, c.signature, c.document);
        Ec2Sources sources = sourcesOf(c.mode);
        sources.certificate = c.certificate;
        DebugFixture debug;
        const CLOUD_DATA data = detectEc2(&debug.debugLog, false, sources);
        EXPECT_EQ(c.cloudType, data.cloudType);
        // The record is expected in the failing rows too: a signature that does not verify changes
        // the cloud type, not what was read. The assertion guards the dereference after it.
        ASSERT_TRUE(data.ec2.has_value());
        EXPECT_EQ("i-0abc", data.ec2->instanceId);
        EXPECT_TRUE(debug.log.contains("isOpenStack: 0")) << debug.log.joined();
        EXPECT_TRUE(debug.log.contains("isOracleCloud: 0")) << debug.log.joined();
        EXPECT_TRUE(debug.log.contains(c.logged)) << debug.log.joined();
        EXPECT_TRUE(debug.log.contains("EC2 detection: meta-data: Ec2Metadata { complete=true")) << debug.log.joined();
    }
}

TEST(Ec2DetectionTest, MissingIdentityDocumentGivesZero) {
    // The full fake serves no identity items (404).
    const CLOUD_DATA data = detectEc2(nullptr, false, sourcesOf("noidentity"));
    EXPECT_EQ(0, data.cloudType);
    EXPECT_TRUE(data.ec2.has_value());
}

TEST(Ec2DetectionTest, OpenStackPathDecidesWithoutIdentityRequests) {
    setItem("/ec2/openstack/openstack", "2012-08-10\nlatest");
    (void)ec2::readEc2Metadata(nullptr, sourcesOf("openstack").baseUrl);
    // The plain read gives the baseline, so the test need not know how many items there are. The
    // counter is cumulative: if the first read took 12 requests, detection adds 12 + 1 + 1 and the
    // total has to be 26. An identity request would raise it.
    const int metadataRequests = requestsOf("openstack");
    DebugFixture debug;
    const CLOUD_DATA data = detectEc2(&debug.debugLog, false, sourcesOf("openstack"));
    EXPECT_EQ(3, data.cloudType);
    // The listing at debug level, then one request: "/openstack".
    EXPECT_EQ(metadataRequests + (metadataRequests + 1) + 1, requestsOf("openstack"));
    EXPECT_TRUE(debug.log.contains("isOpenStack: 1")) << debug.log.joined();
    EXPECT_FALSE(debug.log.contains("isOracleCloud")) << debug.log.joined();
}

TEST(Ec2DetectionTest, SlowOpenStackPathLeavesTheLaterRulesRunning) {
    // The answer is held back until the request has failed. That failure counts as no OpenStack,
    // and detection goes on to the signature, which gives 1.
    setItem("/ec2/slowopenstack/openstack", "late", 200, "text/plain", 3);
    serveIdentity("slowopenstack", signing().sign(DOCUMENT, "provider"), DOCUMENT);
    DebugFixture debug;
    const CLOUD_DATA data = detectEc2(&debug.debugLog, false, sourcesOf("slowopenstack"));
    EXPECT_EQ(1, data.cloudType);
    EXPECT_TRUE(debug.log.contains("isOpenStack: curl_easy_perform() failed: ")) << debug.log.joined();
    EXPECT_TRUE(debug.log.contains("isOracleCloud: 0")) << debug.log.joined();
}

// The comparison is case-sensitive and looks at hostname alone, so the upper-case name and the
// local-hostname item give 0. The hint rules differ: they accept mixed case in local-hostname.
TEST(Ec2DetectionTest, OracleDomainOnHostnameOnly) {
    struct Case {
        const char* mode;
        const char* item;
        const char* value;
        int32_t cloudType;
    };
    const Case cases[] = {
        {"oracle", "hostname", "inst-1.sub.vcn.oraclevcn.com", 4},
        {"oracleupper", "hostname", "INST-1.SUB.VCN.ORACLEVCN.COM", 0},
        {"oraclelocal", "local-hostname", "inst-1.sub.vcn.oraclevcn.com", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setItem(std::string("/ec2/") + c.mode + "/latest/meta-data/" + c.item, c.value);
        DebugFixture debug;
        EXPECT_EQ(c.cloudType, detectEc2(&debug.debugLog, false, sourcesOf(c.mode)).cloudType);
        EXPECT_TRUE(debug.log.contains(std::string("isOracleCloud: ") + (c.cloudType == 4 ? "1" : "0")))
            << debug.log.joined();
    }
}

TEST(Ec2DetectionTest, HintRules) {
    struct Case {
        const char* name;
        const char* localHostname;
        const char* zone;
        const char* file;  // below the root, or empty
        const char* content;
        int32_t cloudType;
    };
    const Case cases[] = {
        {"ec2domain", "IP-10-0-0-1.EC2.INTERNAL", "nova", "", "", 1},
        {"oracledomain", "inst.sub.vcn.OracleVcn.com", "nova", "", "", 4},
        {"zone", "host", "US-EAST-1A", "", "", 1},
        {"biosversion", "host", "nova", "sys/class/dmi/id/bios_version", "4.2.Amazon\n", 1},
        {"productversion", "host", "nova", "sys/class/dmi/id/product_version", "amazon\n", 1},
        {"vendor", "host", "nova", "sys/class/dmi/id/sys_vendor", "OpenStack Foundation\n", 3},
        {"productname", "host", "nova", "sys/class/dmi/id/product_name", "OpenStack Nova\n", 3},
        {"dmesgamazon", "host", "nova", "var/log/dmesg",
         "[    0.000000] Linux version 6.1\n[    0.000000] DMI: Xen HVM domU, BIOS 4.2.amazon 08/24/2006\n", 1},
        {"dmesgopenstack", "host", "nova", "var/log/dmesg", "DMI: OpenStack Foundation OpenStack Nova, BIOS 1.1\n", 3},
        {"nothing", "host", "nova", "", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mode = std::string("hint") + c.name;
        setItem("/ec2/" + mode + "/latest/meta-data/local-hostname", c.localHostname);
        setItem("/ec2/" + mode + "/latest/meta-data/placement/availability-zone", c.zone);
        testsupport::ScratchDirectory root;
        if (*c.file != '\0') root.write(c.file, c.content);
        DebugFixture debug;
        const CLOUD_DATA data = detectEc2(&debug.debugLog, true, sourcesOf(mode, root.path()));
        EXPECT_EQ(c.cloudType, data.cloudType);
        // Type 3 is both the OpenStack answer and the fallback when no clue is found. This check
        // tells them apart: the debug line has to appear in the last row and in no other.
        EXPECT_EQ(std::string(c.name) == "nothing", debug.log.contains("EC2 detection: dmesg yielded nothing"));
        EXPECT_FALSE(debug.log.contains("isOpenStack")) << "no network check in the hint-based way";
    }
}

TEST(Ec2DetectionTest, DmesgLines) {
    struct Case {
        const char* text;
        int32_t hint;
    };
    // A time stamp is dropped up to its "] ", the text before the colon has to be DMI apart from
    // spaces, and the line has to contain BIOS. A line with both amazon and OpenStack gives 1. A
    // line without a result passes the search on to the next, so the fifth row gets 3 from its
    // second line.
    const Case cases[] = {
        {"[    0.000000] DMI: Xen HVM domU, BIOS 4.2.amazon 08/24/2006\n", 1},
        {"DMI: Xen HVM domU, BIOS 4.2.amazon", 1},
        {"[ 0.0] DMI : OpenStack Foundation OpenStack Nova, BIOS 1.1", 3},
        {"DMI: BIOS amazon OpenStack", 1},
        {"DMI: Xen HVM domU amazon\nDMI: BIOS OpenStack", 3},  // the first has no BIOS
        {"DMI: BIOS 1.0 Amazon", 0},                           // case-sensitive
        {"DMIx: BIOS amazon", 0},
        {"[0.0]DMI: BIOS amazon", 0},  // a stamp without "] " skips the line
        {"no colon BIOS amazon", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.hint, ec2::getDmesgHintOfText(c.text));
    }
    EXPECT_EQ(0, ec2::getDmesgHint("/nonexistent"));
}

// There are two ways to have no service: no connection at all, and a server whose instance id is
// empty. Both leave ec2 without a value, whereas a missing identity document leaves the record in
// place.
TEST(Ec2DetectionTest, NoServiceGivesEmptyResult) {
    setItem("/ec2/emptyid/latest/meta-data/instance-id", "");
    for (const std::string& base : {std::string("http://127.0.0.1:1"), metadataServer().url("/ec2/emptyid")}) {
        SCOPED_TRACE(base);
        Ec2Sources sources;
        sources.baseUrl = base;
        const CLOUD_DATA data = detectEc2(nullptr, false, sources);
        EXPECT_EQ(0, data.cloudType);
        EXPECT_FALSE(data.ec2.has_value());
    }
}

TEST(Ec2DetectionTest, ProviderCertificateIsIntact) {
    // The embedded text must be the provider's self-signed DSA certificate,
    // byte for byte: its own signature checks out.
    testsupport::ScratchDirectory directory;
    const std::string path = directory.write("provider.pem", std::string(ec2::EC2_IDENTITY_CERTIFICATE) + "\n");
    EXPECT_EQ(1073u, std::string(ec2::EC2_IDENTITY_CERTIFICATE).size());
    // By default openssl does not verify the signature of a self-signed root. With -check_ss_sig
    // it does, so a changed byte in the signed part shows up here.
    EXPECT_NE(std::string::npos, run("openssl verify -check_ss_sig -CAfile " + path + " " + path).find(": OK"));
    EXPECT_EQ("753\n", run("openssl x509 -in " + path + " -outform der | wc -c"));
}
