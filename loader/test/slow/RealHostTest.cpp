// The loader in the real hosts Debian ships: preloaded into nginx and into a
// cgo program built with Debian's Go, loaded as an extension by PHP and as a
// module by Apache httpd (on a loopback port), with stub agents beside it.
// A host that is not installed skips its cases.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../JavaHostFixture.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestPlaces.h"

namespace loadertest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* const NGINX = "/usr/sbin/nginx";
const char* const GO = "/usr/bin/go";
const char* const PHP = "/usr/bin/php";
const char* const APACHE = "/usr/sbin/apache2";
const char* const APACHE_MODULES = "/usr/lib/apache2/modules";

class RealHostTest : public JavaHostFixture {
protected:
    void SetUp() override {
        if (KESTROVA_SANITIZED) GTEST_SKIP() << "the hosts do not run under the sanitizers";
    }
    static void requireProgram(const char* path) {
        if (access(path, X_OK) != 0) GTEST_SKIP() << path << " is not installed";
    }
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> environment = {"QV_HOME=" + home(), "QV_STORAGE=" + storage(), "QV_STANDALONE=false",
                                                "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                                "KESTROVA_STUB_RECORD=" + recordFile()};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return environment;
    }
    // The command's standard output and error in one text.
    testsupport::ChildResult shell(const std::string& command, const std::vector<std::string>& environment,
                                   const std::function<void(pid_t, const std::string&)>& whileRunning = nullptr) {
        return testsupport::runProgram("/bin/sh", {"/bin/sh", "-c", command + " 2>&1"}, environment, scratch_.path(),
                                       whileRunning);
    }
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        close(fd);
        return port;
    }
};

TEST_F(RealHostTest, NginxGetsItsAgentWithTheHandedOverVersion) {
    requireProgram(NGINX);
    const std::string configuration =
        scratch_.write("nginx/nginx.conf", "error_log " + scratch_.at("nginx/error.log") + ";\npid " +
                                               scratch_.at("nginx/nginx.pid") + ";\nevents {}\n");
    struct Case {
        std::string version;
        std::string handedOver;
    };
    for (const Case& c :
         {Case{"1.2.3.4", "dozorivizezuv:setBootstrapped2(1,2,3,0,)"},
          Case{"1.153.228.20180924-162843", "dozorivizezuv:setBootstrapped2(1,153,228,0,20180924-162843)"}}) {
        SCOPED_TRACE(c.version);
        testsupport::runShell("rm -rf '" + storage() + "/log' '" + recordFile() + "'");
        placeStub("full", "loader", "dozorivizezuv");
        const std::string options = "tenant=a,tenanttoken=secret1,proxy=http://user:secret2@proxy.example:8080";
        const testsupport::ChildResult result =
            shell(std::string(NGINX) + " -t -p '" + scratch_.at("nginx") + "' -c '" + configuration + "'",
                  environment({"LD_PRELOAD=" + loaderCopy(), "QV_NGINX_BOOTSTRAP_VERSION=" + c.version,
                               "QV_NGINX_OPTIONS=" + options}));
        EXPECT_EQ(0, result.exitCode) << result.output;
        EXPECT_THAT(recorded(), ElementsAre("dozorivizezuv:loaded(QV_NGINX_OPTIONS=" + options + ")", c.handedOver,
                                            expand("dozorivizezuv:setAgentCorePath($S/loader/libdozorivizezuv.so)"),
                                            "dozorivizezuv:setWaitConsumed(0)"));
        const std::string log = bootstrapLog("nginx");
        EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "Using bootstrap version from env: " + c.version)) << log;
        EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "Using option string: tenant=a,tenanttoken=")) << log;
        EXPECT_EQ(std::string::npos, log.find("secret1")) << log;
        EXPECT_EQ(std::string::npos, log.find("secret2")) << log;
    }
}

class GoHostTest : public RealHostTest {
protected:
    // A cgo program built with Debian's Go; the build cache is kept for later runs.
    std::string buildProgram() {
        const std::string source =
            scratch_.write("go/main.go",
                           "package main\n\n// #include <stdlib.h>\nimport \"C\"\nimport \"fmt\"\n\n"
                           "func main() {\n\tC.srand(1)\n\tfmt.Println(\"go program ran\")\n}\n");
        const std::string program = scratch_.at("go/program");
        const testsupport::ChildResult build =
            shell(std::string(GO) + " build -o '" + program + "' '" + source + "'",
                  {"HOME=" + scratch_.path(), "GOCACHE=" + testsupport::buildPath("go-cache"),
                   "GOPATH=" + scratch_.at("gopath"), "GO111MODULE=off", "CGO_ENABLED=1", "GOTOOLCHAIN=local",
                   "PATH=/usr/bin:/bin"});
        EXPECT_EQ(0, build.exitCode) << build.output;
        return program;
    }
};

TEST_F(GoHostTest, ACgoProgramGetsItsAgentOrRunsOnWithoutIt) {
    requireProgram(GO);
    const std::string program = buildProgram();
    for (bool withAgent : {true, false}) {
        SCOPED_TRACE(withAgent ? "with the agent" : "without the agent");
        testsupport::runShell("rm -rf '" + storage() + "/log' '" + recordFile() + "' '" + scratch_.at("loader") +
                              "/libvadivoruzo.so'");
        if (withAgent) placeStub("full", "loader", "vadivoruzo");
        const testsupport::ChildResult result =
            shell("'" + program + "'", environment({"LD_PRELOAD=" + loaderCopy(), "QV_GOAGENT_OPTIONS=tenant=a"}));
        EXPECT_EQ(0, result.exitCode) << result.output;
        EXPECT_THAT(result.output, HasSubstr("go program ran"));
        const std::string log = bootstrapLog("go");
        EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "Go agent dso ctor: launching agent with tenant=a")) << log;
        if (withAgent) {
            EXPECT_THAT(recorded(), ElementsAre("vadivoruzo:loaded(QV_GOAGENT_OPTIONS=tenant=a)",
                                                HasSubstr("setBootstrapped2(1,153,228,0,"),
                                                expand("vadivoruzo:setAgentCorePath($S/loader/libvadivoruzo.so)"),
                                                "vadivoruzo:setWaitConsumed(0)"));
            EXPECT_FALSE(hasLine(log, util::Log::LOG_WARNING, "bootstrap: failed to initialize")) << log;
        } else {
            EXPECT_THAT(recorded(), IsEmpty());
            EXPECT_TRUE(hasLine(log, util::Log::LOG_WARNING, "bootstrap: Failed to load agent: ")) << log;
            EXPECT_TRUE(hasLine(log, util::Log::LOG_WARNING, "bootstrap: failed to initialize")) << log;
        }
    }
}

TEST_F(RealHostTest, PhpRefusesItsUnsupportedEngineAndRunsOn) {
    requireProgram(PHP);
    const testsupport::ChildResult result =
        shell(std::string(PHP) + " -d extension='" + loaderCopy() + "' -r 'echo \"ok\";'", environment());
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_THAT(result.output, HasSubstr("ok"));
    EXPECT_THAT(result.output, testing::ContainsRegex("Warning: Zend Engine v4\\.2\\.[0-9]+ is not supported by "
                                                      "kestrovaphp\\. Module not initialized\\."));
    const std::string log = bootstrapLog("php");
    EXPECT_TRUE(hasLine(log, util::Log::LOG_WARNING, "Unsupported PHP version: Zend Engine v4.2.")) << log;
}

class ApacheHostTest : public RealHostTest {
protected:
    // Starts httpd in the foreground with the loader as its module, asks it
    // for / and stops it; the response's head.
    std::string serve(const std::string& directives) {
        const int port = freePort();
        const std::string directory = scratch_.at("apache");
        scratch_.write("apache/htdocs/index.html", "<html></html>\n");
        const std::string configuration = scratch_.write(
            "apache/httpd.conf", "ServerRoot " + directory +
                                     "\nServerName localhost\nListen 127.0.0.1:" + std::to_string(port) + "\nPidFile " +
                                     directory + "/httpd.pid\nErrorLog " + directory +
                                     "/error.log\n"
                                     "LoadModule mpm_prefork_module " +
                                     APACHE_MODULES +
                                     "/mod_mpm_prefork.so\n"
                                     "LoadModule authz_core_module " +
                                     APACHE_MODULES +
                                     "/mod_authz_core.so\n"
                                     "LoadModule kestrova_module " +
                                     loaderCopy() + "\n" + directives + "DocumentRoot " + directory + "/htdocs\n" +
                                     (geteuid() == 0 ? "User www-data\nGroup www-data\n" : ""));
        std::string head;
        const testsupport::ChildResult result =
            shell("echo started; exec " + std::string(APACHE) + " -X -f '" + configuration + "'", environment(),
                  [&](pid_t pid, const std::string&) {
                      // Polls until httpd answers; the deadline only ends a failing run.
                      testsupport::eventually([&] {
                          head = testsupport::runShell(
                                     "curl -s -D - -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/")
                                     .output;
                          return !head.empty();
                      });
                      kill(pid, SIGTERM);
                  });
        EXPECT_THAT(result.output, HasSubstr("started")) << result.output;
        EXPECT_THAT(head, HasSubstr("HTTP/1.1 ")) << result.output << testsupport::readFile(directory + "/error.log");
        return head;
    }
};

TEST_F(ApacheHostTest, TheAgentsHookServesWithTheCollectedDirectives) {
    requireProgram(APACHE);
    placeStub("httpd", "loader", "kestrovaapache");
    EXPECT_THAT(serve("KestrovaConfig tenant=a\nVemorAgentConfig loglevel=debug\n"),
                HasSubstr("X-Kestrova-Stub: hooked"));
    EXPECT_THAT(
        recorded(),
        Contains("kestrovaapache:setModuleToUse(magic=0x41503234,name=kestrova_module.cpp,cmds=KestrovaConfig)"));
    EXPECT_THAT(recorded(), Contains("kestrovaapache:register_hooks(pool=set,config=tenant=a,loglevel=debug)"));
    // The agent's own directives now read the configuration's lines.
    EXPECT_THAT(recorded(), Contains("kestrovaapache:directive(loglevel=debug)"));
}

TEST_F(ApacheHostTest, WithoutTheAgentApacheServesOn) {
    requireProgram(APACHE);
    EXPECT_THAT(serve("KestrovaConfig tenant=a\n"), testing::Not(HasSubstr("X-Kestrova-Stub")));
    const std::string log = bootstrapLog("apache");
    EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "bootstrap: Failed to load agent: ")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "Apache reports revision 2.4.")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "=> Detected Apache version 2.4")) << log;
}

}  // namespace
}  // namespace loadertest
