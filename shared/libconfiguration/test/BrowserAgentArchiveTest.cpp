// Browser-agent archives made with the zip tool: what a source reads from
// them, the properties text, the archive list, and saving a received archive
// only once it has been read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "agent/configuration/JsAgentList.h"
#include "agent/configuration/ZipJSSource.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/IllegalArgumentException.h"
#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

namespace {

using agent::configuration::ZipJSSource;

struct Entry {
    std::string name;
    std::string content;
};

// The bytes of an archive that `zip` makes of these entries.
std::vector<char> zipArchive(const std::vector<Entry>& entries) {
    testsupport::ScratchDirectory tree("kestrova-jsagent-tree");
    std::string names;
    for (const Entry& entry : entries) {
        const std::string::size_type slash = entry.name.rfind('/');
        if (slash != std::string::npos) {
            testsupport::runShell("mkdir -p '" + tree.at(entry.name.substr(0, slash)) + "'");
        }
        tree.write(entry.name, entry.content);
        names += " '" + entry.name + "'";
    }
    const testsupport::ChildResult result =
        testsupport::runShell("cd '" + tree.path() + "' && zip -q -X archive.zip" + names);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string bytes = testsupport::readFile(tree.at("archive.zip"));
    return std::vector<char>(bytes.begin(), bytes.end());
}

std::vector<Entry> fullArchive() {
    return {{"core/c_core.js", "core();"},
            {"core/c_core_dbg.js", "core(/*debug*/);"},
            {"core/module.properties", "name=core\r\nversion=10285\r\n"},
            {"a_bcd/module.properties", "featurehash=e1\n"},
            {"a_bcd/e_bcd.js", "bcd();"},
            {"a_bcd/e_bcd_dbg.js", "bcd(/*debug*/);"},
            {"xyz/module.properties", "featurehash=e2\n"},
            {"xyz/e_xyz.js", "xyz();"},
            {"xyz/e_xyz_dbg.js", "xyz(/*debug*/);"},
            {"q_r/module.properties", "featurehash=\n"},
            {"q_r/x_r.js", "ignored();"},
            {"m_lost/module.properties", "featurehash=m\n"},
            {"m_lost/m_lost.js", "no debug variant"},
            {"v_vis/module.properties", "featurehash=v\n"},
            {"v_vis/v_vis.js", "vis();"},
            {"v_vis/v_vis_dbg.js", "vis(/*debug*/);"}};
}

ZipJSSource readSource(std::int64_t version, const std::vector<char>& bytes) {
    const util::zip::ZipFile archive = util::zip::openZipInMemory(bytes);
    return ZipJSSource(version, archive);
}

TEST(ZipJSSourceTest, readsCoreModulesAndVersionFromAnArchiveOfTheZipTool) {
    const ZipJSSource source = readSource(ZipJSSource::VERSION_FROM_ARCHIVE, zipArchive(fullArchive()));
    EXPECT_EQ(source.getVersion(), 10285);
    EXPECT_EQ(source.getCore(false), "core();");
    EXPECT_EQ(source.getCore(true), "core(/*debug*/);");
    // Directories in byte order: a_bcd, m_lost (no debug script: left out),
    // q_r (empty feature hash: ignored), v_vis, xyz (same id as a_bcd: wins).
    EXPECT_EQ(source.getModuleIds(), (std::vector<char>{'e', 'v', 'e'}));
    EXPECT_EQ(source.getModule('e', false), "xyz();");
    EXPECT_EQ(source.getModule('e', true), "xyz(/*debug*/);");
    EXPECT_EQ(source.getModule('v', true), "vis(/*debug*/);");
    EXPECT_EQ(source.getModule('m', false), "");
    EXPECT_EQ(source.getModule('x', false), "");
}

TEST(ZipJSSourceTest, versionAndCoreEdgeCases) {
    // A version given at construction wins; a missing or non-numeric one is 0.
    EXPECT_EQ(readSource(7, zipArchive(fullArchive())).getVersion(), 7);
    EXPECT_EQ(readSource(-1, zipArchive({{"core/module.properties", "version=beta\n"}})).getVersion(), 0);
    EXPECT_EQ(readSource(-1, zipArchive({{"core/module.properties", "name=x\n"}})).getVersion(), 0);
    // Without the debug core both core variants stay empty.
    const ZipJSSource halfCore =
        readSource(-1, zipArchive({{"core/c_core.js", "core();"}, {"core/module.properties", "version=3\n"}}));
    EXPECT_EQ(halfCore.getVersion(), 3);
    EXPECT_EQ(halfCore.getCore(false), "");
    EXPECT_EQ(halfCore.getCore(true), "");
    // Without the core properties the archive is unusable.
    EXPECT_THROW(readSource(-1, zipArchive({{"core/c_core.js", "core();"}})), util::MinizipException);
}

TEST(ModulePropertiesTest, linesOfKeyAndValue) {
    using Map = std::map<std::string, std::string>;
    const struct {
        std::string text;
        Map expected;
    } cases[] = {
        {"", {}},
        {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"k=v\nk=w\n", {{"k", "w"}}},
        {"no equals\nx=y", {{"x", "y"}}},
        {" key = value \n", {{" key ", " value "}}},
        {"a=b=c\n=empty\nlast=", {{"a", "b=c"}, {"", "empty"}, {"last", ""}}},
        {"only text", {}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(agent::configuration::parseModuleProperties(entry.text), entry.expected) << entry.text;
    }
}

TEST(JsAgentListTest, keepsOneSourcePerVersionInArrivalOrder) {
    namespace configuration = agent::configuration;
    const std::vector<char> bytes = zipArchive({{"core/module.properties", "version=1\n"}});
    configuration::JsAgentList list;
    for (const std::int64_t version : {5, 3, 9}) {
        configuration::addZipJSSource(list, std::make_shared<ZipJSSource>(readSource(version, bytes)));
    }
    const auto replacement = std::make_shared<ZipJSSource>(readSource(5, bytes));
    configuration::addZipJSSource(list, replacement);
    EXPECT_EQ(configuration::getJsAgentVersions(list), (std::vector<std::int64_t>{3, 9, 5}));
    EXPECT_EQ(configuration::findZipJSSource(list, 5), replacement);
    EXPECT_EQ(configuration::findZipJSSource(list, 4), nullptr);
    configuration::removeZipJSSource(list, 9);
    EXPECT_EQ(configuration::getJsAgentVersions(list), (std::vector<std::int64_t>{3, 5}));
    EXPECT_THROW(configuration::addZipJSSource(list, nullptr), util::IllegalArgumentException);
}

TEST(CreateZipJSSourceTest, savesAReadableArchiveByteForByteAndKeepsTheOldFileForAnUnreadableOne) {
    testsupport::ScratchDirectory directory("kestrova-jsagent");
    testsupport::RecordingLog log;
    const std::string path = directory.at("jsagent-10285.zip");
    const std::vector<char> bytes = zipArchive(fullArchive());
    const auto source = agent::configuration::createZipJSSource(&log, 10285, bytes, path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getCore(false), "core();");
    EXPECT_EQ(testsupport::readFile(path), std::string(bytes.begin(), bytes.end()));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    const testsupport::ChildResult check = testsupport::runShell("unzip -tq '" + path + "'");
    EXPECT_EQ(check.exitCode, 0) << check.output;

    const std::vector<char> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_THROW(agent::configuration::createZipJSSource(&log, 10285, truncated, path), util::MinizipException);
    EXPECT_EQ(testsupport::readFile(path), std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(log.empty()) << log.joined();

    // A directory that cannot take the file: a warning, and the archive still serves.
    const auto unsaved = agent::configuration::createZipJSSource(&log, 1, bytes, directory.at("missing/jsagent-1.zip"));
    EXPECT_EQ(unsaved->getVersion(), 1);
    EXPECT_TRUE(log.contains("Unable to store JS agent binary (will have to refetch on next agent start): "))
        << log.joined();
}

// A small archive that inflates far beyond its size is refused as soon as
// what is inflated goes beyond the bound of its size, and is not saved.
// (Archives whose headers lie about their sizes are seeds of the fuzz target.)
TEST(CreateZipJSSourceTest, anArchiveBeyondTheTotalOrTheInflationBoundsIsRefused) {
    testsupport::ScratchDirectory directory("kestrova-jsagent-bomb");
    testsupport::RecordingLog log;
    std::vector<Entry> ratioBomb = fullArchive();
    ratioBomb[0].content = std::string(2u << 20, ' ');
    // Eight module scripts, each allowed alone, together beyond the total; the
    // stored pad makes the archive large enough that the ratio allows them.
    std::vector<Entry> totalBomb = fullArchive();
    std::string pad;
    for (std::uint32_t state = 125; pad.size() < (700u << 10); state = state * 1103515245u + 12345u) {
        pad += static_cast<char>(state >> 24);
    }
    totalBomb.push_back({"pad", pad});
    for (const char id : std::string("abcdefgh")) {
        const std::string stem = std::string(1, id) + "_big/" + id + "_big";
        totalBomb.push_back({std::string(1, id) + "_big/module.properties", std::string("featurehash=") + id + "\n"});
        totalBomb.push_back({stem + ".js", std::string(9u << 20, id)});
        totalBomb.push_back({stem + "_dbg.js", "debug();"});
    }
    for (const auto& entries : {ratioBomb, totalBomb}) {
        const std::vector<char> bytes = zipArchive(entries);
        ASSERT_LT(bytes.size(), 1u << 20);
        const std::string path = directory.at("jsagent-1.zip");
        try {
            agent::configuration::createZipJSSource(&log, 1, bytes, path);
            ADD_FAILURE() << "accepted an archive of " << bytes.size() << " bytes";
        } catch (const util::MinizipException& error) {
            EXPECT_NE(std::string(error.what()).find("JS agent archive refused: its entries inflate to "),
                      std::string::npos)
                << error.what();
        }
        struct stat status;
        EXPECT_NE(stat(path.c_str(), &status), 0) << "a refused archive is not saved";
    }
    // A script that compresses as script does is read as before.
    std::vector<Entry> large = fullArchive();
    std::string script;
    for (int i = 0; script.size() < (3u << 20); ++i)
        script += "function f" + std::to_string(i * 7919 % 100003) + "(){}";
    large[0].content = script;
    EXPECT_EQ(readSource(1, zipArchive(large)).getCore(false), script);
}

}  // namespace
