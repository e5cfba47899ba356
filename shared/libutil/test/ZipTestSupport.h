// Test support for the ZIP writers: a runtime with a recording log and a flag
// registry, reading a whole archive out of a stream buffer, and Python's
// zipfile as the independent reader (test/data/zip/inspect_zip.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/FlagRegistry.h"
#include "util/IRuntime.h"

namespace ziptest {

// Why the archives of 65536 and more entries or of gigabytes are not built under
// ThreadSanitizer: they run on one thread, so it has nothing to check there, and
// its check of every byte that zlib clears for each entry or read() fills makes
// them run for tens of minutes, far past the test's time limit.
constexpr const char* bulkArchiveSkipReason =
    "single-threaded bulk archive: ThreadSanitizer checks nothing here and runs it for tens of minutes";

class TestRuntime : public util::IRuntime {
public:
    util::Log* getLog() override { return &log; }
    util::FlagRegistry& getFlagRegistry() override { return flags; }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }

    testsupport::RecordingLog log;
    util::FlagRegistry flags;
};

// Reads until end-of-file in reads of readSize bytes.
inline std::string readArchive(std::istream& in, size_t readSize) {
    std::string archive;
    std::vector<char> piece(readSize);
    while (in.read(piece.data(), static_cast<std::streamsize>(readSize)) || in.gcount() > 0) {
        archive.append(piece.data(), static_cast<size_t>(in.gcount()));
    }
    return archive;
}

inline std::string quote(const std::string& path) { return "'" + path + "'"; }

inline std::string inspectScript() { return testsupport::testDataPath("zip/inspect_zip.py"); }

// What Python's zipfile and struct read from an archive.
struct Entry {
    std::string name;
    int64_t method = 0;
    int64_t flags = 0;
    std::vector<int64_t> date;
    uint64_t size = 0;
    bool zip64Extra = false;
    bool hasDescriptor = false;
    uint64_t descriptorCompressed = 0;
    uint64_t descriptorUncompressed = 0;
};

struct Inspection {
    bool ok = false;
    std::vector<Entry> entries;
    bool zip64End = false;
    uint64_t centralDirectoryOffset = 0;
    std::string output;
};

// Inspects the archive file; extracts it below extractTo when given.
inline Inspection inspect(const std::string& archivePath, const std::string& extractTo = "") {
    Inspection result;
    const testsupport::ChildResult run =
        testsupport::runShell("python3 " + quote(inspectScript()) + " " + quote(archivePath) +
                              (extractTo.empty() ? "" : " " + quote(extractTo)));
    result.output = run.output;
    if (run.exitCode != 0) return result;
    std::unique_ptr<JSONValue> root(JSON::parse(run.output.c_str()));
    if (!root || !root->isObject()) return result;
    const JSONObject& object = root->asObject();
    result.zip64End = JSON::findChild(&object, "zip64End")->asBool();
    result.centralDirectoryOffset =
        static_cast<uint64_t>(JSON::findChild(&object, "centralDirectoryOffset")->asInteger());
    for (const JSONValue* item : *JSON::findArrayChild(&object, "entries")) {
        const JSONObject& fields = item->asObject();
        Entry entry;
        entry.name = JSON::findChild(&fields, "name")->asString();
        entry.method = JSON::findChild(&fields, "method")->asInteger();
        entry.flags = JSON::findChild(&fields, "flags")->asInteger();
        for (const JSONValue* part : JSON::findChild(&fields, "date")->asArray())
            entry.date.push_back(part->asInteger());
        entry.size = static_cast<uint64_t>(JSON::findChild(&fields, "size")->asInteger());
        entry.zip64Extra = JSON::findChild(&fields, "zip64Extra")->asBool();
        const JSONValue* descriptor = JSON::findChild(&fields, "descriptor");
        if (descriptor != nullptr && descriptor->isObject()) {
            entry.hasDescriptor = true;
            entry.descriptorCompressed =
                static_cast<uint64_t>(JSON::findChild(&descriptor->asObject(), "compressed")->asInteger());
            entry.descriptorUncompressed =
                static_cast<uint64_t>(JSON::findChild(&descriptor->asObject(), "uncompressed")->asInteger());
        }
        result.entries.push_back(entry);
    }
    result.ok = true;
    return result;
}

inline int unzipTest(const std::string& archivePath) {
    return testsupport::runShell("unzip -tqq " + quote(archivePath) + " >/dev/null 2>&1").exitCode;
}

}  // namespace ziptest
