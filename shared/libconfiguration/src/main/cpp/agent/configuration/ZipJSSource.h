// One version of the browser agent read from its ZIP archive: the core
// script, the feature modules (normal and debug variants) and the version.
// Built once by the configuration store (or by real-user monitoring from a
// file of its own) and never changed afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/JSAgentPieceSource.h"
#include "util/zip/ZipReader.h"

namespace util {
class Log;
}

namespace agent {
namespace configuration {

class ZipJSSource : public JSAgentPieceSource {
public:
    // Takes the version from "core/module.properties".
    static constexpr std::int64_t VERSION_FROM_ARCHIVE = -1;

    // Reads the whole archive; it stays the caller's. A missing core script
    // leaves both core variants empty; a module that cannot be read is left
    // out. Throws util::MinizipException when "core/module.properties" cannot
    // be read, and as soon as the bytes inflated go beyond what
    // JSAgentContentBounds allow for the archive's size.
    ZipJSSource(std::int64_t version, const util::zip::ZipFile& archive);

    std::int64_t getVersion() const override { return version_; }
    const std::string& getCore(bool debug) const override { return debug ? debugCore_ : core_; }
    const std::string& getModule(char id, bool debug) const override;
    const std::vector<char>& getModuleIds() const override { return moduleIds_; }

private:
    void readModule(const util::zip::ZipFile& archive, util::zip::InflationBudget& budget,
                    const std::string& directory);

    std::int64_t version_;
    std::string core_;
    std::string debugCore_;
    std::map<char, std::pair<std::string, std::string>> modules_;
    std::vector<char> moduleIds_;
};

// Lines of key=value, ended by CR or LF; key and value untrimmed, lines
// without '=' skipped, the last of a repeated key wins.
std::map<std::string, std::string> parseModuleProperties(const std::string& text);

// Reads the received archive and only then saves it to `path` (0644, through
// a temporary file and a rename), so that an unreadable archive never
// replaces a good file. A failed save is a warning: the archive is used from
// memory. Throws util::MinizipException for an unreadable archive.
std::unique_ptr<ZipJSSource> createZipJSSource(util::Log* log, std::int64_t version, const std::vector<char>& bytes,
                                               const std::string& path);
// The same, with store saving the bytes where the caller keeps them
// (throwing on failure, which is the warning above).
std::unique_ptr<ZipJSSource> createZipJSSource(util::Log* log, std::int64_t version, const std::vector<char>& bytes,
                                               const std::function<void(const std::vector<char>&)>& store);

}  // namespace configuration
}  // namespace agent
