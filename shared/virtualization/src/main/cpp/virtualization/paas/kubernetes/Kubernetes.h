// The own pod's description from the Kubernetes API server (memory limit,
// labels, annotations) and the OpenShift test, authenticated with the pod's
// service-account token and verified against the service account's CA. Free
// functions without state; each call reads the service account anew and owns
// its request, so any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace virtualization {
class RestAPI;

namespace paas {
namespace kubernetes {

// The directory Kubernetes mounts into every pod (below a test root).
constexpr const char* SERVICE_ACCOUNT_DIRECTORY = "/var/run/secrets/kubernetes.io/serviceaccount";

// The access data of the API. The token goes only into the request header:
// never into a log, a trace or an error text.
struct RestCredentials {
    std::string token;
    std::string host;
    std::string port;
    std::string hostname;
    std::string namespaceName;
};

typedef std::map<std::string, std::string> KeyValuePairs;

// Reads token, namespace, KUBERNETES_SERVICE_HOST, KUBERNETES_PORT_443_TCP_PORT
// and the host name (the pod's name) in this order. root: the directory below
// which the service account is read (empty: live). Throws util::BaseException
// "No token", "Could not read token file", "No namespace", "Could not read
// namespace file", "Could not read Environment variables" or "Could not read
// hostname".
RestCredentials getRestAPICredentials(const std::string& root = std::string());

// The sum of the containers' memory limits in whole MiB (an empty list: 0).
// Throws the credentials' exceptions, util::BaseException "No CA certificate"
// without the service account's ca.crt (then nothing is sent), the transport
// exceptions, util::http::HttpException "HTTP Error: <status>\n<body>",
// virtualization::paas::JsonException for a pod without the members and
// util::BaseException "Could not parse string with units".
uint64_t getMemoryLimitMB(const std::string& root = std::string());

// Adds the pod's labels and annotations to the maps (labels stay when the
// annotations fail). Throws like getMemoryLimitMB.
void getLabelsAndAnnotations(KeyValuePairs& labels, KeyValuePairs& annotations,
                             const std::string& root = std::string());

// True when the API path "/oapi/v1" answers 200. Throws the credentials'
// exceptions, "No CA certificate" and the transport exceptions.
bool isOpenShift(const std::string& root = std::string());

namespace detail {
// The request steps over a given request object.
std::string getPods(RestAPI& api, const RestCredentials& credentials);
bool isOpenShift(RestAPI& api, const RestCredentials& credentials);
// "https://<host>:<port>"; an IPv6 host gets its brackets.
std::string apiBaseUrl(const RestCredentials& credentials);
// The readers of the pod's JSON text.
uint64_t memoryLimitMBOfPod(const std::string& pod);
void labelsAndAnnotationsOfPod(const std::string& pod, KeyValuePairs& labels, KeyValuePairs& annotations);
// A quantity ("512Mi", "1G", "134217728") in bytes, saturating at the 64-bit
// maximum. Throws util::BaseException "Could not parse string with units".
uint64_t asBytes(const std::string& quantity);
}  // namespace detail

}  // namespace kubernetes
}  // namespace paas
}  // namespace virtualization
