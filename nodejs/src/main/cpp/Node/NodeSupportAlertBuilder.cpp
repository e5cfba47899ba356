/*
 * Collects what a support alert says about a failed Node.js application: a block of "name: value"
 * summary lines and, on request, a scrambled ZIP archive of its scripts. The constructor registers
 * a summary writer with the base class, and store() fills that writer before the base class stores
 * the alert. buildScriptArchive is a separate step that store() does not run; it filters the
 * paths, adds the matching files to a ZIP stream and appends the scrambled result to the caller's
 * buffer.
 */
#include "Node/NodeSupportAlertBuilder.h"

#include <algorithm>
#include <cstring>
#include <locale>

#include "Node/NodeAgent.h"
#include "Node/SupportAlertRequest.h"
#include "util/Log.h"
#include "util/ZipStream.h"

namespace Node {

namespace {

const char* const SUMMARY_TITLE = "uncaught javascript exception:";
const std::size_t MIN_ARCHIVE_RESERVE = 512000;
const std::size_t READ_BLOCK_SIZE = 64 * 1024;

// Compared from the end, both sides upper-cased through the global locale.
bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    // Without this check, text.size() - index would wrap around for a text shorter than the suffix
    // and read out of bounds.
    if (text.size() < length) return false;
    const std::locale locale;
    for (std::size_t index = 1; index <= length; ++index) {
        if (std::toupper(text[text.size() - index], locale) != std::toupper(suffix[length - index], locale)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// request and agent are held by reference and must outlive the builder. summaryWriter_ only
// borrows the object that summaryHolder_ owns, so the holder has to be initialized first.
NodeSupportAlertBuilder::NodeSupportAlertBuilder(const SupportAlertRequest& request, NodeAgent& agent)
    : agent::supportalert::SupportAlertBuilder(SUMMARY_TITLE, agent, agent.getFlagRegistry(), agent.getLog()),
      agent_(agent),
      request_(request),
      summaryHolder_(std::make_shared<agent::supportalert::SimpleSummaryWriter>()),
      summaryWriter_(summaryHolder_.get()) {
    addSummaryWriter(summaryHolder_);
}

NodeSupportAlertBuilder::~NodeSupportAlertBuilder() { summaryHolder_.reset(); }

bool NodeSupportAlertBuilder::isScriptArchiveCandidate(const std::string& path) {
    return endsWithIgnoringCase(path, ".js") || endsWithIgnoringCase(path, "package.json");
}

std::string NodeSupportAlertBuilder::archiveEntryName(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::size_t first = name.find_first_not_of('/');
    // A path that is empty or all slashes gives npos and is erased whole; "\app\lib\a.js" becomes
    // "app/lib/a.js".
    name.erase(0, first == std::string::npos ? name.size() : first);
    return name;
}

std::size_t NodeSupportAlertBuilder::buildScriptArchive(const std::vector<std::string>& paths,
                                                        std::vector<char>& output) {
    if (paths.empty()) return 0;
    util::Log* log = agent_.getLog();
    try {
        util::ZipStream stream(&agent_);
        util::ZipStreamBuf& buffer = stream.buffer();
        bool closed = false;
        for (const std::string& path : paths) {
            if (!isScriptArchiveCandidate(path)) continue;
            // A file that cannot be added is logged by the archive and left out.
            static_cast<void>(buffer.addSource(path, archiveEntryName(path), 0, -1));
            // The total is checked after the file was added, so the file that crosses the limit
            // stays in and only the ones after it are skipped.
            if (buffer.getTotalSourceBytes(closed) > MAX_SCRIPT_SOURCE_BYTES) {
                KESTROVA_LOGF(log, util::Log::LOG_INFO, "Support archive size exceeds maximum capacity, skipping data");
                break;
            }
        }
        buffer.closeSources();
        // An estimate, not a limit: 8000000 source bytes reserve 2000000, while 1000000 reserve
        // the minimum of 512000. push_back still grows the buffer beyond it.
        const std::size_t reserve = std::max<std::size_t>(
            MIN_ARCHIVE_RESERVE, static_cast<std::size_t>(buffer.getTotalSourceBytes(closed) / 4));
        if (output.capacity() < reserve) output.reserve(reserve);
        // Only the scrambled copy accumulates; the archive is made as it is read.
        char block[READ_BLOCK_SIZE];
        // The last, partial read already puts the stream in a failed state, but gcount() still
        // reports its bytes, so they are copied before the loop condition ends the loop.
        while (stream) {
            stream.read(block, sizeof block);
            const std::streamsize count = stream.gcount();
            if (count <= 0) break;
            for (std::streamsize index = 0; index < count; ++index) {
                // The first byte of a ZIP file, 0x50, is stored as 0x0a.
                output.push_back(
                    static_cast<char>(static_cast<unsigned char>(block[index]) ^ SCRIPT_ARCHIVE_SCRAMBLE_BYTE));
            }
        }
        return output.size();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_SEVERE, "Failed to create supportarchive: %s", error.what());
        // Callers must go by the result: output may still hold bytes appended before the
        // exception.
        return 0;
    }
}

void NodeSupportAlertBuilder::writeSummary(std::ostream& out) const {
    out << "nodeVersion: v" << agent_.getNodeVersion() << '\n';
    out << "managedAgentVersion: " << agent_.getManagedAgentVersion() << '\n';
    out << "nodeScriptName: " << agent_.getScriptName() << '\n';
    out << "nodeAppName: " << agent_.getNodeAppName() << '\n';
    out << "executablePath: " << request_.executablePath << '\n';
    out << "appearsVemorRelevant: " << (request_.agentRelevant ? "true" : "false") << '\n';
    out << "className: " << '\n';
    out << "exceptionMessage: " << request_.exceptionMessage << '\n';
    if (request_.moduleCache.empty()) return;
    out << "moduleCache:" << '\n';
    for (const std::string& module : request_.moduleCache) out << "    " << module << '\n';
}

void NodeSupportAlertBuilder::store() {
    writeSummary(summaryWriter_->stream());
    agent::supportalert::SupportAlertBuilder::store();
}

}  // namespace Node
