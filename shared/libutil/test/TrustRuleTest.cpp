#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/TrustedFile.h"

namespace {

// The judging user and another one: real users of the test machines.
constexpr uid_t JUDGING_USER = 1000;
constexpr uid_t OTHER_USER = 65534;

// A row of testing/trust-rule.txt, the table the installer and the preload pass too.
struct RuleRow {
    std::string kind, owner, mode, file, folder, above;
    std::string name() const { return kind + "-" + owner + "-" + mode; }
};

std::string trimmedCell(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<RuleRow> readRule() {
    std::ifstream in(testsupport::sourcePath("testing/trust-rule.txt"));
    std::vector<RuleRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("kind ", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '|');) cells.push_back(trimmedCell(cell));
        if (cells.size() != 6) throw std::runtime_error("a row of six cells: " + line);
        rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
    }
    return rows;
}

// Judges as the user while it lives.
class ActingAs {
public:
    explicit ActingAs(uid_t user) { EXPECT_EQ(0, ::seteuid(user)); }
    ~ActingAs() { EXPECT_EQ(0, ::seteuid(0)); }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
};

std::string verdictOf(const std::string& why) { return why.empty() ? "trusted" : why; }

TEST(TrustRuleTest, judgesEveryRowOfTheSharedTableAsItsColumnsSay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes files another user's";
    const std::vector<RuleRow> rows = readRule();
    ASSERT_EQ(48u, rows.size());
    // Folders the judging user may pass through.
    testsupport::ScratchDirectory scratch(testsupport::SHORT_PARENT, "kestrova-trust", 0755);
    scratch.makeDirectory("targets", 0755);
    std::vector<std::string> paths;
    for (const RuleRow& row : rows) {
        const bool link = row.kind == "link" || row.kind == "folder-link";
        const std::string made = scratch.at((link ? "targets/" : "") + row.name());
        if (row.kind == "folder" || row.kind == "folder-link") {
            scratch.makeDirectory(made.substr(scratch.path().size() + 1), 0755);
        } else {
            testsupport::writeFile(made, "content\n");
        }
        const uid_t owner = row.owner == "root" ? 0 : row.owner == "user" ? JUDGING_USER : OTHER_USER;
        ASSERT_EQ(0, ::chown(made.c_str(), owner, owner)) << made;
        ASSERT_EQ(0, ::chmod(made.c_str(), static_cast<mode_t>(std::stoul(row.mode, nullptr, 8)))) << made;
        paths.push_back(scratch.at(row.name()));
        if (link) {
            ASSERT_EQ(0, ::symlink(made.c_str(), paths.back().c_str())) << paths.back();
        }
    }
    ActingAs user(JUDGING_USER);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const RuleRow& row = rows[at];
        using util::file::Part;
        EXPECT_EQ(row.file, verdictOf(util::file::whyUntrusted(paths[at], Part::FILE))) << row.name();
        EXPECT_EQ(row.folder, verdictOf(util::file::whyUntrusted(paths[at], Part::FOLDER))) << row.name();
        EXPECT_EQ(row.above, verdictOf(util::file::whyUntrusted(paths[at], Part::FOLDER_ABOVE))) << row.name();
    }
}

}  // namespace
