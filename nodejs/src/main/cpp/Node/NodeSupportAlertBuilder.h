// The support alert of an uncaught JavaScript exception: the support-alert
// directory with the Node.js summary lines and, for an exception that concerns
// the agent, the application's scripts as the scrambled archive "debugbinary".
// Lives on the stack of the Node agent's writeSupportAlert, JavaScript thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/supportalert/SimpleSummaryWriter.h"
#include "agent/supportalert/SupportAlertBuilder.h"

namespace Node {

class NodeAgent;
struct SupportAlertRequest;

class NodeSupportAlertBuilder : public agent::supportalert::SupportAlertBuilder {
public:
    // Every byte of the script archive is combined with this value by
    // exclusive-or; readers of "debugbinary" apply it again. Not a protection.
    static constexpr unsigned char SCRIPT_ARCHIVE_SCRAMBLE_BYTE = 0x5a;
    static constexpr std::uint64_t MAX_SCRIPT_SOURCE_BYTES = 33554432;

    NodeSupportAlertBuilder(const SupportAlertRequest& request, NodeAgent& agent);
    ~NodeSupportAlertBuilder() override;

    // The ".js" and "package.json" files of the list as a scrambled ZIP
    // archive appended to output; the size of output afterwards, 0 for an empty
    // list or when the archive could not be built.
    std::size_t buildScriptArchive(const std::vector<std::string>& paths, std::vector<char>& output);
    // The path with '/' for '\' and no leading '/'.
    static std::string archiveEntryName(const std::string& path);
    // Whether the path names a script or a package manifest (case ignored).
    static bool isScriptArchiveCandidate(const std::string& path);

    void writeSummary(std::ostream& out) const;
    void store();

private:
    NodeAgent& agent_;
    const SupportAlertRequest& request_;
    std::shared_ptr<agent::supportalert::SimpleSummaryWriter> summaryHolder_;
    agent::supportalert::SimpleSummaryWriter* summaryWriter_;
};

}  // namespace Node
