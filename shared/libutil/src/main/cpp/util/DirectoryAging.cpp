/*
 * Trims a directory to its newest subdirectories in three steps: list them with their change
 * times, move the oldest to the front of the list, remove those. formatDirectoryList renders the
 * lists for the debug lines. Listing finishes before the first removal, and a listing that fails
 * part way removes nothing, so the choice is never based on half the entries.
 */
#include "util/DirectoryAging.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/BaseException.h"
#include "util/DirectoryListing.h"
#include "util/Log.h"
#include "util/Path.h"

namespace util {

namespace {

constexpr const char* PREFIX = "ageOldestDirectories: ";

}  // namespace

std::ostream& formatDirectoryList(std::ostream& out, const DirectoryList& directories) {
    out << '[';
    for (size_t i = 0; i < directories.size(); ++i) {
        if (i > 0) out << ", ";
        out << '(' << directories[i].first << ", " << directories[i].second << ')';
    }
    return out << ']';
}

uint64_t ageOldestDirectories(const std::string& baseDirectory, uint64_t maxNumDirectoriesToKeep, Log* log) {
    const bool debug = log != nullptr && log->isEnabled(Log::LOG_DEBUG);
    if (debug) {
        LogStream(log, Log::LOG_DEBUG) << PREFIX << "called with baseDirectory='" << baseDirectory
                                       << ", maxNumDirectoriesToKeep=" << maxNumDirectoriesToKeep
                                       << ", log=" << static_cast<const void*>(log);
    }
    if (maxNumDirectoriesToKeep == 0) {
        if (debug) LogStream(log, Log::LOG_DEBUG) << PREFIX << "aging disabled with maxNumDirectoriesToKeep==0";
        return 0;
    }
    AprPool pool;
    if (debug) LogStream(log, Log::LOG_DEBUG) << PREFIX << baseDirectory << '\'';
    DirectoryList candidates;
    try {
        // The subpool and the directory stream end with this block, so the directory is closed
        // before anything in it is removed; the candidates own copies of their paths and outlive
        // both.
        AprSubPool listingPool(pool.get());
        apr_dir_t* directory = nullptr;
        AprException::check(apr_dir_open(&directory, baseDirectory.c_str(), listingPool.get()));
        const DirectoryListing end;
        for (DirectoryListing listing(directory, baseDirectory); listing != end; ++listing) {
            if (!listing->isDirectory()) continue;
            const std::string name = listing->getName();
            // Without this test the base directory itself and its parent would become candidates
            // for removal.
            if (name == "." || name == "..") continue;
            candidates.emplace_back(listing->getChangeTime(), listing->getFullPath());
        }
    } catch (const std::exception& e) {
        if (debug) {
            const auto* base = dynamic_cast<const BaseException*>(&e);
            LogStream(log, Log::LOG_DEBUG) << PREFIX << "can't iterate '" << baseDirectory
                                           << "': " << (base != nullptr ? base->getMessage() : std::string(e.what()));
        }
        return 0;
    }
    const uint64_t count = candidates.size();
    if (debug) LogStream(log, Log::LOG_DEBUG) << PREFIX << "got " << count << " directories";
    if (count <= maxNumDirectoriesToKeep) {
        if (debug) LogStream(log, Log::LOG_DEBUG) << PREFIX << "not enough directories, bailing out.";
        return 0;
    }
    // With 5 directories and 2 to keep, split is 3. The checks above leave 1 <= split < count, so
    // the subtraction cannot wrap and the iterator built from split points at a real element.
    const size_t split = static_cast<size_t>(count - maxNumDirectoriesToKeep);
    // A partial sort is enough: pairs compare by time, then path, and afterwards indices 0 to 2 in
    // that example hold the three oldest in no particular order.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(split), candidates.end());
    if (debug) {
        LogStream line(log, Log::LOG_DEBUG);
        line << PREFIX << "directories split around element nr. " << split << ": ";
        std::ostringstream list;
        formatDirectoryList(list, candidates);
        line << list.str();
    }
    candidates.resize(split);
    if (debug) {
        std::ostringstream list;
        formatDirectoryList(list, candidates);
        LogStream(log, Log::LOG_DEBUG) << PREFIX << "directories to remove: " << list.str();
    }
    uint64_t removed = 0;
    for (const auto& candidate : candidates) {
        if (debug) LogStream(log, Log::LOG_DEBUG) << PREFIX << "removeDirRecursive '" << candidate.second << '\'';
        const bool ok = Path::removeRecursive(candidate.second);
        // A directory that cannot be removed is left out of the count, and the loop goes on with
        // the next one.
        if (ok) ++removed;
        if (debug) {
            LogStream(log, Log::LOG_DEBUG) << PREFIX << "removeDirRecursive '" << candidate.second << "' finished with "
                                           << (ok ? "SUCCESS" : "ERROR");
        }
    }
    return removed;
}

}  // namespace util
