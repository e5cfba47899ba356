// What the detections' tests share: the loopback metadata server, the
// Kubernetes API's HTTPS stand-in, a debug log with its switch on, and
// environment variables set for one scope.
#pragma once

#include <string>

#include "MetadataServer.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestCertificates.h"
#include "util/DebugLog.h"
#include "util/Environment.h"
#include "util/FlagRegistry.h"

// A detection log whose debug switch is on, recording every line.
struct DebugFixture {
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    util::DebugLog debugLog{&log, flags.getBoolFlag("debugVirtualizationDetectionNative", true)};
};

// An environment variable set (or unset, for a null value) through the
// agent's environment for one scope, then restored.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = util::environment::getenv(name);
        if (old != nullptr) old_ = old, hadValue_ = true;
        if (value != nullptr) {
            util::environment::setenv(name, value, 1);
        } else {
            util::environment::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (hadValue_) {
            util::environment::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            util::environment::unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadValue_ = false;
};

// The Kubernetes API server's stand-in: HTTPS on 127.0.0.1 with a server
// certificate of the test CA; started on first use, shared by the program.
struct KubernetesApi {
    static constexpr const char* TOKEN = "tok-5ecret-8f3a";
    static constexpr const char* NAMESPACE = "shop";
    testsupport::TestCertificates certificates;
    MetadataServer server{certificates.path("server.pem"), certificates.path("server.key")};

    static KubernetesApi& instance() {
        static KubernetesApi api;
        return api;
    }
    std::string ca() const { return testsupport::readFile(certificates.path("ca.pem")); }
    // The service-account directory below root; a null text leaves its file out.
    static void writeServiceAccount(const testsupport::ScratchDirectory& root, const char* token,
                                    const char* namespaceName, const std::string& ca) {
        const std::string directory = "var/run/secrets/kubernetes.io/serviceaccount";
        root.makeDirectory(directory, 0755);
        if (token != nullptr) root.write(directory + "/token", token);
        if (namespaceName != nullptr) root.write(directory + "/namespace", namespaceName);
        if (!ca.empty()) root.write(directory + "/ca.crt", ca);
    }
    // The own pod's path for a host name.
    static std::string podPath(const std::string& pod) {
        return std::string("/api/v1/namespaces/") + NAMESPACE + "/pods/" + pod;
    }
    // Answers the path only for requests with the bearer token.
    void set(const std::string& path, const std::string& body, int status = 200) {
        server.set(path, body, status, "application/json", 0, std::string("Authorization: Bearer ") + TOKEN);
    }
};
