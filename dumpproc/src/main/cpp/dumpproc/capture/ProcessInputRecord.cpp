/*
 * Takes over the gathered facts, then builds pointer lists and a C-style view into those same
 * strings, so the strings must not change afterwards.
 */
#include "dumpproc/capture/ProcessInputRecord.h"

#include <cstring>
#include <utility>

namespace dumpproc {

namespace {

std::vector<char*> nullTerminatedList(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    // An empty text still gives a valid pointer, to its terminator, so only the final null ends
    // the list: two texts make three entries.
    for (std::string& text : texts) list.push_back(&text[0]);
    list.push_back(nullptr);
    return list;
}

}  // namespace

ProcessInputRecord::ProcessInputRecord(ProcessFacts facts) : facts_(std::move(facts)) {
    // Points into the member, not the moved-from parameter, whose strings no longer hold the
    // texts.
    arguments_ = nullTerminatedList(facts_.commandLine);
    environment_ = nullTerminatedList(facts_.environment);
    std::memset(&input_, 0, sizeof input_);
    input_.pid = facts_.pid;
    input_.hostId = facts_.hostId;
    input_.exePath = facts_.exePath.c_str();
    input_.workDir = facts_.workDir.c_str();
    input_.commandLine = arguments_.data();
    input_.environment = environment_.data();
    input_.containerId = facts_.containerId.c_str();
    input_.containerName = facts_.containerName.c_str();
    input_.containerImageName = facts_.containerImageName.c_str();
    input_.standalone = 0;
}

}  // namespace dumpproc
