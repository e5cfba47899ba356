// Java command lines come from any process on the host and the servers'
// configuration files from their owners: any bytes must parse without harm,
// as arguments and as the YAML and XML files the Java detector reads.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
        processgroupid_hostOfUrl(part.c_str(), output, sizeof output);
        processgroupid_expandReferences(&context, part.c_str(), output, sizeof output);
    }
    char path[] = "/tmp/pgi-java-fuzz-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        std::free(processgroupid_parseYamlConfig(path, anyKey));
        WeblogicDomainFacts facts;
        processgroupid_readWeblogicConfig(path, "s1", &facts);
    }
    unlink(path);
    return 0;
}
