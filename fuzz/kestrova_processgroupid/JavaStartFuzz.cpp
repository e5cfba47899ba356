// Java command lines come from any process on the host and the servers'
// configuration files from their owners: any bytes must parse without harm,
// as arguments and as the YAML and XML files the Java detector reads. Texts
// made from them end inside their outputs: a host is a piece of its URL, and
// a value without a reference expands to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "processgroupid/JavaDetection.h"

using namespace processgroupid;

namespace {

bool anyKey(const char*, const char* key1) { return key1 != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts{"java"};
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> arguments;
    for (auto& part : parts) arguments.push_back(&part[0]);
    arguments.push_back(nullptr);
    char environmentEntry[] = "CLUSTER=c";
    char* environment[] = {environmentEntry, nullptr};
    ProcessGroupIdInput input{};
    input.exePath = "/usr/bin/jsvc";
    input.workDir = "/nonexistent";
    input.commandLine = arguments.data();
    input.environment = environment;
    ProcessGroupIdContext context{};
    context.input = &input;
    JavaCommandLine commandLine;
    if (processgroupid_parseJavaCommandLine(&context, &commandLine)) processgroupid_freeJavaCommandLine(&commandLine);
    char output[1024];
    for (const auto& part : parts) {
        const char* value = part.c_str();
        output[0] = '\0';
        if (processgroupid_hostOfUrl(value, output, sizeof output)) {
            // A host is a piece of the URL, ended inside the output.
            if (std::memchr(output, '\0', sizeof output) == nullptr || std::strstr(value, output) == nullptr) {
                std::abort();
            }
        }
        output[0] = '\0';
        processgroupid_expandReferences(&context, value, output, sizeof output);
        if (std::memchr(output, '\0', sizeof output) == nullptr) std::abort();
        // Without a reference the value comes out as it is, as far as it fits.
        if (std::strstr(value, "${") == nullptr &&
            std::string(output) != std::string(value).substr(0, sizeof output - 1)) {
            std::abort();
        }
    }
    const std::string path = fuzzsupport::scratchFile("config", data, size);
    char* scalar = processgroupid_parseYamlConfig(path.c_str(), anyKey);
    if (scalar != nullptr && std::strlen(scalar) > size) std::abort();
    std::free(scalar);
    WeblogicDomainFacts facts;
    // Either answer will do: the target looks for faults, not results.
    static_cast<void>(processgroupid_readWeblogicConfig(path.c_str(), "s1", &facts));
    return 0;
}
