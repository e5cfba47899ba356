// The agent binary candidates a path file names: absolute and normalised
// whatever the text, one per base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bootstrap.h"

namespace {

TEST(AgentBinaryCandidatesTest, everyCandidateIsAbsoluteAndNormalised) {
    const std::vector<std::string> bases = {"/var/lib/kestrova/storage", "/opt/kestrova"};
    const struct {
        const char* text;
        std::vector<std::string> candidates;
    } rows[] = {
        {"/opt/a/../b/libagent.so\n", {"/opt/b/libagent.so", "/opt/b/libagent.so"}},
        {"  lib/x.so ", {"/var/lib/kestrova/storage/lib/x.so", "/opt/kestrova/lib/x.so"}},
        // A drive letter is no root on Linux: the text stays below the base.
        {"C:", {"/var/lib/kestrova/storage/C:", "/opt/kestrova/C:"}},
        {"C:/agent/lib.so", {"/var/lib/kestrova/storage/C:/agent/lib.so", "/opt/kestrova/C:/agent/lib.so"}},
        {"../../lib.so", {"/var/lib/lib.so", "/lib.so"}},
        {" \n", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.candidates, Bootstrap::agentBinaryCandidates(row.text, bases)) << row.text;
    }
}

}  // namespace
