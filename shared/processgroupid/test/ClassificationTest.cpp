/*
 * Checks how a process is sorted into a group and node: text normalising, rule evaluation,
 * executable probes and full classifications. The rule tests work on RuleFixture, a context built
 * by hand with a few known items. Other tests fill a ProcessGroupIdInput themselves and call the
 * calculation directly. The rest start a real child, either node or a helper program, and examine
 * it through a callback while it is still running. Expected names, items and ids are then
 * compared, where an item marked as ignored is still listed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClassifiedProcess.h"
#include "PgiTestSupport.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/CalculationContext.h"
#include "processgroupid/ExecutableProbes.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessInput.h"

using namespace processgroupid;
using namespace pgitest;

namespace {

// The tests that start this program need Node.js installed at exactly this path.
const char* const NODE = "/usr/bin/node";
// Resuming standard input keeps node alive until that input closes, so the process can be examined
// meanwhile. The "ready" line shows that the script has started.
const char* const WAITING_SCRIPT = "process.stdout.write('ready\\n'); process.stdin.resume();\n";

}  // namespace

TEST(ClassificationTest, idNormaliserTable) {
    // Numbers joined by single dots collapse into one star, so "1.2.3" gives "*" while "1..2"
    // gives "*..*". A whole word of hexadecimal digits counts as an id too, in either case: "cafe"
    // becomes "*", but "cafes" and "abcdefg" stay because s and g are no such digits. In "0x12ab"
    // the x stays and both sides are replaced. A star that is already there joins the number
    // before it, so "3.*" gives "*".
    const char* cases[][2] = {
        {"/opt/app-1.2.3/bin", "/opt/app-*/bin"},
        {"web01", "web*"},
        {"web-5f7d8c9b4", "web-*"},
        {"/srv/a/release-123", "/srv/a/release-*"},
        {"app_2018-09-24", "app_*-*-*"},
        {"v2.0-final", "v*-final"},
        {"build.1.2.x", "build.*.x"},
        {"0x12ab", "*x*"},
        {"ABCD-12", "*-*"},
        {"12g", "*g"},
        {"g12", "g*"},
        {"abcdefg", "abcdefg"},
        {"my-service", "my-service"},
        {"1..2", "*..*"},
        {"cafe", "*"},
        {"/srv/cafe/app", "/srv/*/app"},
        {"deadbeef", "*"},
        {"a1b2", "*"},
        {"abc123", "*"},
        {"/srv/cafes", "/srv/cafes"},
        {"x1234", "x*"},
        {"node-0", "node-*"},
        {"1.", "*."},
        {".5", ".*"},
        {"3.*", "*"},
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        std::string text = c[0];
        // Works in place, and the replaced text is no longer than the original. The std::string
        // keeps its old size, so the comparison below goes by the terminating NUL and not by that
        // size.
        processgroupid_removeIds(&text[0]);
        EXPECT_STREQ(c[1], text.c_str()) << c[0];
    }
}

TEST(ClassificationTest, varnishVersionIds) {
    // The version is found inside longer text as well as on its own. A plus build is told apart
    // from a plain one: plus 4.0.3 gives 1 and plain 4.1.10 gives 2. For 3.0 the last number
    // matters, as 3.0.7 gives 0 and 3.0.5 gives 5. The row "4.10" pins that it gets the same id as
    // 4.1.10.
    const struct {
        const char* text;
        int id;
    } cases[] = {{"varnish-4.1.10", 2},
                 {"varnish-plus-6.0.1", 5},
                 {"varnish-3.0.7", 0},
                 {"varnish-3.0.5", 5},
                 {"varnish-4.10", 2},
                 {"7.0", 5},
                 {"varnishd (varnish-plus-4.0.3 revision)", 1},
                 {"varnish-5.1.2", 4}};
    for (const auto& c : cases) EXPECT_EQ(c.id, processgroupid_getVarnishVersionId(c.text)) << c.text;
}

namespace {

// A context over a fixed environment and item lists for the rule tables.
struct RuleFixture {
    // Owns the characters that env points into, so it must not change after the constructor has
    // filled env. The context likewise points at members of this object, which is why a fixture is
    // used where it was built and not copied.
    std::vector<std::string> envText;
    std::vector<char*> env;
    char* argv[2] = {const_cast<char*>("run"), nullptr};
    ProcessGroupIdInput input{};
    ProcessGroupIdResult result{};
    ProcessGroupIdSettings settings{};
    ProcessGroupIdContext context{};

    explicit RuleFixture(std::vector<std::string> environment) : envText(std::move(environment)) {
        for (auto& e : envText) env.push_back(&e[0]);
        // The environment is an array closed by a null pointer, as in a C program.
        env.push_back(nullptr);
        input.environment = env.data();
        input.commandLine = argv;
        context.input = &input;
        context.result = &result;
        context.settings = &settings;
        // The tests address these items by position: group item 0 is the executable name, group
        // item 1 the host group and node item 0 the executable path. Items that a rule adds come
        // after them.
        processgroupid_addGroupIdItem(&context, PGI_KEY_EXE_NAME, "run", true, false);
        processgroupid_addGroupIdItem(&context, PGI_KEY_HOST_GROUP, "hg", false, false);
        processgroupid_addNodeIdItem(&context, PGI_KEY_EXE_PATH, "/opt/app1/bin/run", true, false);
        std::strcpy(result.groupName, "run");
    }
    ~RuleFixture() { processgroupid_freeResult(&result); }
};

}  // namespace

TEST(ClassificationTest, groupingRules) {
    {
        RuleFixture f({"APP=webshop"});
        // A rule is made of fields parted by colons: condition, group statement, node statement,
        // process type and SPLIT; trailing ones may be left out. Here APP contains "shop", so its
        // whole value becomes the group name. The executable name is then ignored, a rule result
        // is added as third item, and the node side is untouched because the rule has no node
        // statement.
        processgroupid_applyGroupIdRules(&f.context, "CONTAINS,ENV_VAR APP,shop:substring,ENV_VAR APP,,,false");
        EXPECT_STREQ("webshop", f.result.groupName);
        ASSERT_EQ(3u, f.result.groupIdItemCount);
        EXPECT_EQ(1, f.result.groupIdItems[0].ignored);
        EXPECT_EQ(0, f.result.groupIdItems[1].ignored);  // HOST_GROUP stays
        EXPECT_EQ(uint32_t(PGI_KEY_RULE_RESULT), f.result.groupIdItems[2].key);
        EXPECT_STREQ("webshop", f.result.groupIdItems[2].value);
        EXPECT_EQ(0, f.result.nodeIdItems[0].ignored);
    }
    {
        RuleFixture f({"APP=webshop"});
        // The same rule with SPLIT in the fifth field divides the existing group further instead
        // of replacing it. The value is appended to the name, giving "run webshop", and the
        // executable name goes on counting.
        processgroupid_applyGroupIdRules(&f.context, "CONTAINS,ENV_VAR APP,shop:substring,ENV_VAR APP,,,false:::SPLIT");
        EXPECT_STREQ("run webshop", f.result.groupName);
        EXPECT_EQ(0, f.result.groupIdItems[0].ignored);
        EXPECT_EQ(3u, f.result.groupIdItemCount);
    }
    {
        // The first rule does not apply; the second replaces group and node.
        RuleFixture f({"APP=webshop"});
        // Rules are parted by semicolons. X is not set, so the first one fails. The second cuts
        // "app1" out of "/opt/app1/bin/run", between "/opt/" and "/bin", and takes "shop" as what
        // follows "web" in "webshop".
        processgroupid_applyGroupIdRules(
            &f.context,
            "EQUALS,ENV_VAR X,1:substring,ENV_VAR APP,,,false;ALL,,:substring,EXE_PATH,/opt/,/bin,false:"
            "substring,ENV_VAR APP,web,,false");
        EXPECT_STREQ("app1", f.result.groupName);
        EXPECT_STREQ("shop", f.result.nodeName);
        EXPECT_EQ(1, f.result.nodeIdItems[0].ignored);
    }
    {
        // A typed rule applies only to its type and says so in a DUMMY item.
        RuleFixture f({"APP=webshop"});
        // The fixture's type is still the zero it was initialised with, so a Tomcat rule leaves
        // the name alone. Once the type is set, the rule applies, and the lower-case spelling
        // shows that the type's name is compared without regard to case.
        processgroupid_applyGroupIdRules(&f.context, "ALL,,:substring,ENV_VAR APP,,,false::Tomcat");
        EXPECT_STREQ("run", f.result.groupName);
        f.result.processGroupType = PGI_TYPE_TOMCAT;
        processgroupid_applyGroupIdRules(&f.context, "ALL,,:substring,ENV_VAR APP,,,false::tomcat");
        EXPECT_STREQ("webshop", f.result.groupName);
        EXPECT_STREQ("groupType: 3", f.result.groupIdItems[f.result.groupIdItemCount - 1].value);
    }
}

TEST(ClassificationTest, ruleConditionsAndStatements) {
    RuleFixture f({"APP=WebShop-17"});
    // Comparisons ignore case, for values as well as for key names. A variable that is not set
    // makes both EQUALS and NOT_EQUALS fail, so a negated condition still needs a value to look
    // at. ALL holds without one, but its two commas are required: "ALL" alone is refused as
    // malformed.
    const struct {
        const char* condition;
        bool holds;
    } conditions[] = {
        {"EQUALS,ENV_VAR X,1", false},
        {"NOT_EQUALS,ENV_VAR X,1", false},
        {"STARTS,ENV_VAR APP,web", true},
        {"NOT_STARTS,ENV_VAR APP,web", false},
        {"ENDS,ENV_VAR app,-17", true},
        {"NOT_ENDS,ENV_VAR APP,x", true},
        {"CONTAINS,EXE_PATH,APP1", true},
        {"NOT_CONTAINS,exe_name,ru", false},
        {"equals,ENV_VAR APP,webshop-17", true},
        {"ALL,,", true},
        {"UNKNOWN,ENV_VAR APP,x", false},
        {"BOGUS,ENV_VAR APP,x", false},
        {"ALL", false},
        {"EQUALS,PROPERTY a,b", false},
        {"EQUALS,NO_SUCH_KEY,b", false},
    };
    RecordingSink sink;
    for (const auto& c : conditions) {
        EXPECT_EQ(c.holds, processgroupid_evaluateRuleCondition(&f.context, c.condition)) << c.condition;
    }
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "unknown rule condition \"BOGUS\""));
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "invalid rule condition \"ALL\""));

    // The fields are the source, the text before the part, the text after it and whether to
    // normalise ids. With "shop-" as start, "WebShop-17" leaves "17", which normalising turns into
    // "*". An empty delimiter means that end of the value, whereas one that does not occur gives
    // no result at all. A statement with too few fields is refused as well.
    const struct {
        const char* statement;
        const char* text;  // NULL: no result
    } statements[] = {
        {"substring,EXE_PATH,/opt/,/bin,false", "app1"},
        {"SUBSTRING,ENV_VAR APP,shop-,,true", "*"},
        {"substring,ENV_VAR APP,,-,false", "WebShop"},
        {"substring,ENV_VAR APP,nope,,false", nullptr},
        {"substring,ENV_VAR APP,,nope,false", nullptr},
        {"substring,ENV_VAR APP,,", nullptr},
        {"cut,ENV_VAR APP,,,false", nullptr},
    };
    for (const auto& s : statements) {
        char output[256];
        bool given = processgroupid_evaluateRuleStatement(&f.context, s.statement, output, sizeof output);
        // Checks the return value first; the output is compared only when a text was both expected
        // and given, since otherwise it may be uninitialised.
        EXPECT_EQ(s.text != nullptr, given) << s.statement;
        if (s.text != nullptr && given) {
            EXPECT_STREQ(s.text, output) << s.statement;
        }
    }
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "unknown rule statement \"cut\""));
}

TEST(ClassificationTest, injectionRules) {
    RuleFixture f({});
    RecordingSink sink;
    // An injection rule has four fields: id, process type, INCLUDE or EXCLUDE, and a condition. An
    // empty type applies to all processes.
    InjectionRuleResult r = processgroupid_evaluateInjectionRules(&f.context, "17::EXCLUDE:ALL,,");
    EXPECT_TRUE(r.matched);
    EXPECT_FALSE(r.include);
    EXPECT_EQ(17, r.ruleId);
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "using rule \"17::EXCLUDE:ALL,,\""));

    // The action is case-sensitive, and an unknown one ends the evaluation: rule 18 would match
    // anything, yet nothing is reported as matched.
    r = processgroupid_evaluateInjectionRules(&f.context, "17::exclude:ALL,,;18::INCLUDE:ALL,,");
    EXPECT_FALSE(r.matched);
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "unknown rule type \"exclude\""));

    // In contrast to an unknown action, a malformed condition, a rule with too few fields and a
    // rule that does not apply are each passed over. The search therefore gets as far as rule 9.
    r = processgroupid_evaluateInjectionRules(&f.context,
                                              "17::EXCLUDE:ALL;5:x;x:Tomcat:INCLUDE:ALL,,;9::INCLUDE:ALL,,");
    EXPECT_TRUE(r.matched);
    EXPECT_TRUE(r.include);
    EXPECT_EQ(9, r.ruleId);
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "invalid rule condition \"ALL\""));
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "invalid rule \"5:x\""));
}

TEST(ClassificationTest, injectionRulesFromTheEnvironmentComeFirst) {
    // Rule 4 in the environment excludes and rule 8 in the settings includes, both for every
    // process. The reported rule id thus shows which source was consulted first.
    std::vector<std::string> envText{"QV_INJECTION_RULES=4::EXCLUDE:ALL,,"};
    std::vector<char*> env{&envText[0][0], nullptr};
    char* argv[] = {const_cast<char*>("/opt/x/run"), nullptr};
    ProcessGroupIdInput input{};
    // The input is made up, but its pid belongs to this test, so lookups by pid meet an existing
    // process.
    input.pid = getpid();
    input.exePath = "/opt/x/run";
    input.workDir = "/";
    input.commandLine = argv;
    input.environment = env.data();
    input.containerId = "";
    SettingsHolder holder("[general]\ninjectionRules 8::INCLUDE:ALL,,\n[agentType]\nnodejs on\n");
    ProcessGroupIdResult result = processgroupid_calculate(&input, holder.settings);
    EXPECT_EQ(1, result.ruleMatched);
    EXPECT_EQ(4, result.ruleId);
    EXPECT_EQ(12, result.injectionDecision[11]);
    processgroupid_freeResult(&result);
    // Ends the environment before its only entry. The same input then has no rules of its own, and
    // rule 8 from the settings decides.
    env[0] = nullptr;
    result = processgroupid_calculate(&input, holder.settings);
    EXPECT_EQ(8, result.ruleId);
    EXPECT_EQ(6, result.injectionDecision[11]);
    processgroupid_freeResult(&result);
}

TEST(ClassificationTest, goExecutablesBySectionAndNginxByNameAndMarker) {
    ScratchDirectory dir("pgi-probes");
    std::string section = dir.write("section", std::string(16, 'x'));
    std::string go = dir.at("goapp");
    std::string stripped = dir.at("gostripped");
    std::string command = "objcopy --add-section .gopclntab=" + section + " /bin/true " + go +
                          " && objcopy --strip-all " + go + " " + stripped;
    ASSERT_EQ(0, testsupport::runShell(command).exitCode);
    RecordingSink sink;
    EXPECT_TRUE(processgroupid_isGoExecutable(go.c_str()));
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "GoTechDetector: found section .gopclntab"));
    EXPECT_TRUE(processgroupid_isGoExecutable(stripped.c_str()));
    EXPECT_FALSE(processgroupid_isGoExecutable("/bin/true"));
    // The 16 letters are no ELF file at all, which has to be refused just like an ELF file without
    // the section.
    EXPECT_FALSE(processgroupid_isGoExecutable(section.c_str()));
    EXPECT_FALSE(processgroupid_isGoExecutable(dir.at("missing").c_str()));
    EXPECT_TRUE(sink.has(PGI_LOG_INFO, "GoTechDetector: could not open executable '" + dir.at("missing") + "'"));
    // A header that points its section-name table outside the file.
    std::string broken = readFile(go);
    // In a 64-bit ELF header, bytes 62 and 63 hold the index of the section-name table. Read as
    // little endian they now give 0x7fff, or 32767, far beyond the sections this file has.
    broken[62] = static_cast<char>(0xff);
    broken[63] = static_cast<char>(0x7f);
    std::string brokenPath = dir.write("broken", broken);
    EXPECT_FALSE(processgroupid_isGoExecutable(brokenPath.c_str()));
    EXPECT_TRUE(sink.has(PGI_LOG_INFO, "GoTechDetector: malformed elf executable '" + brokenPath + "'"));
    // Section headers at an offset so far past the read window that adding the
    // header's size wraps it back inside: refused, nothing read outside.
    std::string wrapping = readFile(go);
    // Goes into bytes 40 to 47, the section header offset of a 64-bit ELF file. In little endian
    // it is 2^64 - 269, so adding 269 or more wraps round to a small number that would pass a
    // plain upper-bound check.
    const unsigned char farOffset[8] = {0xf3, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    wrapping.replace(40, 8, reinterpret_cast<const char*>(farOffset), 8);
    EXPECT_FALSE(processgroupid_isGoExecutable(dir.write("wrapping", wrapping).c_str()));
    // The executable names the group once, not once by the probe and again
    // by the common step.
    {
        Classified classified(go, {"goapp"}, {}, "/", nullptr);
        EXPECT_EQ(PGI_TYPE_GO, classified.result.processGroupType);
        EXPECT_STREQ("goapp", classified.result.groupName);
        EXPECT_EQ(0, classified.group(PGI_KEY_EXE_NAME)->ignored);
    }

    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7f escape. The length of 40 covers the whole text, from the ELF magic to the last dot.
    std::string withMarker = std::string(
        "\x7f"
        "ELF....nginx version: nginx/1.22.1\n....",
        40);
    // Name and content both have to fit. "nginx1" and "openresty" are accepted names, while
    // "nginxd" and "web" are not, whatever they contain. The last two rows have the right name but
    // are refused for their content: a version text without a line end and one with 60 characters
    // after the marker.
    const struct {
        const char* name;
        std::string content;
        bool nginx;
    } cases[] = {
        {"nginx", withMarker, true},
        {"nginx-debug", withMarker, true},
        {"nginx1", withMarker, true},
        {"openresty", withMarker, true},
        {"nginxd", withMarker, false},
        {"web", withMarker, false},
        {"nginx", std::string("nginx version: nginx/1.2"), false},
        {"nginx", std::string("nginx version: ") + std::string(60, 'x') + "\n", false},
    };
    for (const auto& c : cases) {
        // The row's index names a directory of its own, since several rows use the file name
        // "nginx" and the name itself is under test.
        std::string sub = dir.at(std::string("n") + std::to_string(&c - cases));
        mkdir(sub.c_str(), 0700);
        std::string path = sub + "/" + c.name;
        // write takes a path relative to the scratch directory, so the directory's own path and
        // the slash after it are cut off.
        dir.write(path.substr(dir.path().size() + 1), c.content);
        EXPECT_EQ(c.nginx, processgroupid_isNginxExecutable(path.c_str())) << c.name;
    }
    // A process may have no known executable path, so null must simply give false.
    EXPECT_FALSE(processgroupid_isNginxExecutable(nullptr));
}

TEST(ClassificationTest, goProcessesByTheirCgoSymbols) {
    // The helper exports crosscall2 and _cgo_panic; this test program none.
    ChildResult child = runProgram(helperPath("PgiGoSymbolsHelper"), {"PgiGoSymbolsHelper"}, {}, "");
    EXPECT_EQ("go=1 matched=2\n", child.output);
    // Looks at the running process, not at a file, which is why the positive case needs a separate
    // helper program.
    EXPECT_FALSE(processgroupid_isGoProcess());
}

// A package file another user made endless or blocking is read no further
// than a package file may be long, and never waited for: the application is
// then named by its script, as without a name. The process is a helper named
// like node, which itself reads no package file.
TEST(ClassificationTest, aPackageFileThatIsNoSmallFileIsNotWaitedFor) {
    ScratchDirectory dir("pgi-node-package");
    const std::string node = dir.at("node");
    // The copy is named node so that the process is classified as Node.js by its executable,
    // although it never runs the script.
    ASSERT_EQ(0, testsupport::runShell("cp " + helperPath("PgiChildHelper") + " " + node).exitCode);
    struct Case {
        const char* name;
        std::string make;  // shell commands in the application's directory
    };
    // Between them the rows cover a read that would block, one that would never end, a file far
    // too large and content that starts with NUL bytes. In the last row a valid name follows the
    // NULs and must still not be used.
    const Case cases[] = {
        {"a FIFO with a writer that never writes", "mkfifo package.json"},
        {"a link to /dev/zero", "ln -s /dev/zero package.json"},
        {"a sparse file of 100 GB", "truncate -s 100G package.json"},
        {"NUL bytes", "head -c 100000 /dev/zero > package.json"},
        {"NUL bytes before the name", "printf '\\0\\0{\"name\": \"hidden\"}' > package.json"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string app = dir.at(std::string("app") + std::to_string(&test - cases));
        // Written before the shell commands run, because they change into this directory and it
        // has to exist by then.
        dir.write(app.substr(dir.path().size() + 1) + "/server.js", "// the script\n");
        ASSERT_EQ(0, testsupport::runShell("cd " + app + " && " + test.make).exitCode);
        // Holds the FIFO's other end open without writing.
        const int writer = ::open((app + "/package.json").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        classifyWhileRunning(node, {"node", "server.js"}, {"PGI_HELPER_MODE=wait"}, app, nullptr,
                             [&](const Classified& c) {
                                 EXPECT_EQ(PGI_TYPE_NODEJS, c.result.processGroupType);
                                 EXPECT_EQ("<none>", c.groupValue(PGI_KEY_NODEJS_APP_NAME));
                                 EXPECT_STRNE("hidden", c.result.groupName);
                             });
        if (writer >= 0) ::close(writer);
    }
}

TEST(ClassificationTest, nodeApplicationNamedByItsPackage) {
    ScratchDirectory dir("pgi-node");
    dir.write("app/package.json", "{\"name\": \"shop-frontend\", \"version\": \"1.0.0\"}\n");
    // node really loads this module at start, so it has to exist or the child would exit before it
    // can be examined.
    dir.write("app/node_modules/dotenv/config.js", "// loaded by -r\n");
    dir.write("app/server.js", WAITING_SCRIPT);
    // The script is the first word that is neither an option nor an option's value. "-r" takes the
    // next word, so "dotenv/config" must be skipped, whereas "--inspect=0" carries its value with
    // it.
    classifyWhileRunning(NODE, {"node", "--inspect=0", "-r", "dotenv/config", "server.js"}, {}, dir.at("app"), nullptr,
                         [&](const Classified& c) {
                             EXPECT_EQ(PGI_TYPE_NODEJS, c.result.processGroupType);
                             EXPECT_STREQ("shop-frontend", c.result.groupName);
                             EXPECT_EQ("shop-frontend", c.groupValue(PGI_KEY_NODEJS_APP_NAME));
                             EXPECT_EQ(dir.at("app/server.js"), c.groupValue(PGI_KEY_NODEJS_SCRIPT_NAME));
                             // The script's path is recorded but ignored while the package gives
                             // the name. The group id below is accordingly made from
                             // "shop-frontend" alone.
                             EXPECT_EQ(1, c.group(PGI_KEY_NODEJS_SCRIPT_NAME)->ignored);
                             EXPECT_EQ(dir.at("app"), c.groupValue(PGI_KEY_NODEJS_APP_BASE_DIR));
                             EXPECT_EQ(1, c.group(PGI_KEY_EXE_NAME)->ignored);
                             EXPECT_EQ(processgroupid_stringId("shop-frontend"), c.result.groupId);
                         });
    // A script inside a package under node_modules never reaches the
    // application's package.json; a directory start uses its "main".
    dir.write("app/node_modules/tool/package.json", "{\"name\": \"tool\"}\n");
    dir.write("app/node_modules/tool/bin/run.js", WAITING_SCRIPT);
    dir.write("app/node_modules/bare/bin/run.js", WAITING_SCRIPT);
    dir.write("svc/package.json", "{\"name\": \"svc\", \"main\": \"lib/start\"}\n");
    dir.write("svc/lib/start.js", WAITING_SCRIPT);
    // "tool" has a package file of its own and is named by it. "bare" has none, and the search
    // stops short of the application's package, so the script's file name is used; this row also
    // shows that "--inspect" takes no separate value and that ".js" is added to "bin/run". For the
    // directory "../svc", its "main" of "lib/start" leads to lib/start.js.
    const struct {
        std::vector<std::string> arguments;
        const char* name;
        const char* script;
    } cases[] = {
        {{"node", "node_modules/tool/bin/run.js"}, "tool", "app/node_modules/tool/bin/run.js"},
        {{"node", "--inspect", "node_modules/bare/bin/run"}, "run.js", "app/node_modules/bare/bin/run.js"},
        {{"node", "../svc"}, "svc", "svc/lib/start.js"},
    };
    for (const auto& k : cases) {
        classifyWhileRunning(NODE, k.arguments, {}, dir.at("app"), nullptr, [&](const Classified& c) {
            EXPECT_STREQ(k.name, c.result.groupName) << k.arguments.back();
            EXPECT_EQ(dir.at(k.script), c.groupValue(PGI_KEY_NODEJS_SCRIPT_NAME));
        });
    }
    // With the script in the names it is given relative to the package.
    SettingsHolder holder("[general]\naddNodejsScriptNameToPGI on\n");
    classifyWhileRunning(NODE, {"node", "server.js"}, {}, dir.at("app"), holder.settings, [&](const Classified& c) {
        // With the setting on, the script counts towards the group, so two scripts of the same
        // package are kept apart. The base directory then counts on the node side as well.
        EXPECT_STREQ("server.js (shop-frontend)", c.result.groupName);
        EXPECT_EQ("server.js", c.groupValue(PGI_KEY_NODEJS_SCRIPT_NAME));
        EXPECT_EQ(0, c.group(PGI_KEY_NODEJS_SCRIPT_NAME)->ignored);
        EXPECT_EQ(0, c.node(PGI_KEY_NODEJS_APP_BASE_DIR)->ignored);
    });
}

namespace {

// The host name a caller hands the library in place of the file.
bool givenHostName(const char* path, char* buffer, size_t* length) {
    const std::string text = "given-host\n";
    if (std::strcmp(path, PGI_HOSTNAME_FILE) != 0 || *length < text.size()) return false;
    std::memcpy(buffer, text.data(), text.size());
    *length = text.size();
    return true;
}

}  // namespace

// A caller that stands in the examined process's root names it: the
// process's files are looked up below it, and the host name comes through
// the readFile provider.
TEST(ClassificationTest, aGivenRootIsWhereTheProcessFilesAreLookedUp) {
    // Short wherever the checkout lies: a root holds at most 99 bytes.
    ScratchDirectory dir(testsupport::SHORT_PARENT, "kestrova-pgi-root", 0700);
    dir.write("srv/app/package.json", "{\"name\": \"in-root\"}\n");
    dir.write("srv/app/server.js", WAITING_SCRIPT);
    // The input takes pointers to changeable characters, so the words are kept in strings here
    // rather than passed as literals.
    std::string words[] = {"node", "/srv/app/server.js"};
    char* commandLine[] = {&words[0][0], &words[1][0], nullptr};
    char* environment[] = {nullptr};
    ProcessGroupIdInput input{};
    input.pid = ::getpid();
    // The paths are given as the examined process sees them. Below the root, "/srv/app" leads to
    // srv/app in the scratch directory, where the package file was written.
    input.exePath = NODE;
    input.workDir = "/srv/app";
    input.commandLine = commandLine;
    input.environment = environment;
    input.containerId = "";
    const std::string root = dir.path() + "/";
    ProcessGroupIdResult result = processgroupid_calculateUnderRoot(&input, nullptr, root.c_str());
    EXPECT_EQ(0, result.invalid);
    EXPECT_EQ(PGI_TYPE_NODEJS, result.processGroupType);
    EXPECT_STREQ("in-root", result.groupName);
    processgroupid_freeResult(&result);
    // Without the root the same process is looked up in the caller's.
    result = processgroupid_calculate(&input, nullptr);
    // Only the root differs between the two calls, so the changed name shows that the first one
    // really looked below it.
    EXPECT_STRNE("in-root", result.groupName);
    processgroupid_freeResult(&result);

    ProcessGroupIdHooks hooks{};
    // The other hooks stay null, as the structure is zero-initialised and just this provider is
    // set.
    hooks.readFile = givenHostName;
    processgroupid_setHooks(&hooks);
    char host[257];
    const size_t length = processgroupid_readHostname(host, sizeof host);
    // Hooks apply to the whole process, so they are taken out again before the check; otherwise
    // later tests would get the made-up host name.
    processgroupid_setHooks(nullptr);
    // The line end is not part of the name: of the 11 bytes handed over, 10 are left.
    EXPECT_EQ("given-host", std::string(host, length));
}

TEST(ClassificationTest, nodeWithoutScriptAndUnderPm2) {
    ScratchDirectory dir("pgi-pm2");
    dir.write("pm2/lib/ProcessContainerFork.js", WAITING_SCRIPT);
    dir.write("shop/package.json", "{\"name\": \"shop\"}\n");
    dir.write("shop/index.js", "");
    // Under PM2, node is started with PM2's own container script. The application's script is
    // taken from pm_exec_path in the pm2_env variable, and the package beside it gives the name.
    // The empty index.js is never run; it only has to be found.
    classifyWhileRunning(NODE, {"node", dir.at("pm2/lib/ProcessContainerFork.js")},
                         {"pm2_env={\"pm_exec_path\":\"" + dir.at("shop/index.js") + "\",\"x\":1}"}, dir.path(),
                         nullptr, [&](const Classified& c) {
                             EXPECT_STREQ("shop", c.result.groupName);
                             EXPECT_EQ(dir.at("shop/index.js"), c.groupValue(PGI_KEY_NODEJS_SCRIPT_NAME));
                         });
    // Without pm2_env the application is unknown, and the process is recorded under the fixed
    // script name "bin/pm2", not under the path of the container script.
    classifyWhileRunning(NODE, {"node", dir.at("pm2/lib/ProcessContainerFork.js")}, {}, dir.path(), nullptr,
                         [&](const Classified& c) { EXPECT_EQ("bin/pm2", c.groupValue(PGI_KEY_NODEJS_SCRIPT_NAME)); });
    // node -e has no script: grouped by its executable.
    classifyWhileRunning(NODE, {"node", "-e", WAITING_SCRIPT}, {}, dir.path(), nullptr, [&](const Classified& c) {
        EXPECT_EQ(PGI_TYPE_DEFAULT, c.result.processGroupType);
        EXPECT_STREQ("node", c.result.groupName);
    });
}

TEST(ClassificationTest, apacheNamedByItsServerRoot) {
    ScratchDirectory dir("pgi-httpd");
    std::string httpd = dir.at("httpd");
    ASSERT_EQ(0, testsupport::runShell("cp " + helperPath("PgiChildHelper") + " " + httpd).exitCode);
    // The helper only waits, under the name httpd, so everything expected here comes from its
    // arguments. The last part of the server root "/srv/shop" ends up in the name, and the
    // relative "-f" path is resolved against that root.
    classifyWhileRunning(httpd, {"httpd", "-d", "/srv/shop", "-f", "conf/httpd.conf"}, {"PGI_HELPER_MODE=wait"}, "",
                         nullptr, [&](const Classified& c) {
                             EXPECT_EQ(PGI_TYPE_APACHE, c.result.processGroupType);
                             EXPECT_STREQ("Apache Web Server shop", c.result.groupName);
                             EXPECT_EQ("/srv/shop/conf/httpd.conf", c.groupValue(PGI_KEY_APACHE_CONFIG_PATH));
                             EXPECT_EQ(1, c.group(PGI_KEY_APACHE_CONFIG_PATH)->isPath);
                         });
}

TEST(ClassificationTest, cloudAndContainerEnvironmentsOfChildren) {
    std::string helper = helperPath("PgiChildHelper");
    const std::vector<std::string> wait{"PGI_HELPER_MODE=wait"};
    // Puts the helper's wait mode in front of a case's own variables, since the child has to stay
    // alive while it is examined. The list is taken by value, so wait itself does not change.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), wait.begin(), wait.end());
        return extra;
    };
    // Region and function name identify the function, so the id is made from the two joined
    // together, "eu-west-1orders". The executable name is ignored and the node id is 0, so
    // instances are not told apart.
    classifyWhileRunning(helper, {"x"}, with({"AWS_REGION=eu-west-1", "AWS_LAMBDA_FUNCTION_NAME=orders"}), "", nullptr,
                         [&](const Classified& c) {
                             EXPECT_STREQ("AWS Lambda orders", c.result.groupName);
                             EXPECT_EQ(1, c.group(PGI_KEY_EXE_NAME)->ignored);
                             EXPECT_EQ(processgroupid_stringId("eu-west-1orders"), c.result.groupId);
                             EXPECT_EQ(0u, c.result.nodeId);
                         });
    {
        RecordingSink sink;
        // The region alone does not make a Lambda function: the process keeps the name of its
        // executable, and the log line tells which variable was absent.
        classifyWhileRunning(helper, {"x"}, with({"AWS_REGION=eu-west-1"}), "", nullptr,
                             [&](const Classified& c) { EXPECT_STREQ("PgiChildHelper", c.result.groupName); });
        EXPECT_TRUE(sink.has(PGI_LOG_INFO, "AWS_REGION: eu-west-1, AWS_LAMBDA_FUNCTION_NAME: NULL"));
    }
    // Here the project is appended to the executable's name, while the instance goes to the node
    // side only.
    classifyWhileRunning(helper, {"x"}, with({"GOOGLE_CLOUD_PROJECT=proj", "GAE_SERVICE=api", "GAE_INSTANCE=i-1"}), "",
                         nullptr, [&](const Classified& c) {
                             EXPECT_STREQ("PgiChildHelper proj", c.result.groupName);
                             EXPECT_STREQ("i-1", c.result.nodeName);
                             EXPECT_EQ("api", c.groupValue(PGI_KEY_GAE_SERVICE));
                         });
    // The values come from one JSON text. The application name is normalised, from "billing-42" to
    // "billing-*", and instance_index is a JSON number that still has to arrive as the text "3".
    classifyWhileRunning(
        helper, {"x"},
        with({"VCAP_APPLICATION={\"application_name\":\"billing-42\",\"space_id\":\"s1\",\"space_name\":\"dev\","
              "\"instance_index\":3,\"application_id\":\"a9\"}"}),
        "", nullptr, [&](const Classified& c) {
            EXPECT_STREQ("billing-*", c.result.groupName);
            EXPECT_EQ("billing-*", c.groupValue(PGI_KEY_CLOUD_FOUNDRY_APP_NAME));
            EXPECT_EQ("dev", c.groupValue(PGI_KEY_CLOUD_FOUNDRY_SPACE_NAME));
            EXPECT_EQ("3", c.nodeValue(PGI_KEY_CLOUD_FOUNDRY_INSTANCE_INDEX));
            EXPECT_EQ("a9", c.nodeValue(PGI_KEY_CLOUD_FOUNDRY_APPLICATION_ID));
        });
    // Explicit ids replace the detected names. The group id is made from cluster and environment
    // together, "c1e1", although the group name shows the cluster alone; the node id comes from
    // "n1".
    classifyWhileRunning(helper, {"x"}, with({"VEMOR_CLUSTER_ID=c1", "QV_ENVIRONMENT_ID=e1", "QV_NODE_ID=n1"}), "",
                         nullptr, [&](const Classified& c) {
                             EXPECT_STREQ("c1", c.result.groupName);
                             EXPECT_STREQ("n1", c.result.nodeName);
                             EXPECT_EQ(processgroupid_stringId("c1e1"), c.result.groupId);
                             EXPECT_EQ(processgroupid_stringId("n1"), c.result.nodeId);
                         });
    // The container name at the end has parts divided by underscores: "k8s", the container, the
    // pod, the namespace, the pod's uid and a counter. The ".1" behind "web" is dropped. Removing
    // the pod's last part leaves "web-5f7d8c9b4", which is shown in the group name, while the base
    // pod name item holds its normalised form "web-*". The full pod name differs from pod to pod
    // and so belongs to the node.
    classifyWhileRunning(
        helper, {"x"}, wait, "", nullptr,
        [&](const Classified& c) {
            EXPECT_EQ("web", c.groupValue(PGI_KEY_KUBERNETES_CONTAINERNAME));
            EXPECT_EQ("web-*", c.groupValue(PGI_KEY_KUBERNETES_BASEPODNAME));
            EXPECT_EQ("shop", c.groupValue(PGI_KEY_KUBERNETES_NAMESPACE));
            EXPECT_EQ("web-5f7d8c9b4-x2kq9", c.nodeValue(PGI_KEY_KUBERNETES_FULLPODNAME));
            EXPECT_EQ("8c1e", c.nodeValue(PGI_KEY_KUBERNETES_PODUID));
            EXPECT_STREQ("PgiChildHelper web-5f7d8c9b4", c.result.groupName);
            EXPECT_STREQ("web-5f7d8c9b4-x2kq9", c.result.nodeName);
        },
        "k8s_web.1_web-5f7d8c9b4-x2kq9_shop_8c1e_0");
}

TEST(ClassificationTest, containerImageAndNameItems) {
    // One argument contains a blank and one is empty, to show how the words are joined: the blank
    // gets a backslash, and the empty word leaves two blanks in a row before "b".
    char* argv[] = {const_cast<char*>("/opt/x/run"), const_cast<char*>("my app"), const_cast<char*>(""),
                    const_cast<char*>("b"), nullptr};
    char* env[] = {nullptr};
    ProcessGroupIdInput input{};
    input.pid = getpid();
    input.exePath = "/opt/x/run";
    input.workDir = "/";
    input.commandLine = argv;
    input.environment = env;
    input.containerId = "abc";
    input.containerName = "web";
    // Account id and region are parts of the registry's host name. The rest splits into the name
    // "registry:5000/app" and the version "1.2": the colon before 5000 belongs to a port and must
    // not be taken for the start of the tag, and the digest after "@" appears in neither.
    input.containerImageName = "123456789012.dkr.ecr.eu-west-1.amazonaws.com/registry:5000/app:1.2@sha256:ab12";
    SettingsHolder holder(
        "[general]\naddContainerImageNametoPG on\nstripVersionFromImageName on\naddContainerNameToPGI on\n"
        "groupIdEnvVars \nnodeIdEnvVars \n");
    ProcessGroupIdResult result = processgroupid_calculate(&input, holder.settings);
    auto value = [&](const ProcessGroupIdItem* items, uint64_t count, uint32_t key) {
        for (uint64_t i = 0; i < count; ++i) {
            if (items[i].key == key) return std::string(items[i].value);
        }
        return std::string("<none>");
    };
    EXPECT_EQ("123456789012", value(result.groupIdItems, result.groupIdItemCount, PGI_KEY_AWS_ECR_ACCOUNT_ID));
    EXPECT_EQ("eu-west-1", value(result.groupIdItems, result.groupIdItemCount, PGI_KEY_AWS_ECR_REGION));
    EXPECT_EQ("1.2", value(result.groupIdItems, result.groupIdItemCount, PGI_KEY_CONTAINER_IMAGE_VERSION));
    EXPECT_EQ("registry:5000/app", value(result.groupIdItems, result.groupIdItemCount, PGI_KEY_CONTAINER_IMAGE_NAME));
    EXPECT_STREQ("running in web", result.nodeName);
    EXPECT_EQ("abc", value(result.nodeIdItems, result.nodeIdItemCount, PGI_KEY_CONTAINER_ID));
    EXPECT_EQ("/opt/x/run my\\ app  b", value(result.nodeIdItems, result.nodeIdItemCount, PGI_KEY_COMMAND_LINE_ARGS));
    processgroupid_freeResult(&result);
}
