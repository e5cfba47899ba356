/*
 * Runs the process-group calculation as a whole and some of its steps alone. Whole runs build an
 * InputFixture, change what the case needs, pass it to processgroupid_calculate and usually keep
 * the outcome in a ResultHolder, which frees the items. Tests of single steps fill a
 * ProcessGroupIdContext by hand, pointing it at a result and settings on the stack. The log
 * callbacks are shared by the whole process, so a RecordingSink has to exist before the call whose
 * lines are checked.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PgiTestSupport.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/CalculationContext.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupId.h"

using namespace processgroupid;

namespace {

// A usable input for a process that exists (the test itself).
struct InputFixture {
    // argv and env point into these strings, and input points into argv and env. The texts must
    // not be changed in length after construction, and a copied fixture would still point into the
    // first one.
    std::vector<std::string> argvText{"/opt/app/bin/server", "--port", "80"};
    std::vector<std::string> envText;
    std::vector<char*> argv;
    std::vector<char*> env;
    // Zeroed, so fields that the constructor leaves alone, such as standalone, start as 0.
    ProcessGroupIdInput input{};

    explicit InputFixture(std::vector<std::string> environment = {}, const char* exePath = "/opt/app/bin/server")
        : envText(std::move(environment)) {
        // &a[0] gives the writable pointer that the input's arrays need. The vectors are completed
        // before data() is taken below, since a later push_back could move their storage.
        for (auto& a : argvText) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (auto& e : envText) env.push_back(&e[0]);
        env.push_back(nullptr);
        // A pid that exists for the whole test, because a vanished one marks the result invalid.
        input.pid = getpid();
        input.hostId = 0x1234;
        input.exePath = exePath;
        input.workDir = "/srv";
        input.commandLine = argv.data();
        input.environment = env.data();
        input.containerId = "";
        input.containerName = "";
        input.containerImageName = "";
    }
};

// Frees the items at the end of the scope, also when a failed ASSERT leaves the test early. Build
// it in place: a copy would free the same items a second time.
struct ResultHolder {
    ProcessGroupIdResult result;
    explicit ResultHolder(ProcessGroupIdResult r) : result(r) {}
    ~ResultHolder() { processgroupid_freeResult(&result); }
    ProcessGroupIdResult* operator->() { return &result; }
};

// The value may be a literal behind the cast, so these items are only for hashing and must not be
// passed to processgroupid_freeResult.
ProcessGroupIdItem item(const char* value, bool isPath, bool ignored) {
    ProcessGroupIdItem i{};
    i.value = const_cast<char*>(value);
    i.isPath = isPath;
    i.ignored = ignored;
    return i;
}

}  // namespace

TEST(ProcessGroupIdTest, idsOfStringsHostNamesAndItemLists) {
    // Fixed numbers pin the hash itself; comparing two calls with each other would not notice a
    // change that affects both.
    EXPECT_EQ(0x46976fe5143330c2ull, processgroupid_stringId("abc"));
    // Host names are hashed differently from other strings: the same "abc" gives another id, and
    // an empty name gives 0.
    EXPECT_EQ(0xc2303314e56f9746ull, processgroupid_hostNameId("abc", 3));
    EXPECT_EQ(0u, processgroupid_hostNameId("", 0));

    // A list with nothing but ignored items has the id 0.
    ProcessGroupIdItem onlyIgnored[] = {item("a", false, true), item("b", true, true)};
    EXPECT_EQ(0u, processgroupid_itemListId(onlyIgnored, 2));
    // A path loses its trailing slash before hashing, so both spellings of a directory fall into
    // one group.
    ProcessGroupIdItem withSlash[] = {item("/opt/app/", true, false)};
    ProcessGroupIdItem withoutSlash[] = {item("/opt/app", true, false)};
    EXPECT_EQ(processgroupid_itemListId(withoutSlash, 1), processgroupid_itemListId(withSlash, 1));
    EXPECT_EQ(processgroupid_stringId("/opt/app"), processgroupid_itemListId(withSlash, 1));
    // The root keeps its only slash.
    ProcessGroupIdItem root[] = {item("/", true, false)};
    EXPECT_EQ(processgroupid_stringId("/"), processgroupid_itemListId(root, 1));
    // Values are concatenated without separator; ignored ones are skipped.
    ProcessGroupIdItem two[] = {item("ab", false, false), item("zz", false, true), item("c/", false, false)};
    // "ab" and "c/" join to "abc/". The slash stays here because the item is not marked as a path.
    EXPECT_EQ(processgroupid_stringId("abc/"), processgroupid_itemListId(two, 3));
}

TEST(ProcessGroupIdTest, itemKeyNames) {
    struct {
        uint32_t key;
        // Counted from 0, while the suffix counts from 1 and is left out for the first: instance 1
        // gives "_2" and instance 2 gives "_3".
        uint16_t instance;
        const char* name;
    } cases[] = {{31, 0, "CONTAINER_ID"},
                 {31, 1, "CONTAINER_ID_2"},
                 {0, 0, "CATALINA_BASE"},
                 {77, 0, "CICS-TOR"},
                 {67, 0, "TIPCO_BUSINESSWORKS_PROPERTY_FILE"},
                 {85, 2, "TIBCO_BUSINESSWORKS_APP_NODE_NAME_3"},
                 {86, 0, nullptr}};
    for (const auto& c : cases) {
        char* name = processgroupid_getItemKeyName(c.key, c.instance);
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, name);
        } else {
            ASSERT_NE(nullptr, name);
            EXPECT_STREQ(c.name, name);
        }
        // The name is allocated for the caller; for the unknown key it is null, which free
        // accepts.
        std::free(name);
    }
}

TEST(ProcessGroupIdTest, anUnrecognisedProcessIsGroupedByItsExecutable) {
    InputFixture fixture;
    // Null settings are allowed; the calculation then uses a dummy of its own.
    ResultHolder result(processgroupid_calculate(&fixture.input, nullptr));
    EXPECT_EQ(0, result->invalid);
    EXPECT_STREQ("server", result->groupName);
    ASSERT_EQ(1u, result->groupIdItemCount);
    EXPECT_EQ(uint32_t(PGI_KEY_EXE_NAME), result->groupIdItems[0].key);
    EXPECT_STREQ("server", result->groupIdItems[0].value);
    EXPECT_EQ(0, result->groupIdItems[0].ignored);
    // The path and the ignored command line.
    ASSERT_EQ(2u, result->nodeIdItemCount);
    EXPECT_STREQ("/opt/app/bin/server", result->nodeIdItems[0].value);
    EXPECT_EQ(uint32_t(PGI_KEY_COMMAND_LINE_ARGS), result->nodeIdItems[1].key);
    EXPECT_STREQ("/opt/app/bin/server --port 80", result->nodeIdItems[1].value);
    EXPECT_EQ(1, result->nodeIdItems[1].ignored);
    // Each id is the hash of the items that are not ignored. The command line is listed in the
    // node items but has no part in nodeId, so the same program with other arguments keeps its id.
    EXPECT_EQ(processgroupid_stringId("server"), result->groupId);
    EXPECT_EQ(processgroupid_stringId("/opt/app/bin/server"), result->nodeId);
    EXPECT_EQ(0x1234u, result->hostId);
    // The instance id is the XOR of the group, node and host ids, so it changes with the host
    // while the other two stay.
    EXPECT_EQ(result->groupId ^ result->nodeId ^ 0x1234u, result->groupInstanceId);
}

TEST(ProcessGroupIdTest, equalGroupAndNodeListsGetTheCollisionItem) {
    // Without the extra item both lists would hash "server". Equal ids cancel each other in the
    // XOR, and the instance id would be the bare host id.
    InputFixture fixture({}, "server");  // base name and path are the same text
    ResultHolder result(processgroupid_calculate(&fixture.input, nullptr));
    // The extra item comes third, after the path and the ignored command line.
    ASSERT_EQ(3u, result->nodeIdItemCount);
    EXPECT_EQ(uint32_t(PGI_KEY_DUMMY), result->nodeIdItems[2].key);
    EXPECT_STREQ("avoid-collision", result->nodeIdItems[2].value);
    EXPECT_NE(result->groupId, result->nodeId);
    // The ignored command line between the two is skipped, so the hashed text is "server" followed
    // directly by "avoid-collision".
    EXPECT_EQ(processgroupid_stringId("serveravoid-collision"), result->nodeId);
}

TEST(ProcessGroupIdTest, hostIdOverridesFromTheExaminedEnvironment) {
    // Run without any environment, as the reference for the node id below.
    InputFixture plain;
    ResultHolder base(processgroupid_calculate(&plain.input, nullptr));
    struct {
        std::vector<std::string> environment;
        bool standalone;
        // A hexadecimal value is taken as the number, 0x1f giving 31, and other text is hashed, so
        // "abc" gives the same id as processgroupid_stringId. HOST_ID without a prefix has no
        // effect, and QV_ wins over VEMOR_. The environment id is XORed into the host id, but only
        // for standalone input.
        uint64_t hostId;
    } cases[] = {
        {{"HOST_ID=0x2"}, false, 0x1234},
        {{"VEMOR_HOST_ID=0x1f"}, false, 31},
        {{"VEMOR_HOST_ID=0x1f", "QV_HOST_ID=abc"}, false, 0x46976fe5143330c2ull},
        {{"qv_host_id=0x1f"}, false, 31},
        {{"QV_ENVIRONMENT_ID=abc"}, false, 0x1234},
        {{"QV_ENVIRONMENT_ID=abc"}, true, 0x1234 ^ 0x46976fe5143330c2ull},
    };
    for (const auto& c : cases) {
        InputFixture fixture(c.environment);
        fixture.input.standalone = c.standalone;
        ResultHolder result(processgroupid_calculate(&fixture.input, nullptr));
        EXPECT_EQ(c.hostId, result->hostId) << c.environment.back();
        EXPECT_EQ(result->groupId ^ result->nodeId ^ c.hostId, result->groupInstanceId);
        // Overriding the host must not move the process to another node id.
        EXPECT_EQ(base->nodeId, result->nodeId);
    }
    // Created after the loop, so it holds the lines of the one call below and not those of the
    // table.
    RecordingSink sink;
    InputFixture fixture({"VEMOR_HOST_ID=0x1f"});
    ResultHolder result(processgroupid_calculate(&fixture.input, nullptr));
    EXPECT_TRUE(sink.has(
        PGI_LOG_DEBUG, "VEMOR_HOST_ID is set: overriding hostId (0000000000001234) with \"0x1f\" (000000000000001f)"));
}

TEST(ProcessGroupIdTest, settingsGiveRevisionAndHostGroup) {
    ProcessGroupIdSettings* settings = processgroupid_parseSettings("[general]\nrevision 9\nhostGroup shop\n");
    InputFixture fixture;
    ResultHolder result(processgroupid_calculate(&fixture.input, settings));
    // Freed before the result is read, so the result has to hold its own copy of the host group.
    processgroupid_freeSettings(settings);
    EXPECT_EQ(9u, result->configRevision);
    EXPECT_STREQ("shop", result->hostGroup);
    ASSERT_EQ(2u, result->groupIdItemCount);
    EXPECT_EQ(uint32_t(PGI_KEY_HOST_GROUP), result->groupIdItems[1].key);
    // The host group is a group item like the executable name, and so the hashed text is "server"
    // plus "shop".
    EXPECT_EQ(processgroupid_stringId("servershop"), result->groupId);
}

TEST(ProcessGroupIdTest, theEleventhItemIsDroppedButCounted) {
    RecordingSink sink;
    ProcessGroupIdResult result{};
    ProcessGroupIdSettings settings{};
    ProcessGroupIdContext context{};
    // The context does not own these two objects; they must outlive each call that uses it.
    context.result = &result;
    context.settings = &settings;
    // The list holds ten items. The eleventh is reported with a warning and not stored, but it
    // still raises the instance counter.
    for (int i = 0; i < 11; ++i) processgroupid_addGroupIdItem(&context, PGI_KEY_CONTAINER_ID, "x", false, false);
    // A null value is neither stored nor counted, so the counter below stays at 11.
    processgroupid_addGroupIdItem(&context, PGI_KEY_CONTAINER_ID, nullptr, false, false);
    EXPECT_EQ(10u, result.groupIdItemCount);
    // Instances count from 0, so the tenth item has number 9.
    EXPECT_EQ(9, result.groupIdItems[9].instance);
    EXPECT_EQ(11, context.groupInstances[PGI_KEY_CONTAINER_ID]);
    EXPECT_TRUE(sink.has(PGI_LOG_WARNING, "groupid item count exceeded"));
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "added item CONTAINER_ID to groupid: \"x\""));
    processgroupid_freeResult(&result);
    // Freeing also resets the count, so the result shows no items that are gone.
    EXPECT_EQ(0u, result.groupIdItemCount);
    processgroupid_freeResult(nullptr);
}

TEST(ProcessGroupIdTest, ownedResultFreesItsItemsOnceWhereverTheyMoved) {
    ProcessGroupIdResult result{};
    ProcessGroupIdSettings settings{};
    ProcessGroupIdContext context{};
    context.result = &result;
    context.settings = &settings;
    processgroupid_addGroupIdItem(&context, PGI_KEY_CONTAINER_ID, "first", false, false);
    processgroupid_addGroupIdItem(&context, PGI_KEY_CONTAINER_ID, "second", false, false);

    // The owner takes over the item pointers, so the local result must not be freed as well.
    OwnedResult owner(result);
    OwnedResult moved(std::move(owner));
    // The move empties the source, whose destructor then has nothing left to free.
    EXPECT_EQ(0u, owner->groupIdItemCount);
    ASSERT_EQ(2u, moved->groupIdItemCount);
    EXPECT_STREQ("second", moved->groupIdItems[1].value);
    // A reset frees the items held (the sanitizer build sees a leak or a double free).
    moved.reset();
    EXPECT_EQ(0u, moved->groupIdItemCount);
}

TEST(ProcessGroupIdTest, injectionTable) {
    const uint64_t GROUP = 0xabc;
    // Lies outside the group states, so a row can say that the group has no setting of its own.
    enum { NOT_LISTED = -1 };
    struct Case {
        int32_t processGroupType;
        int listedState;    // NOT_LISTED or the group's state in the settings
        int32_t typeState;  // state of agent type 11 (nodejs)
        int ruleSource;
        bool ruleIncludes;
        bool disableTypeBased;
        bool shouldInject;
        int32_t decision;
        // Names what decided: the group's id, the rule's id 77, the agent type 11, or 0 for the
        // process type.
        int64_t id;
    };
    // The rows show the order of precedence. A VEMOR process is refused even when its group is on.
    // Next comes the group: on and off decide alone, whatever the agent type says, and default
    // follows the type but also admits NOT_GLOBAL. Without a group setting, an unset type refuses
    // before a settings rule that includes is considered. Rules come next, and an including
    // environment rule even admits NOT_GLOBAL. Last, the type alone decides, unless type-based
    // injection is disabled.
    const Case cases[] = {
        {PGI_TYPE_VEMOR, PGI_GROUP_ON, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, false, false, 5, 0},
        {0, PGI_GROUP_ON, PGI_AGENT_TYPE_OFF, RULE_SOURCE_NONE, false, false, true, 1, GROUP},
        {0, PGI_GROUP_OFF, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, false, false, 2, GROUP},
        {0, PGI_GROUP_DEFAULT, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, false, true, 9, GROUP},
        {0, PGI_GROUP_DEFAULT, PGI_AGENT_TYPE_NOT_GLOBAL, RULE_SOURCE_NONE, false, false, true, 9, GROUP},
        {0, PGI_GROUP_DEFAULT, PGI_AGENT_TYPE_OFF, RULE_SOURCE_NONE, false, false, false, 10, GROUP},
        {0, PGI_GROUP_NONE, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, false, true, 3, 11},
        {0, NOT_LISTED, PGI_AGENT_TYPE_UNSET, RULE_SOURCE_SETTINGS, true, false, false, 4, 11},
        {0, NOT_LISTED, PGI_AGENT_TYPE_ON, RULE_SOURCE_SETTINGS, true, false, true, 6, 77},
        {0, NOT_LISTED, PGI_AGENT_TYPE_ON, RULE_SOURCE_SETTINGS, false, false, false, 7, 77},
        {0, NOT_LISTED, PGI_AGENT_TYPE_NOT_GLOBAL, RULE_SOURCE_ENVIRONMENT, true, false, true, 11, 77},
        {0, NOT_LISTED, PGI_AGENT_TYPE_ON, RULE_SOURCE_ENVIRONMENT, false, false, false, 12, 77},
        {0, NOT_LISTED, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, true, false, 8, 11},
        {0, NOT_LISTED, PGI_AGENT_TYPE_ON, RULE_SOURCE_NONE, false, false, true, 3, 11},
        {0, NOT_LISTED, PGI_AGENT_TYPE_NOT_GLOBAL, RULE_SOURCE_NONE, false, false, false, 4, 11},
    };
    const int NODEJS = 11;
    for (const Case& c : cases) {
        ProcessGroupIdResult result{};
        result.groupId = GROUP;
        result.processGroupType = c.processGroupType;
        ProcessGroupIdGroupIdEntry entry{GROUP, c.listedState == NOT_LISTED ? 0 : c.listedState};
        ProcessGroupIdSettings settings{};
        // Points at a local entry, so these settings must not be passed to
        // processgroupid_freeSettings.
        settings.groupIds = &entry;
        settings.groupIdCount = 1;
        settings.agentTypeStates[NODEJS] = c.typeState;
        settings.disableAgentTypeBasedInjection = c.disableTypeBased;
        ProcessGroupIdContext context{};
        context.result = &result;
        context.settings = &settings;
        context.ruleSource = c.ruleSource;
        // The rule fields are filled only when a rule has matched, so the other rows run with id 0
        // and no match.
        if (c.ruleSource != RULE_SOURCE_NONE) {
            result.ruleMatched = 1;
            result.ruleId = 77;
            result.ruleResult = c.ruleIncludes;
        }
        processgroupid_decideInjection(&context);
        // The loop shares its check lines between all rows; the trace adds the expected decision
        // to each failure message.
        SCOPED_TRACE("case decision " + std::to_string(c.decision));
        EXPECT_EQ(c.shouldInject, result.shouldInject[NODEJS] != 0);
        EXPECT_EQ(c.decision, result.injectionDecision[NODEJS]);
        EXPECT_EQ(c.id, result.injectionDecisionId[NODEJS]);
        // Slot 0 says whether any agent type may be injected.
        EXPECT_EQ(c.shouldInject, result.shouldInject[0] != 0);
    }
}

TEST(ProcessGroupIdTest, unusableInputIsLoggedAndInvalid) {
    RecordingSink sink;
    // A null input gives an invalid result and a log line, not a crash, so callers have to look at
    // the invalid flag.
    ProcessGroupIdResult nullInput = processgroupid_calculate(nullptr, nullptr);
    EXPECT_EQ(1, nullInput.invalid);
    EXPECT_TRUE(sink.has(PGI_LOG_SEVERE, "processgroupid_calculate() - input data is NULL"));

    InputFixture fixture;
    fixture.input.exePath = "";
    fixture.input.containerName = nullptr;
    // Not kept in a ResultHolder, as the invalid result has no items to free; the count below
    // confirms it.
    ProcessGroupIdResult result = processgroupid_calculate(&fixture.input, nullptr);
    EXPECT_EQ(1, result.invalid);
    EXPECT_EQ(0u, result.groupId);
    EXPECT_EQ(0u, result.groupIdItemCount);
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "processgroupid_calculate() - settings is NULL, using dummy"));
    // The rejected input is written out at the severe level, and a null text has to appear as
    // "(null)" and not reach the formatting as a pointer.
    EXPECT_TRUE(sink.has(PGI_LOG_SEVERE, "    containerName \"(null)\", containerImageName \"\""));
    EXPECT_TRUE(sink.has(PGI_LOG_SEVERE, "commandLine[1]: \"--port\""));
    EXPECT_TRUE(sink.has(PGI_LOG_SEVERE, "processgroupid_calculate() - invalid input data"));
}

TEST(ProcessGroupIdTest, aVanishedProcessIsInvalidButStillCalculated) {
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be written twice.
    if (child == 0) _exit(0);
    int status;
    // Until it is waited for, an ended child still holds its pid as a zombie. Only after this call
    // does the pid no longer exist.
    waitpid(child, &status, 0);
    RecordingSink sink;
    InputFixture fixture;
    fixture.input.pid = child;
    ResultHolder result(processgroupid_calculate(&fixture.input, nullptr));
    EXPECT_EQ(1, result->invalid);
    EXPECT_TRUE(
        sink.has(PGI_LOG_WARNING, "processgroupid_calculate() called for non-existing pid " + std::to_string(child)));
    // The invalid flag does not mean empty here: the ids are still worked out from the input,
    // unlike for unusable input.
    EXPECT_EQ(processgroupid_stringId("server"), result->groupId);
}

TEST(ProcessGroupIdTest, logTextIsCutAt1023Characters) {
    RecordingSink sink;
    std::string longText(2000, 'x');
    processgroupid_log(PGI_LOG_INFO, "%s", longText.c_str());
    // A single line: the text beyond the limit is dropped and not sent as a second message.
    ASSERT_EQ(1u, sink.texts().size());
    EXPECT_EQ(std::string(1023, 'x'), sink.texts()[0]);
}

namespace {

// Lower numbers are more severe, so this lets severe and warning through and holds back debug.
bool onlyWarnings(int level, void*) { return level <= PGI_LOG_WARNING; }
// The context has to be the vector registered together with this callback, since the cast cannot
// check it.
void collect(int, const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

}  // namespace

TEST(ProcessGroupIdTest, theIsEnabledCallbackFiltersLevels) {
    std::vector<std::string> lines;
    processgroupid_setLogCallbacks(onlyWarnings, collect, &lines);
    processgroupid_log(PGI_LOG_DEBUG, "debug");
    processgroupid_log(PGI_LOG_WARNING, "warning");
    // The callbacks hold a pointer to the local vector, so they have to be removed before it goes
    // out of scope.
    processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
    // A severe line would pass the filter, so its absence from the list shows that the callbacks
    // are really gone.
    processgroupid_log(PGI_LOG_SEVERE, "after");
    EXPECT_EQ(std::vector<std::string>{"warning"}, lines);
}
