/*
 * Checks the small helpers behind user-experience monitoring: parsing and writing URL parameters,
 * choosing an injection behaviour by URL, making session ids, and building the browser agent's
 * location, URI and cookie domain. Most tests compare returned texts with fixed expectations. The
 * session id tests check form and difference instead, because the ids are random, and one of them
 * forks the process to compare the ids of parent and child.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/InjectionRules.h"
#include "uem/TextHelpers.h"
#include "uem/UrlParameters.h"
#include "util/IpRange.h"
#include "util/RandomGenerator.h"

namespace {

using technology::ws::config::UemApplicationConfiguration;
using uem::InjectionBehavior;
using uem::UrlParameters;

// Entries as "name=value" (decoded) texts.
std::vector<std::string> entries(const UrlParameters& list) {
    // Joins the decoded values, so a test can see decoding here and the original spelling through
    // toString.
    std::vector<std::string> out;
    for (const auto& parameter : list.getParameters()) out.push_back(parameter.name + "=" + parameter.value);
    return out;
}

TEST(UrlParametersTest, ParsesQueriesAndBeacons) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
        std::string written;
    };
    // The text is split at "&", and each part at its first "=", so "a=b=c" has the value "b=c". An
    // empty part becomes a nameless entry written as "=", while a nameless part with a value, as
    // in "=x", is dropped.
    const std::vector<Case> cases = {
        {"a=1&b=%41+c", {"a=1", "b=A c"}, "a=1&b=%41+c"},
        {"=x&y", {"y="}, "y="},
        {"a=b=c", {"a=b=c"}, "a=b=c"},
        {"a=1&&a=2", {"a=1", "=", "a=2"}, "a=1&=&a=2"},
        {"a=1&", {"a=1", "="}, "a=1&="},
        {"", {"="}, "="},
        {"%3D=%26", {"==&"}, "%3D=%26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UrlParameters list = UrlParameters::parse(c.text);
        EXPECT_EQ(entries(list), c.entries);
        EXPECT_EQ(list.toString(), c.written);
    }
    const UrlParameters list = UrlParameters::parse("a=1&b=%41+c&a=2");
    // The received spelling is stored beside the decoded "A c", which is why toString can write
    // the text back unchanged.
    EXPECT_EQ(list.getParameters()[1].encodedValue, "%41+c");
    // Names are case-sensitive, the first of two equal names wins, and a failed get leaves the
    // output as it was.
    std::string value = "untouched";
    EXPECT_TRUE(list.get("a", value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(list.get("A", value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(list.find("b").value_or("-"), "A c");
    EXPECT_FALSE(list.find("B").has_value());
}

TEST(UrlParametersTest, AddedPlainTextsAreEncoded) {
    // A list built empty writes nothing, unlike one parsed from an empty text, which holds a
    // nameless entry and writes "=".
    UrlParameters list;
    EXPECT_EQ(list.toString(), "");
    list.add("k y", "v&w");
    EXPECT_EQ(list.toString(), "k+y=v%26w");
    list.add("x", "");
    EXPECT_EQ(list.toString(), "k+y=v%26w&x=");
    EXPECT_EQ(list.find("k y").value_or("-"), "v&w");
}

TEST(InjectionBehaviorTest, TextFormsAndFirstMatchingRule) {
    // The marker text is shown for before and after alone. Kinds outside the known range, such as
    // 7 and -1, give the faulty text instead of failing.
    const std::vector<std::pair<InjectionBehavior, std::string>> texts = {
        {InjectionBehavior(), "noop"},
        {InjectionBehavior(1, ""), "auto"},
        {InjectionBehavior(2, ""), "before ''"},
        {InjectionBehavior(3, "</head>"), "after '</head>'"},
        {InjectionBehavior(4, "x"), "block"},
        {InjectionBehavior(7, "x"), "(faulty InjectionBehavior)"},
        {InjectionBehavior(-1, ""), "(faulty InjectionBehavior)"},
    };
    for (const auto& [behavior, text] : texts) EXPECT_EQ(behavior.toString(), text);
    EXPECT_FALSE(InjectionBehavior().isInjecting());
    EXPECT_TRUE(InjectionBehavior(3, "x").isInjecting());
    EXPECT_FALSE(InjectionBehavior(4, "").isInjecting());

    uem::InjectionRules rules;
    EXPECT_EQ(uem::findInjectionBehavior(rules, "/any").toString(), "auto");
    util::UrlPattern shop, shopCheckout;
    shop.set("/shop", util::UrlPattern::STARTS_WITH, false, util::UrlPattern::TARGET_URL);
    shopCheckout.set("checkout", util::UrlPattern::CONTAINS, false, util::UrlPattern::TARGET_URL);
    rules.add(shop, InjectionBehavior(2, "</title>"));
    rules.add(shopCheckout, InjectionBehavior(0, ""));
    // This URL matches both rules, and the one added first wins. Without any match the behaviour
    // is auto.
    EXPECT_EQ(uem::findInjectionBehavior(rules, "/shop/checkout?x=1").toString(), "before '</title>'");
    EXPECT_EQ(uem::findInjectionBehavior(rules, "/cart/checkout").toString(), "noop");
    EXPECT_EQ(uem::findInjectionBehavior(rules, "/home").toString(), "auto");
}

TEST(UemTextHelpersTest, SessionIdsAreThirtyTwoUpperCaseHexCharacters) {
    util::RandomGenerator random;
    std::string previous;
    for (int i = 0; i < 100; ++i) {
        const std::string id = uem::generateSessionId(random);
        ASSERT_EQ(id.size(), 32u);
        ASSERT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
        // Compares neighbouring ids, which would catch a generator that repeats its last output.
        ASSERT_NE(id, previous);
        previous = id;
    }
}

// Ids come from a pool of kernel bytes per thread: a forked child must not
// hand out the ids its parent hands out next.
TEST(UemTextHelpersTest, aForkedChildMakesOtherSessionIdsThanItsParent) {
    util::RandomGenerator random;
    uem::generateSessionId(random);  // the pool is filled before the fork
    int pipe[2];
    ASSERT_EQ(0, ::pipe(pipe));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child sends two ids of 32 characters and leaves through _exit, which skips exit
        // handlers, so it never goes on with the parent's tests.
        const std::string ids = uem::generateSessionId(random) + uem::generateSessionId(random);
        const bool written = ::write(pipe[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    char childIds[64];
    ssize_t got = 0;
    // A read on a pipe may return fewer bytes than asked for. The parent has closed its write end,
    // so read reports the end if the child stops early instead of blocking.
    while (got < 64) {
        const ssize_t part = ::read(pipe[0], childIds + got, sizeof(childIds) - got);
        if (part <= 0) break;
        got += part;
    }
    ::close(pipe[0]);
    int status = 0;
    // Waiting also reaps the child, so no zombie process is left.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_EQ(64, got);
    // Drawn after the fork from the same point in the pool, so a pool merely copied into the child
    // would give the same ids.
    const std::string parentIds = uem::generateSessionId(random) + uem::generateSessionId(random);
    const std::string fromChild(childIds, 64);
    for (const std::string& id : {fromChild.substr(0, 32), fromChild.substr(32)}) {
        EXPECT_EQ(std::string::npos, parentIds.find(id)) << id;
    }
}

TEST(UemTextHelpersTest, AgentLocationUriAndCookieDomain) {
    UemApplicationConfiguration application;
    application.jsAgentFilename.get() = "ba_123.js";
    application.jsAgentFilenameDebug.get() = "badbg_123.js";
    EXPECT_EQ(uem::getJsAgentLocation(application, "/app", false), "/app/");
    EXPECT_EQ(uem::getJsAgentLocation(application, "/app/", false), "/app/");
    EXPECT_EQ(uem::getJsAgentLocation(application, "", true), "/");
    EXPECT_EQ(uem::getJsAgentUri(application, "/app", false), "/app/ba_123.js");
    application.agentLocation.get() = "https://cdn.zz/ba";
    application.debugAgentLocation.get() = "/dbg/";
    EXPECT_EQ(uem::getJsAgentUri(application, "/app", false), "https://cdn.zz/baba_123.js");
    EXPECT_EQ(uem::getJsAgentUri(application, "/app", true), "/dbg/badbg_123.js");

    technology::ws::config::ToplevelDomainRegistry domains;
    EXPECT_EQ(uem::getCookieDomain(application, domains, "localhost"), "") << "host-only";
    domains.load("uk\nco.uk\n", {});
    EXPECT_EQ(uem::getCookieDomain(application, domains, "w1.shop.example.co.uk"), "example.co.uk");
    // A configured domain is returned as it is, even though this host does not lie below shop.zz.
    application.domain.get() = "shop.zz";
    EXPECT_EQ(uem::getCookieDomain(application, domains, "w1.shop.example.co.uk"), "shop.zz");
}

}  // namespace
