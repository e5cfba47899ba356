// The loader in a real JVM (Debian's OpenJDK): loaded with -agentpath at start
// and attached at run time with jcmd, a stub Java agent beside it.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../JavaHostFixture.h"

namespace loadertest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Starts real JVMs with the loader as a JVMTI agent and checks the calls recorded for the stub
// agent, along with the exit code. Two tests load it on the command line through javaVersion(),
// and the third attaches it to a running program. A test that needs the stub places it before the
// JVM starts; leaving it out is itself the case of a missing agent.
class JvmHostTest : public JavaHostFixture {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own for these two conditions.
        if (KESTROVA_SANITIZED) GTEST_SKIP() << "a JVM does not run under the sanitizers";
        if (std::string(KESTROVA_JAVA).empty()) GTEST_SKIP() << "no java";
    }

    std::vector<std::string> environment() const {
        return {"QV_HOME=" + home(), "QV_STORAGE=" + storage(), "QV_STANDALONE=false", "PATH=/usr/bin:/bin",
                "KESTROVA_STUB_RECORD=" + recordFile()};
    }

    // java -agentpath:<loader>=debugBootstrapNative=true -version. Here and below no JVM keeps performance
    // data, which it would leave in /tmp as hsperfdata_<user>.
    testsupport::ChildResult javaVersion() {
        const std::string java = KESTROVA_JAVA;
        // The path appears twice because the first entry of the argument list is the program's own
        // name.
        return testsupport::runProgram(
            java, {java, "-XX:-UsePerfData", "-agentpath:" + loaderCopy() + "=debugBootstrapNative=true", "-version"},
            environment(), "");
    }
};

TEST_F(JvmHostTest, TheAgentGetsTheJvmsLoadAndUnload) {
    placeStub("full", "loader");
    EXPECT_EQ(0, javaVersion().exitCode);
    // ElementsAre fixes both order and number: the three hand-over setters come before
    // Agent_OnLoad, the unload comes last, and an extra or repeated call fails the test.
    EXPECT_THAT(recorded(), ElementsAre("kestrovajava:setBootstrapped2(1,153,228,0,20180924-162843)",
                                        expand("kestrovajava:setAgentCorePath($S/loader/libkestrovajava.so)"),
                                        "kestrovajava:setWaitConsumed(0)",
                                        HasSubstr("Agent_OnLoad(vm=set,jvmti=0,options=debugBootstrapNative=true,"),
                                        "kestrovajava:Agent_OnUnload(vm=set)"));
}

// No stub is placed here. The JVM must still exit with 0, and the severe log line shows that the
// loader was really entered, which an empty record alone would not.
TEST_F(JvmHostTest, WithoutTheAgentTheJvmRunsOn) {
    EXPECT_EQ(0, javaVersion().exitCode);
    EXPECT_THAT(recorded(), IsEmpty());
    EXPECT_TRUE(hasLine(bootstrapLog("java"), util::Log::LOG_SEVERE, "Agent_OnLoad: ")) << bootstrapLog("java");
}

TEST_F(JvmHostTest, JcmdAttachesTheAgent) {
    if (std::string(KESTROVA_JCMD).empty()) GTEST_SKIP() << "no jcmd";
    placeStub("full", "loader");
    // The program has to stay alive while jcmd attaches: it blocks reading standard input and
    // returns from main, with exit code 0, once that input ends.
    const std::string program =
        scratch_.write("Wait.java",
                       "public class Wait { public static void main(String[] a) throws Exception {"
                       " System.out.println(\"ready\"); System.out.flush(); while (System.in.read() >= 0) {} } }");
    const std::string java = KESTROVA_JAVA;
    std::string attach;
    bool attached = false;
    testsupport::ChildResult result = testsupport::runProgram(
        java, {java, "-XX:-UsePerfData", program}, environment(), scratch_.path(), [&](pid_t pid, const std::string&) {
            // The flag after -J is for the JVM that jcmd itself runs in. The shell strips the
            // single quotes, and the inner double quotes reach jcmd, so that the option with its
            // "=" stays one value.
            attach = testsupport::runShell(std::string(KESTROVA_JCMD) + " -J-XX:-UsePerfData " + std::to_string(pid) +
                                           " JVMTI.agent_load '" + loaderCopy() + "' '\"debugBootstrapNative=true\"'")
                         .output;
            // The attach returns once the agent ran; wait a little longer for a slow machine.
            for (int i = 0; i < 100 && !attached; ++i) {
                // Reads the whole record again on each try, at most 100 times with 100 ms between,
                // so about 10 seconds; the loop ends as soon as the attach call is seen.
                for (const std::string& call : recorded()) {
                    attached = attached || call.find("Agent_OnAttach") != std::string::npos;
                }
                if (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_THAT(attach, HasSubstr("return code: 0"));
    // Unlike the start-up test, this one asks only that the attach call is among those recorded,
    // with the options passed on unquoted.
    EXPECT_THAT(recorded(),
                ::testing::Contains(HasSubstr("Agent_OnAttach(vm=set,jvmti=0,options=debugBootstrapNative=true,")));
}

}  // namespace
}  // namespace loadertest
