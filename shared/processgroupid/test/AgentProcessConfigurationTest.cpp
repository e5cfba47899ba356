/*
 * Checks how the agent's configuration text becomes settings, how single values are read from a
 * file, and how the file itself is found. Parser cases go through parse, which hands the settings
 * to an owning pointer, and each table row carries its own check. File cases write into a scratch
 * directory. Whatever depends on environment variables runs in a helper program, whose printed
 * line is compared, so this process keeps its own environment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "PgiTestSupport.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "testsupport/ChildProcess.h"

using namespace processgroupid;

namespace {

// Lets unique_ptr release the settings through the library. An ASSERT that leaves a test early
// then still frees them.
struct SettingsDeleter {
    void operator()(ProcessGroupIdSettings* settings) const { processgroupid_freeSettings(settings); }
};
using Settings = std::unique_ptr<ProcessGroupIdSettings, SettingsDeleter>;

// When a caller passes a plain C string, the temporary std::string is gone once this returns. The
// checks read texts such as hostGroup later, so they rely on the settings having copies of their
// own.
Settings parse(const std::string& text) { return Settings(processgroupid_parseSettings(text.c_str())); }

// Index of the java entry in agentTypeStates.
const int JAVA = 1;

}  // namespace

TEST(AgentProcessConfigurationTest, parsesSectionsKeysAndValuesAsTheHostAgentWritesThem) {
    struct Case {
        const char* text;
        std::function<bool(const ProcessGroupIdSettings&)> holds;
    };
    // Section names match in any case and may have characters after the known name, but no blanks
    // before the bracket. The flag wants exactly "on", though a trailing blank or carriage return
    // does no harm. A second blank before a value makes it unknown, hence "java  on" stays unset.
    // Group ids are hexadecimal with or without 0x; "zzz" and 0 are dropped, while an unknown
    // state such as "maybe" keeps the id with state 0. A repeated key takes its last value, and a
    // library path is cut to its directory after quotes are removed.
    const Case cases[] = {
        {"[General]\nremoveIdsFromPaths on\n", [](auto& s) { return s.removeIdsFromPaths == 1; }},
        {"[generalX]\nremoveIdsFromPaths on\n", [](auto& s) { return s.removeIdsFromPaths == 1; }},
        {"[general]\nremoveIdsFromPaths true\n", [](auto& s) { return s.removeIdsFromPaths == 0; }},
        {"[general]\nremoveIdsFromPaths ON\n", [](auto& s) { return s.removeIdsFromPaths == 0; }},
        {"[general]\r\nremoveIdsFromPaths on \r\n", [](auto& s) { return s.removeIdsFromPaths == 1; }},
        {"  [general]\nremoveIdsFromPaths on\n", [](auto& s) { return s.removeIdsFromPaths == 0; }},
        {"[other]\nremoveIdsFromPaths on\n", [](auto& s) { return s.removeIdsFromPaths == 0; }},
        {"[agentType]\njava on\n", [](auto& s) { return s.agentTypeStates[JAVA] == PGI_AGENT_TYPE_ON; }},
        {"[agentType]\njava  on\n", [](auto& s) { return s.agentTypeStates[JAVA] == PGI_AGENT_TYPE_UNSET; }},
        {"[agentType]\nJAVA not-global\nphp off\n",
         [](auto& s) { return s.agentTypeStates[JAVA] == PGI_AGENT_TYPE_NOT_GLOBAL && s.agentTypeStates[10] == 1; }},
        {"[groupIDs]\n0x1a2b off\n",
         [](auto& s) { return s.groupIdCount == 1 && s.groupIds[0].id == 0x1a2b && s.groupIds[0].state == 1; }},
        {"[groupIDs]\nzzz on\n0 on\n", [](auto& s) { return s.groupIdCount == 0; }},
        {"[groupIDs]\nff default\nabc maybe\n",
         [](auto& s) { return s.groupIdCount == 2 && s.groupIds[0].state == 3 && s.groupIds[1].state == 0; }},
        {"[general]\nrevision 42\nhostID 0x1F\n", [](auto& s) { return s.revision == 42 && s.hostID == 0x1f; }},
        {"[general]\nhostGroup a\nhostGroup b\n", [](auto& s) { return std::string(s.hostGroup) == "b"; }},
        {"[general]\ngroupIdEnvVarsTechTypeFilter nodejs\ngroupIdEnvVars A,B\n",
         [](auto& s) {
             return std::string(s.groupIdEnvVarsTechTypeFilter) == "nodejs" && std::string(s.groupIdEnvVars) == "A,B";
         }},
        {"[SpecializedAgent]\nlibraryPath64 /opt/x/lib64/libagent.so\nlibraryPath32 /opt/x/lib/libagent.so\n",
         [](auto& s) { return std::string(s.libraryPath) == "/opt/x/lib64"; }},
        {"[SpecializedAgent]\nlibraryPathMusl64 \"/opt/m/lib/libagent.so\"\n",
         [](auto& s) { return std::string(s.libraryPath) == "/opt/m/lib"; }},
        {"[general]\ncmdLineLimit\n", [](auto& s) { return s.cmdLineLimit == 0; }},
    };
    for (const Case& c : cases) {
        Settings settings = parse(c.text);
        // Stops here on null, because the check below dereferences the settings.
        ASSERT_NE(nullptr, settings) << c.text;
        EXPECT_TRUE(c.holds(*settings)) << c.text;
    }
}

TEST(AgentProcessConfigurationTest, nullTextIsRefusedWithASevereLine) {
    // The sink has to exist before the call whose log lines it is asked for.
    RecordingSink sink;
    EXPECT_EQ(nullptr, processgroupid_parseSettings(nullptr));
    EXPECT_TRUE(sink.has(PGI_LOG_SEVERE, "Got null group id config"));
    // Freeing null must be accepted, so callers can release the outcome of a failed parse without
    // a test.
    processgroupid_freeSettings(nullptr);
}

TEST(AgentProcessConfigurationTest, loadsAtMost256KiB) {
    ScratchDirectory dir;
    std::string text = "[general]\nhostGroup early\n";
    // The filler line alone has 307200 characters, more than the limit of 262144 bytes. The
    // revision behind it is therefore never read and stays 0, while the host group before it is.
    text += "# " + std::string(300 * 1024, 'x') + "\n";
    text += "[general]\nrevision 7\n";
    std::string path = dir.write("vemoragentproc.conf", text);
    Settings settings(processgroupid_loadSettingsFromFile(path.c_str()));
    ASSERT_NE(nullptr, settings);
    EXPECT_STREQ("early", settings->hostGroup);
    EXPECT_EQ(0u, settings->revision);

    RecordingSink sink;
    std::string missing = dir.path() + "/missing.conf";
    EXPECT_EQ(nullptr, processgroupid_loadSettingsFromFile(missing.c_str()));
    // Error 2 is ENOENT on Linux. A missing file is reported at debug level only, unlike null
    // text, which is severe.
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "Could not open \"" + missing + "\", error 2"));
}

TEST(AgentProcessConfigurationTest, singleValuesBySectionSeparatorAndQuotes) {
    ScratchDirectory dir;
    // The same key stands outside and inside a section, so a lookup that ignored sections would
    // return "outside" for both. The longer maxUse keys come before maxUse itself, so a comparison
    // by prefix would stop at 24M.
    std::string path = dir.write("container.conf",
                                 "containerName outside\n"
                                 "[container]\n"
                                 "containerName  \"web\" \n"
                                 "imageName = registry/app:1\n"
                                 "[other]\n"
                                 "tag x\n"
                                 "[limits]\n"
                                 "maxUsePerUser 24M\n"
                                 "maxUse.old 1M\n"
                                 "maxUse 64M\n");
    // A NUL separator means that blanks part key and value, which leaves the equals sign in "=
    // registry/app:1"; with '=' as separator it is removed. A null section finds the line ahead of
    // the first header. The key "tag" is not found under [container], since the search ends where
    // [other] begins.
    struct {
        const char* section;
        char separator;
        const char* key;
        const char* value;
    } cases[] = {
        {"[container]", '\0', "containerName", "web"},
        {"[CONTAINER]", '=', "imageName", "registry/app:1"},
        {"[container]", '\0', "imageName", "= registry/app:1"},
        {nullptr, '\0', "containerName", "outside"},
        {"[container]", '\0', "tag", nullptr},
        // A line whose key goes on names another key.
        {"[limits]", '\0', "maxUse", "64M"},
        {"[limits]", '\0', "maxUsePerUser", "24M"},
        {"[limits]", '\0', "maxUsePer", nullptr},
    };
    for (const auto& c : cases) {
        char* value = processgroupid_readConfigValue(path.c_str(), c.section, c.separator, c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(nullptr, value) << c.key;
        } else {
            ASSERT_NE(nullptr, value) << c.key;
            EXPECT_STREQ(c.value, value);
        }
        // The value is allocated for the caller, who frees it; for a key that was not found this
        // is free(nullptr), which does nothing.
        std::free(value);
    }
    EXPECT_EQ(nullptr, processgroupid_readConfigString((dir.path() + "/none").c_str(), nullptr, "x"));
}

TEST(AgentProcessConfigurationTest, flagValuesOfTheConfigurationFile) {
    ScratchDirectory dir;
    struct {
        const char* value;
        // Unlike removeIdsFromPaths, this flag also takes "true" and "1". A word that is neither
        // on nor off, such as "yes", leaves the caller's default in force, which the helper prints
        // as "default".
        const char* printed;
    } cases[] = {{"true", "1"}, {"1", "1"}, {"on", "1"}, {"off", "0"}, {"0", "0"}, {"yes", "default"}};
    for (const auto& c : cases) {
        std::string path = dir.write("proc.conf", std::string("[general]\nnoForkBeforePtrace ") + c.value + "\n");
        // Each value gets a fresh child that is pointed to the rewritten file through its
        // environment, so no value read for an earlier row can be carried over.
        ChildResult child = runProgram(helperPath("PgiChildHelper"), {"helper"},
                                       {"PGI_HELPER_MODE=configbool", "ZELUM_PA_CONFIG_PATH=" + path}, "");
        EXPECT_EQ(std::string(c.printed) + "\n", child.output) << c.value;
    }
}

TEST(AgentProcessConfigurationTest, pathSearchOrder) {
    ScratchDirectory dir;
    std::string helper = helperPath("PgiChildHelper");
    // The override variable wins, its name matched case-insensitively.
    ChildResult child = runProgram(
        helper, {"helper"},
        {"PGI_HELPER_MODE=confpath", "zelum_pa_config_path=/x/y.conf", "QV_VAR_CONFIG_DIR=" + dir.path()}, "");
    EXPECT_EQ("/x/y.conf\n", child.output);
    // Then the agent configuration directory (the default even when the file
    // is missing, since a program has no own library directory).
    std::string expected = dir.path() + "/corvaline/kestrova/agent/config/vemoragentproc.conf";
    child = runProgram(helper, {"helper"}, {"PGI_HELPER_MODE=confpath", "QV_VAR_CONFIG_DIR=" + dir.path()}, "");
    EXPECT_EQ(expected + "\n", child.output);
    // A file there that another user could have written is not read at all.
    if (geteuid() == 0) {
        // Only root can give a file to another user, here uid 65534, so this part is skipped for
        // other users. The helper then prints an empty line in place of the path that it printed
        // while the file was missing.
        ASSERT_EQ(0, testsupport::runShell("mkdir -p \"$(dirname '" + expected + "')\" && echo x > '" + expected +
                                           "' && chown 65534 '" + expected + "'")
                         .exitCode);
        child = runProgram(helper, {"helper"}, {"PGI_HELPER_MODE=confpath", "QV_VAR_CONFIG_DIR=" + dir.path()}, "");
        EXPECT_EQ("\n", child.output) << child.output;
    }
}
