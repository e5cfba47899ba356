// Host names and forwarding headers from the monitored application: URI
// splitting and the web request's forwarded-for pass on any bytes: no crash,
// no read past the input; a port is -1 or a valid port and the host is part
// of the input; a proxy chain, when set, ends with the parsed remote address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../bench/kestrova_correlation/BenchEngine.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/WebRequestAttachment.h"
#include "correlation/detail/AttachmentProcessingTask.h"
#include "correlation/detail/HostnameProcessor.h"
#include "util/HashableString.h"

namespace {

correlationbench::BenchEngine& hostnameEngine() {
    static correlationbench::BenchEngine instance(new correlationbench::NoClock());
    return instance;
}

correlation::AttachmentValue text(const std::string& value) {
    return correlation::AttachmentValue::string(util::HashableString(value, 1209));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string host = input;
    const int32_t port = correlation::HostnameProcessor::splitUri(host);
    if (port < -1 || port > 65535) std::abort();
    if (input.find(host) == std::string::npos) std::abort();

    // The first line is the remote address, every further line one forwarding value.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(input.substr(start, end - start));
    }
    lines.push_back(input.substr(start));
    correlation::WebRequestAttachment request;
    request.setField(10, text(lines[0]));
    for (size_t i = 1; i < lines.size(); ++i) request.setField(9, text(lines[i]));
    request.setField(5, text(lines[0]));
    static correlation::AttachmentProcessingTask task;
    task.processXForwardForHeaders(*hostnameEngine().engine, request);
    task.processHostname(*hostnameEngine().engine, request);
    const std::vector<util::IpContainer>* chain = request.getForwardedFor();
    if (chain != nullptr) {
        const util::IpContainer* remote = request.getRemoteAddressContainer();
        if (remote == nullptr || chain->empty() || chain->back().getAddresses() != remote->getAddresses()) {
            std::abort();
        }
    }
    return 0;
}
