// Classifications of processes for the process-group tests: a live child
// read from its /proc, or a process described by hand. For tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "PgiTestSupport.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/ProcessGroupId.h"

namespace pgitest {

using namespace processgroupid;

// A NUL ends a part instead of separating two: "a\0b\0" gives "a" and "b" with no empty part at
// the end, while "a\0\0b\0" keeps the empty argument in the middle. A tail without its NUL is
// still returned, and empty text gives an empty list.
inline std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

inline std::string readLink(const std::string& path) {
    // readlink writes no terminating NUL, so the string is built from the returned length. A
    // failure gives an empty string, and a target longer than 4095 bytes is cut.
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

// The classification of a live process, its facts read from /proc.
struct Classified {
    std::vector<std::string> argvText;
    std::vector<std::string> envText;
    std::string exePath;
    std::string workDir;
    // Null-terminated pointer lists into argvText and envText. Those vectors must not change once
    // calculate has run, or the pointers would dangle.
    std::vector<char*> argv;
    std::vector<char*> env;
    ProcessGroupIdResult result{};

    Classified(pid_t pid, const ProcessGroupIdSettings* settings, const std::string& containerName = "") {
        std::string proc = "/proc/" + std::to_string(pid);
        argvText = splitNul(readFile(proc + "/cmdline"));
        envText = splitNul(readFile(proc + "/environ"));
        exePath = readLink(proc + "/exe");
        workDir = readLink(proc + "/cwd");
        calculate(pid, settings, containerName);
    }
    // A process described by hand (classified as if it were this one).
    Classified(const std::string& executable, std::vector<std::string> arguments, std::vector<std::string> environment,
               const std::string& directory, const ProcessGroupIdSettings* settings)
        : argvText(std::move(arguments)), envText(std::move(environment)), exePath(executable), workDir(directory) {
        calculate(getpid(), settings, "");
    }
    ~Classified() { processgroupid_freeResult(&result); }
    // A copy would free the same result twice, and its argv and env would still point into the
    // strings of the other object.
    Classified(const Classified&) = delete;
    Classified& operator=(const Classified&) = delete;

    const ProcessGroupIdItem* group(uint32_t key) const {
        return find(result.groupIdItems, result.groupIdItemCount, key);
    }
    const ProcessGroupIdItem* node(uint32_t key) const { return find(result.nodeIdItems, result.nodeIdItemCount, key); }
    std::string groupValue(uint32_t key) const { return group(key) != nullptr ? group(key)->value : "<none>"; }
    std::string nodeValue(uint32_t key) const { return node(key) != nullptr ? node(key)->value : "<none>"; }

private:
    void calculate(pid_t pid, const ProcessGroupIdSettings* settings, const std::string& containerName) {
        // For an empty string &a[0] is the address of its NUL, so an empty argument is passed on
        // as an empty C string.
        for (auto& a : argvText) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(&e[0]);
        env.push_back(nullptr);
        ProcessGroupIdInput input{};
        input.pid = pid;
        input.hostId = 1;
        input.exePath = exePath.c_str();
        input.workDir = workDir.c_str();
        input.commandLine = argv.data();
        input.environment = env.data();
        input.containerId = "";
        input.containerName = containerName.c_str();
        input.containerImageName = "";
        result = processgroupid_calculate(&input, settings);
    }
    // Returns the first item with the key; a later duplicate stays unseen.
    static const ProcessGroupIdItem* find(const ProcessGroupIdItem* items, uint64_t count, uint32_t key) {
        for (uint64_t i = 0; i < count; ++i) {
            if (items[i].key == key) return &items[i];
        }
        return nullptr;
    }
};

// Classifies program while it runs (it must print a line once started).
template <typename Check>
void classifyWhileRunning(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& workDir,
                          const ProcessGroupIdSettings* settings, Check check, const std::string& containerName = "") {
    // If the callback were not called, check would not run and the test would pass without testing
    // anything; this flag turns that into a failure.
    bool ran = false;
    runProgram(program, arguments, environment, workDir, [&](pid_t pid, const std::string&) {
        // Built inside the callback because the /proc entries can be read only while the process
        // exists. It is destroyed when the callback returns, so check must not keep pointers into
        // it.
        Classified classified(pid, settings, containerName);
        check(classified);
        ran = true;
    });
    EXPECT_TRUE(ran) << program;
}

// Frees the parsed settings at the end of the scope, also when a failed ASSERT_ leaves the test
// early.
struct SettingsHolder {
    ProcessGroupIdSettings* settings;
    explicit SettingsHolder(const char* text) : settings(processgroupid_parseSettings(text)) {}
    ~SettingsHolder() { processgroupid_freeSettings(settings); }
};

}  // namespace pgitest
