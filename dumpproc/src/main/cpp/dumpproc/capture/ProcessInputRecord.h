// The facts of a crashed (foreign) process that its process group is computed
// from, read from outside through its "/proc" files, and the library's input
// view of them. Owns every text; the view borrows them, so the record is
// neither copied nor moved. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace dumpproc {

struct ProcessFacts {
    int pid = 0;
    uint64_t hostId = 0;
    std::string exePath;
    std::string workDir;
    std::vector<std::string> commandLine;
    std::vector<std::string> environment;
    std::string containerId;
    std::string containerName;
    std::string containerImageName;
};

class ProcessInputRecord {
public:
    explicit ProcessInputRecord(ProcessFacts facts);
    ProcessInputRecord(const ProcessInputRecord&) = delete;
    ProcessInputRecord& operator=(const ProcessInputRecord&) = delete;

    const ProcessFacts& facts() const { return facts_; }
    // The command line as a null-terminated list.
    char* const* argumentList() const { return arguments_.data(); }
    const processgroupid::ProcessGroupIdInput& input() const { return input_; }

private:
    ProcessFacts facts_;
    std::vector<char*> arguments_;
    std::vector<char*> environment_;
    processgroupid::ProcessGroupIdInput input_;
};

}  // namespace dumpproc
