#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/OptionTable.h"
#include "agent/TimerMode.h"
#include "testsupport/RecordingLog.h"
#include "util/String.h"

using testsupport::RecordingLog;

namespace {

// Fields of the kinds the option table writes, with defaults like the configuration's.
struct Fields {
    util::String text;
    std::string stdText;
    bool flag = true;
    int32_t triState = -1;
    uint64_t logFileSize = 10485760;
    uint64_t wait = 20000000;
    uint64_t bufferSize = 25165824;
    uint64_t limit = UINT64_MAX;
    uint64_t mask = 0xff;
    int32_t fileLevel = 4;
    int32_t consoleLevel = -1;
    char buffer[6] = "";
};

agent::OptionTable makeTable(Fields& f) {
    agent::OptionTable table;
    table.add("text", agent::OptionEntry::text("TEXT", f.text));
    table.add("stdtext", agent::OptionEntry::stdText("", f.stdText));
    table.add("flag", agent::OptionEntry::boolean("", f.flag));
    table.add("tri", agent::OptionEntry::triState("", f.triState));
    table.add("logfilesize", agent::OptionEntry::scaled("", f.logFileSize, 1));
    table.add("wait", agent::OptionEntry::scaled("", f.wait, 1000000));
    table.add("buffersize", agent::OptionEntry::size("", f.bufferSize, 1));
    table.add("limit", agent::OptionEntry::size("", f.limit, 1));
    table.add("mask", agent::OptionEntry::hex("", f.mask));
    table.add("loglevel", agent::OptionEntry::logLevel("", f.fileLevel));
    table.add("loglevelcon", agent::OptionEntry::logLevel("", f.consoleLevel));
    table.add("buffer", agent::OptionEntry::charBuffer("", f.buffer, sizeof f.buffer));
    return table;
}

}  // namespace

TEST(OptionTableTest, firstRowOfAKeyWins) {
    util::String first, second;
    agent::OptionTable table;
    table.add("k", agent::OptionEntry::text("A", first));
    table.add("k", agent::OptionEntry::text("B", second));
    ASSERT_NE(nullptr, table.find("k"));
    EXPECT_EQ("A", table.find("k")->envSuffix);
    EXPECT_EQ(nullptr, table.find("K"));
}

TEST(OptionTableTest, valuesParseByTheirRowType) {
    struct Case {
        const char* key;
        const char* value;
        // Reads the field after parsing, as text.
        std::string (*read)(const Fields&);
        const char* expected;
        const char* warning;  // part of the expected warning, or null for none
    };
    static const Case cases[] = {
        {"buffersize", "2mib", [](const Fields& f) { return std::to_string(f.bufferSize); }, "2097152", nullptr},
        {"buffersize", "2MIB", [](const Fields& f) { return std::to_string(f.bufferSize); }, "2", nullptr},
        {"buffersize", "64kib", [](const Fields& f) { return std::to_string(f.bufferSize); }, "65536", nullptr},
        {"buffersize", "x", [](const Fields& f) { return std::to_string(f.bufferSize); }, "0", nullptr},
        {"buffersize", "99999999999999999999", [](const Fields& f) { return std::to_string(f.bufferSize); }, "25165824",
         "5:overflow parsing argument '99999999999999999999' for option 'buffersize' - using default '25165824'"},
        {"buffersize", "17592186044416mib", [](const Fields& f) { return std::to_string(f.bufferSize); }, "25165824",
         "overflow parsing argument '17592186044416mib'"},
        {"limit", "-1", [](const Fields& f) { return std::to_string(f.limit); }, "18446744073709551615", nullptr},
        {"logfilesize", "-5", [](const Fields& f) { return std::to_string(f.logFileSize); }, "10485760",
         "5:overflow parsing argument '-5' for option 'logfilesize' - using default '10485760'"},
        {"logfilesize", "2mib", [](const Fields& f) { return std::to_string(f.logFileSize); }, "2", nullptr},
        {"wait", "7", [](const Fields& f) { return std::to_string(f.wait); }, "7000000", nullptr},
        {"wait", "9223372036855", [](const Fields& f) { return std::to_string(f.wait); }, "20000000",
         "using default '20000000'"},
        {"mask", "1aG", [](const Fields& f) { return std::to_string(f.mask); }, "26", nullptr},
        {"mask", "fffffffffffffffff", [](const Fields& f) { return std::to_string(f.mask); }, "255",
         "using default 'ff'"},
        {"flag", "Yes", [](const Fields& f) { return std::string(f.flag ? "true" : "false"); }, "true", nullptr},
        {"flag", " false", [](const Fields& f) { return std::string(f.flag ? "true" : "false"); }, "false", nullptr},
        {"flag", "1", [](const Fields& f) { return std::string(f.flag ? "true" : "false"); }, "true",
         "5:invalid argument '1' for option 'flag' - using default 'true'"},
        {"tri", "NO", [](const Fields& f) { return std::to_string(f.triState); }, "0", nullptr},
        {"tri", "true", [](const Fields& f) { return std::to_string(f.triState); }, "1", nullptr},
        {"tri", "maybe", [](const Fields& f) { return std::to_string(f.triState); }, "-1",
         "invalid argument 'maybe' for option 'tri' - using default 'auto'"},
        {"loglevel", "LOG_Warning", [](const Fields& f) { return std::to_string(f.fileLevel); }, "5", nullptr},
        {"loglevel", "off", [](const Fields& f) { return std::to_string(f.fileLevel); }, "8", nullptr},
        {"loglevel", "3", [](const Fields& f) { return std::to_string(f.fileLevel); }, "4",
         "5:invalid log level '3' in option 'loglevel' - using default 'info   '"},
        {"loglevelcon", "blah", [](const Fields& f) { return std::to_string(f.consoleLevel); }, "-1",
         "invalid log level 'blah' in option 'loglevelcon' - using default '<same as file loglevel>'"},
        {"buffer", "abcdefgh", [](const Fields& f) { return std::string(f.buffer); }, "abcde", nullptr},
        {"text", "any thing", [](const Fields& f) { return f.text.toStdString(); }, "any thing", nullptr},
        {"stdtext", "x=y", [](const Fields& f) { return f.stdText; }, "x=y", nullptr},
    };
    for (const Case& c : cases) {
        Fields fields;
        agent::OptionTable table = makeTable(fields);
        RecordingLog log;
        const agent::OptionEntry* entry = table.find(c.key);
        ASSERT_NE(nullptr, entry) << c.key;
        agent::OptionTable::parseValue(c.key, *entry, c.value, &log);
        EXPECT_EQ(c.expected, c.read(fields)) << c.key << "=" << c.value;
        if (c.warning == nullptr) {
            EXPECT_TRUE(log.empty()) << c.key << "=" << c.value << ": " << log.joined();
        } else {
            ASSERT_EQ(1u, log.lines().size()) << c.key << "=" << c.value;
            EXPECT_NE(std::string::npos, log.lines()[0].find(c.warning)) << log.lines()[0];
        }
    }
}

TEST(OptionTableTest, warningsAreSilentWithoutALogOrBelowItsThreshold) {
    Fields fields;
    agent::OptionTable table = makeTable(fields);
    agent::OptionTable::parseValue("flag", *table.find("flag"), "bad", nullptr);
    RecordingLog quiet(util::Log::LOG_SEVERE);
    agent::OptionTable::parseValue("flag", *table.find("flag"), "bad", &quiet);
    EXPECT_TRUE(quiet.empty());
    EXPECT_TRUE(fields.flag);
}

TEST(OptionTableTest, timerModesSelectAndDescribe) {
    const auto& modes = agent::TimerMode::getTable();
    EXPECT_EQ("pmc0x<counter>|cpu|os|runtime|posix|auto(default)", agent::TimerMode::describe(modes));
    struct Case {
        const char* text;
        bool matches;
        int32_t bits;
        int32_t counter;
    } cases[] = {
        {"pmc0x10001", true, 16, 65537}, {"pmc0x1", true, 16, 1}, {"PMC0x1", false, 63, -1}, {"cpu", true, 2, -1},
        {"cpux", false, 63, -1},         {"posix", true, 32, -1}, {"auto", true, 63, -1},    {"", false, 63, -1}};
    for (const Case& c : cases) {
        int32_t bits = 63, counter = -1;
        EXPECT_EQ(c.matches, agent::TimerMode::select(modes, c.text, bits, counter)) << c.text;
        EXPECT_EQ(c.bits, bits) << c.text;
        EXPECT_EQ(c.counter, counter) << c.text;
    }
}
