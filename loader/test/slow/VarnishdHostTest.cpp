// The loader under Debian's real varnishd, whose release is newer than any the
// loader knows (and has no "VCS_version"): compiling a VCL that imports it
// must be refused cleanly, with no agent started, no link directory, no log
// and no console line of the loader.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../JavaHostFixture.h"

namespace loadertest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class VarnishdHostTest : public JavaHostFixture {
protected:
    void SetUp() override {
        if (KESTROVA_SANITIZED) GTEST_SKIP() << "varnishd does not load a sanitized module";
        if (std::string(KESTROVA_VARNISHD).empty()) GTEST_SKIP() << "no varnishd";
    }
};

TEST_F(VarnishdHostTest, AnUnknownReleaseRefusesTheModuleWithoutSideEffects) {
    placeStub("full", "loader", "kestrovavarnish");
    scratch_.makeDirectory("tmp", 0700);
    scratch_.makeDirectory("work", 0755);
    const std::string vcl = scratch_.write("test.vcl",
                                           "vcl 4.1;\n"
                                           "import kestrovavarnish from \"" +
                                               loaderCopy() +
                                               "\";\n"
                                               "backend default { .host = \"127.0.0.1\"; .port = \"9\"; }\n");
    // Without the jail the compiler runs as this user and can read the scratch files.
    const testsupport::ChildResult result = testsupport::runShell(
        "env -i PATH=/usr/bin:/bin QV_HOME='" + home() + "' QV_STORAGE='" + storage() +
        "' QV_STANDALONE=false QV_INITIALLOGGING=true TMPDIR='" + scratch_.at("tmp") + "' KESTROVA_STUB_RECORD='" +
        recordFile() + "' " + KESTROVA_VARNISHD + " -j none -C -n '" + scratch_.at("work") + "' -f '" + vcl + "' 2>&1");
    EXPECT_THAT(result.output, HasSubstr("Incompatible VMOD kestrovavarnish"));
    // Refused, not crashed.
    EXPECT_NE(0, result.exitCode) << result.output;
    EXPECT_LT(result.exitCode, 128) << result.output;
    EXPECT_TRUE(list(scratch_.at("tmp")).empty());
    EXPECT_TRUE(list(storage()).empty());
    EXPECT_TRUE(recorded().empty());
    EXPECT_THAT(result.output, Not(HasSubstr("[native]")));
}

}  // namespace
}  // namespace loadertest
