/*
 * Exercises an environment layer that works on its own copy of the process environment. The tests
 * cover lookup under two prefixes, exact name matching, the moment at which changes made through
 * the C library become visible, and use from several threads. They all change the environment of
 * one process, so each uses variable names of its own. The configuration directories are tested in
 * child processes instead, because a process keeps the first non-empty base it finds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "util/BaseException.h"
#include "util/Environment.h"

namespace env = util::environment;

namespace {

std::string configDirectoryHelper() { return testsupport::helperPath("ConfigDirectoryHelper"); }

}  // namespace

// Being set decides the lookup, not having a value: with VEMOR_ENVTEST_X=1 and an empty
// QV_ENVTEST_X, the result is the empty QV_ value. Only getPrefixedName or get can tell that case
// from a variable that is not set at all.
TEST(EnvironmentTest, prefixedLookupPrefersQvEvenWhenEmpty) {
    env::unsetenv("QV_ENVTEST_X");
    env::unsetenv("VEMOR_ENVTEST_X");
    EXPECT_EQ("", env::getPrefixedValue("ENVTEST_X"));
    EXPECT_EQ("", env::getPrefixedName("ENVTEST_X"));
    EXPECT_FALSE(env::get("QV_ENVTEST_X").has_value());

    env::setenv("VEMOR_ENVTEST_X", "1", 1);
    EXPECT_EQ("1", env::getPrefixedValue("ENVTEST_X"));
    EXPECT_EQ("VEMOR_ENVTEST_X", env::getPrefixedName("ENVTEST_X"));

    env::setenv("QV_ENVTEST_X", "", 1);
    EXPECT_EQ("", env::getPrefixedValue("ENVTEST_X"));
    EXPECT_EQ("QV_ENVTEST_X", env::getPrefixedName("ENVTEST_X"));
    ASSERT_TRUE(env::get("QV_ENVTEST_X").has_value());
    EXPECT_EQ("", *env::get("QV_ENVTEST_X"));
}

TEST(EnvironmentTest, namesMatchExactly) {
    env::unsetenv("ENVTEST_PATH");
    // One name is a character longer and the other a character shorter than ENVTEST_PATH, so a
    // lookup that compared only a common prefix would find one of them.
    env::setenv("ENVTEST_PATHX", "1", 1);
    env::setenv("ENVTEST_PAT", "1", 1);
    EXPECT_EQ(nullptr, env::getenv("ENVTEST_PATH"));
    env::setenv("ENVTEST_PATH", "p", 1);
    EXPECT_STREQ("p", env::getenv("ENVTEST_PATH"));
    // A last argument of 0 keeps an existing value, so p survives.
    env::setenv("ENVTEST_PATH", "q", 0);
    EXPECT_STREQ("p", env::getenv("ENVTEST_PATH"));
    // Static storage, because putenv in the C library makes the caller's string itself part of the
    // environment.
    static char assignment[] = "ENVTEST_PUT=v";
    EXPECT_EQ(0, env::putenv(assignment));
    EXPECT_STREQ("v", env::getenv("ENVTEST_PUT"));
    EXPECT_EQ(nullptr, env::getenv(nullptr));
    EXPECT_EQ(-1, env::setenv("BAD=NAME", "x", 1));
}

TEST(EnvironmentTest, hostChangesStayInvisibleUntilTheAgentChangesTheEnvironment) {
    env::getenv("HOME");  // the copy exists from here on
    ::setenv("ENVTEST_HOST", "h", 1);
    EXPECT_EQ(nullptr, env::getenv("ENVTEST_HOST"));
    // Changing an unrelated variable through the wrapper is enough to bring in what the host set
    // before.
    env::setenv("ENVTEST_OTHER", "o", 1);
    EXPECT_STREQ("h", env::getenv("ENVTEST_HOST"));
    bool found = false;
    for (const std::string& entry : env::get_strings()) found = found || entry == "ENVTEST_OTHER=o";
    EXPECT_TRUE(found);
}

TEST(EnvironmentTest, concurrentReadsAndChanges) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread owns one name, so it must read back exactly what it just wrote while the
        // other three keep changing the environment. The pointer from getenv has to stay readable
        // until the comparison is done.
        threads.emplace_back([t] {
            std::string name = "ENVTEST_THREAD_" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                std::string value = std::to_string(i);
                env::setenv(name.c_str(), value.c_str(), 1);
                const char* read = env::getenv(name.c_str());
                ASSERT_NE(nullptr, read);
                EXPECT_EQ(value, read);
                if (i % 50 == 0) env::unsetenv(name.c_str());
                env::getPrefixedValue("ENVTEST_NONE");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(EnvironmentTest, configDirectories) {
    const std::string suffix = "/corvaline/kestrova/agent/config";
    // Each output line holds the base, a bar and the configuration directory. The second line
    // repeats the first although /changed was passed, since a non-empty base is kept.
    EXPECT_EQ("/var/lib|/var/lib" + suffix + "\n/var/lib|/var/lib" + suffix + "\n",
              testsupport::runShell("env -u QV_VAR_CONFIG_DIR " + configDirectoryHelper() + " /changed").output);
    EXPECT_EQ("/opt/x|/opt/x" + suffix + "\n/opt/x|/opt/x" + suffix + "\n",
              testsupport::runShell("QV_VAR_CONFIG_DIR=/opt/x " + configDirectoryHelper() + " /changed").output);
    // An empty base is not kept: it is looked up again on the next call.
    EXPECT_EQ("|" + suffix + "\n/changed|" + suffix + "\n",
              testsupport::runShell("QV_VAR_CONFIG_DIR= " + configDirectoryHelper() + " /changed").output);
    // A base of 5000 characters is cut to 4095, which leaves no room for the suffix, so both
    // halves of each line are equal.
    std::string longBase(5000, 'd');
    std::string output = testsupport::runShell("QV_VAR_CONFIG_DIR=" + longBase + " " + configDirectoryHelper()).output;
    std::string cut(4095, 'd');
    EXPECT_EQ(cut + "|" + cut + "\n" + cut + "|" + cut + "\n", output);
}
