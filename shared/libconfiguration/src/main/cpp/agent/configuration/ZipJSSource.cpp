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
    if (directory.size() > 2 && directory[1] == '_') return directory.substr(2);
    return directory;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Sums what the entries declare before anything is inflated: reading an entry
// stops at its declared size, so the sums bound the memory the archive takes.
void refuseOversizedArchive(unzFile archive) {
    std::uint64_t inflated = 0;
    std::uint64_t compressed = 0;
    if (unzGoToFirstFile(archive) == UNZ_OK) {
        do {
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
            inflated = saturatingSum(inflated, info.uncompressed_size);
            compressed = saturatingSum(compressed, info.compressed_size);
        } while (unzGoToNextFile(archive) == UNZ_OK);
    }
    const std::uint64_t largest = JSAgentContentBounds::largestContent(compressed);
    if (inflated <= largest) return;
    throw util::MinizipException("JS agent archive refused: its entries inflate to " + std::to_string(inflated) +
                                     " bytes from " + std::to_string(compressed) + " compressed, more than the " +
                                     std::to_string(largest) + " allowed",
                                 UNZ_BADZIPFILE);
}

}  // namespace

ZipJSSource::ZipJSSource(std::int64_t version, unzFile archive) : version_(version) {
    refuseOversizedArchive(archive);
    try {
        core_ = util::zip::readFileFromZip(archive, "core/c_core.js");
        debugCore_ = util::zip::readFileFromZip(archive, "core/c_core_dbg.js");
    } catch (const util::MinizipException&) {
        core_.clear();
        debugCore_.clear();
    }
    const std::map<std::string, std::string> properties =
        parseModuleProperties(util::zip::readFileFromZip(archive, "core/module.properties"));
    if (version_ == VERSION_FROM_ARCHIVE) {
        long parsed = 0;
        const std::string text = propertyOf(properties, "version");
        version_ = std::sscanf(text.c_str(), "%ld", &parsed) == 1 ? parsed : 0;
    }
    std::set<std::string> directories;
    for (const std::string& name : util::zip::listFileNames(archive)) {
        const std::string::size_type slash = name.find('/');
        if (slash == std::string::npos) continue;
        std::string directory = name.substr(0, slash);
        if (directory != CORE_DIRECTORY) directories.insert(std::move(directory));
    }
    for (const std::string& directory : directories) {
        try {
            readModule(archive, directory);
        } catch (const std::exception&) {
            // A module that cannot be read is left out; the rest still serves.
        }
    }
}

void ZipJSSource::readModule(unzFile archive, const std::string& directory) {
    const std::map<std::string, std::string> properties =
        parseModuleProperties(util::zip::readFileFromZip(archive, directory + "/module.properties"));
    const std::string featureHash = propertyOf(properties, "featurehash");
    if (featureHash.empty()) return;
    const char id = featureHash[0];
    const std::string stem = directory + "/" + id + "_" + moduleNameOf(directory);
    std::string script = util::zip::readFileFromZip(archive, stem + ".js");
    std::string debugScript = util::zip::readFileFromZip(archive, stem + "_dbg.js");
    modules_[id] = std::make_pair(std::move(script), std::move(debugScript));
    moduleIds_.push_back(id);
}

const std::string& ZipJSSource::getModule(char id, bool debug) const {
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
        if (equals == std::string::npos) break;
        std::string::size_type lineEnd = text.find_first_of("\r\n", position);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        if (lineEnd > equals) {
            properties[text.substr(position, equals - position)] = text.substr(equals + 1, lineEnd - equals - 1);
        }
        position = lineEnd + 1;
    }
    return properties;
}

std::unique_ptr<ZipJSSource> createZipJSSource(util::Log* log, std::int64_t version, const std::vector<char>& bytes,
                                               const std::string& path) {
    std::unique_ptr<ZipJSSource> source;
    {
        const util::zip::ZipFile archive = util::zip::openZipInMemory(bytes);
        source = std::make_unique<ZipJSSource>(version, archive.get());
    }
    try {
        util::AprPool pool;
        static_cast<void>(util::File::save(path, bytes.data(), bytes.size(), pool.get(), ARCHIVE_PERMISSIONS,
                                           util::file::noopCallback));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "Unable to store JS agent binary (will have to refetch on next agent start): %s",
                      util::getExceptionText(error).c_str());
    }
    return source;
}

}  // namespace configuration
}  // namespace agent
