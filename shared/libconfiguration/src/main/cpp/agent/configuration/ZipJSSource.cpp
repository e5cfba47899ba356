/*
 * Unpacks a ZIP archive of scripts into strings, so that the result no longer needs the archive
 * once it is built. The constructor reads the core scripts, then the core properties, then every
 * other top-level directory through readModule, which files a module under a one-character id
 * taken from its properties. One inflation budget is passed through all these reads: going beyond
 * it ends the construction, while other failures in the core scripts or in a module are tolerated.
 * The createZipJSSource functions build the source first and hand the raw bytes to a store
 * afterwards.
 */
#include "agent/configuration/ZipJSSource.h"

#include <apr_file_info.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <set>

#include "util/AprPool.h"
#include "util/ExceptionText.h"
#include "util/File.h"
#include "util/Log.h"
#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

namespace agent {
namespace configuration {

namespace {

const char CORE_DIRECTORY[] = "core";
const apr_fileperms_t ARCHIVE_PERMISSIONS = APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD | APR_FPROT_WREAD;

std::string propertyOf(const std::map<std::string, std::string>& properties, const char* key) {
    const auto found = properties.find(key);
    return found != properties.end() ? found->second : std::string();
}

// "a_bcd" -> "bcd"; any other directory name is the module name itself.
std::string moduleNameOf(const std::string& directory) {
    // At least one character must follow the underscore, so "a_" stays "a_"; "ab_c" also stays
    // whole, because its underscore is not the second character.
    if (directory.size() > 2 && directory[1] == '_') return directory.substr(2);
    return directory;
}

// Reads one entry within what the archive may inflate to; beyond that the
// whole archive is refused, whatever its entries declare.
std::string readEntry(const util::zip::ZipFile& archive, util::zip::InflationBudget& budget, const std::string& name) {
    try {
        return util::zip::readFileFromZip(archive, name, budget);
    } catch (const util::MinizipException&) {
        // Both failures have the same exception type, so callers that tolerate an unreadable entry
        // must ask the budget itself whether they may go on.
        if (!budget.exceeded()) throw;
        throw util::MinizipException("JS agent archive refused: its entries inflate to more than the " +
                                         std::to_string(JSAgentContentBounds::largestContent(archive.size())) +
                                         " bytes allowed for its " + std::to_string(archive.size()) + " bytes",
                                     UNZ_BADZIPFILE);
    }
}

}  // namespace

ZipJSSource::ZipJSSource(std::int64_t version, const util::zip::ZipFile& archive) : version_(version) {
    util::zip::InflationBudget budget(JSAgentContentBounds::largestContent(archive.size()));
    try {
        core_ = readEntry(archive, budget, "core/c_core.js");
        debugCore_ = readEntry(archive, budget, "core/c_core_dbg.js");
    } catch (const util::MinizipException&) {
        if (budget.exceeded()) throw;
        // The normal script may already be filled when reading the debug one throws; clearing both
        // keeps the two variants either present together or absent together.
        core_.clear();
        debugCore_.clear();
    }
    const std::map<std::string, std::string> properties =
        parseModuleProperties(readEntry(archive, budget, "core/module.properties"));
    if (version_ == VERSION_FROM_ARCHIVE) {
        long parsed = 0;
        const std::string text = propertyOf(properties, "version");
        // Only the leading number counts: "12abc" gives 12, while a missing or non-numeric version
        // gives 0.
        version_ = std::sscanf(text.c_str(), "%ld", &parsed) == 1 ? parsed : 0;
    }
    // The set reduces the many entries of a directory to one name and sorts them, so the modules
    // are read in name order, whatever the order inside the archive. Entries at the top level,
    // without a slash, belong to no module.
    std::set<std::string> directories;
    for (const std::string& name : util::zip::listFileNames(archive)) {
        const std::string::size_type slash = name.find('/');
        if (slash == std::string::npos) continue;
        std::string directory = name.substr(0, slash);
        if (directory != CORE_DIRECTORY) directories.insert(std::move(directory));
    }
    for (const std::string& directory : directories) {
        try {
            readModule(archive, budget, directory);
        } catch (const std::exception&) {
            // A module that cannot be read is left out; the rest still serves.
            if (budget.exceeded()) throw;
        }
    }
}

void ZipJSSource::readModule(const util::zip::ZipFile& archive, util::zip::InflationBudget& budget,
                             const std::string& directory) {
    const std::map<std::string, std::string> properties =
        parseModuleProperties(readEntry(archive, budget, directory + "/module.properties"));
    const std::string featureHash = propertyOf(properties, "featurehash");
    // Without a feature hash there is no id to file the module under, so it is left out without an
    // error.
    if (featureHash.empty()) return;
    const char id = featureHash[0];
    // Only the first character of the hash is the id. The directory "a_bcd" with the hash "x12"
    // gives the stem "a_bcd/x_bcd", hence "a_bcd/x_bcd.js" and "a_bcd/x_bcd_dbg.js".
    const std::string stem = directory + "/" + id + "_" + moduleNameOf(directory);
    std::string script = readEntry(archive, budget, stem + ".js");
    std::string debugScript = readEntry(archive, budget, stem + "_dbg.js");
    // Both variants have been read before anything is recorded, so a module that fails halfway
    // leaves neither a script nor an id behind.
    modules_[id] = std::make_pair(std::move(script), std::move(debugScript));
    moduleIds_.push_back(id);
}

const std::string& ZipJSSource::getModule(char id, bool debug) const {
    // The method returns a reference, so the empty answer has to be an object that outlives the
    // call.
    static const std::string NO_MODULE;
    const auto found = modules_.find(id);
    if (found == modules_.end()) return NO_MODULE;
    return debug ? found->second.second : found->second.first;
}

std::map<std::string, std::string> parseModuleProperties(const std::string& text) {
    std::map<std::string, std::string> properties;
    std::string::size_type position = 0;
    while (position < text.size()) {
        const std::string::size_type equals = text.find('=', position);
        // With no '=' in the rest of the text, no further line can hold a property.
        if (equals == std::string::npos) break;
        std::string::size_type lineEnd = text.find_first_of("\r\n", position);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        // The '=' found may belong to a later line, in which case the current line has none and is
        // skipped. In "abc\nk=v" the first round finds the '=' at 5 but the line end at 3; the
        // second starts at 4 and stores k as v. The empty line between CR and LF is passed over in
        // the same way.
        if (lineEnd > equals) {
            properties[text.substr(position, equals - position)] = text.substr(equals + 1, lineEnd - equals - 1);
        }
        position = lineEnd + 1;
    }
    return properties;
}

std::unique_ptr<ZipJSSource> createZipJSSource(util::Log* log, std::int64_t version, const std::vector<char>& bytes,
                                               const std::string& path) {
    return createZipJSSource(log, version, bytes, [&path](const std::vector<char>& archive) {
        util::AprPool pool;
        static_cast<void>(util::File::save(path, archive.data(), archive.size(), pool.get(), ARCHIVE_PERMISSIONS,
                                           util::file::noopCallback));
    });
}

std::unique_ptr<ZipJSSource> createZipJSSource(util::Log* log, std::int64_t version, const std::vector<char>& bytes,
                                               const std::function<void(const std::vector<char>&)>& store) {
    std::unique_ptr<ZipJSSource> source;
    {
        // The block ends the archive object before the bytes are stored. A failure to open or read
        // it leaves the function here, outside the try below, so the store never sees such bytes.
        const util::zip::ZipFile archive = util::zip::openZipInMemory(bytes);
        source = std::make_unique<ZipJSSource>(version, archive);
    }
    try {
        store(bytes);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "Unable to store JS agent binary (will have to refetch on next agent start): %s",
                      util::getExceptionText(error).c_str());
    }
    return source;
}

}  // namespace configuration
}  // namespace agent
