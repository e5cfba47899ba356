/*
 * Checks how the registry turns a host and a set of public suffix rules into the domain a cookie
 * may be set for. A table of small rule sets covers parsing and matching, and a comparison with
 * the psl tool covers the full Debian list where both are installed. Further tests check that a
 * load replaces the earlier rules and that lookups running beside loads see one rule set or the
 * other. In all of them load comes first and getCookieDomain reads what it left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "technology/ws/config/ToplevelDomainRegistry.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using technology::ws::config::ToplevelDomainRegistry;

// If this file cannot be read or is empty, the comparison with psl is skipped.
const char DEBIAN_LIST[] = "/usr/share/publicsuffix/public_suffix_list.dat";

// The expected domain is the matching public suffix plus one more label. With "zz" and "co.zz",
// the host a.b.shop.co.zz matches the longer rule co.zz and gives shop.co.zz. A host that is
// itself a suffix gives the empty text, meaning no domain.
TEST(ToplevelDomainRegistryTest, CookieDomains) {
    struct Case {
        std::string rules;
        // Keys are rules as written but without a leading "*." or "!", values their punycode
        // forms.
        std::map<std::string, std::string> punycode;
        std::string host;
        std::string domain;
    };
    const std::string plain = "zz\nco.zz\n";
    // The star makes b.ward.zz a suffix, so a.b.ward.zz is its own domain. The exception takes
    // city.ward.zz out again, so w1.city.ward.zz gives city.ward.zz.
    const std::string ward = "*.ward.zz\n!city.ward.zz\n";
    // Without a matching rule the last label counts as the suffix, so x.y.z gives y.z. A trailing
    // dot of the host is kept in the answer.
    const std::vector<Case> cases = {
        {plain, {}, "w1.shop.zz", "shop.zz"},
        {plain, {}, "shop.zz", "shop.zz"},
        {plain, {}, "zz", ""},
        {plain, {}, "a.b.shop.co.zz", "shop.co.zz"},
        {plain, {}, "W1.Shop.ZZ", "shop.zz"},
        {plain, {}, "shop.zz.", "shop.zz."},
        {ward, {}, "a.b.ward.zz", "a.b.ward.zz"},
        {ward, {}, "b.ward.zz", ""},
        {ward, {}, "ward.zz", ""},
        {ward, {}, "w1.city.ward.zz", "city.ward.zz"},
        {ward, {}, "city.ward.zz", "city.ward.zz"},
        {"", {}, "x.y.z", "y.z"},
        {"", {}, "z", ""},
        {"", {}, "", ""},
        {plain, {}, "LOCALHOST", ""},
        {plain, {}, "127.0.0.1", ""},
        {plain, {}, "::1", ""},
        {plain, {}, "[::1]", ""},
        {"", {}, "1.2.3", "2.3"},
        // Only four parts of at most 255 each are an address.
        {"", {}, "010.0.0.1", ""},
        {"", {}, "1.2.3.4.5", "4.5"},
        {"", {}, "256.0.0.1", "0.1"},
        {"", {}, "1.2.3.4.", "3.4."},
        {"", {}, "1..2.3", "2.3"},
        // Only letters, digits, '.' and '-' may reach a Domain attribute.
        {plain, {}, "a|b.zz", ""},
        {plain, {}, "a.zz;x=1", ""},
        {plain, {}, "a\"b.zz", ""},
        {plain, {}, "a b.zz", ""},
        {plain, {}, "a\xc3\xa9.zz", ""},
        {plain, {}, std::string("a\0.zz", 5), ""},
        // A line is cut at its first blank; a carriage return stays part of the rule.
        {"foo.bar  comment text\n", {}, "a.b.foo.bar", "b.foo.bar"},
        {"foo.bar\r\n", {}, "a.b.foo.bar", "foo.bar"},
        // Comments, blank lines and bare stars are no rules; a single '/' begins a rule.
        {"// shop.zz\n\n  shop.zz\n*shop.zz\n", {}, "a.b.shop.zz", "shop.zz"},
        {"\n// a comment after a blank line\nshop.zz\n", {}, "a.b.shop.zz", "b.shop.zz"},
        // Rules are kept as written: an upper-case rule never matches.
        {"SHOP.zz\n", {}, "a.b.shop.zz", "shop.zz"},
        // The punycode form of a rule joins the same kind of rule.
        {"\xc3\xa9t\xc3\xa9.zz\n", {{"\xc3\xa9t\xc3\xa9.zz", "xn--t-9fab.zz"}}, "a.b.xn--t-9fab.zz", "b.xn--t-9fab.zz"},
        {"*.\xc3\xa9t\xc3\xa9.zz\n",
         {{"\xc3\xa9t\xc3\xa9.zz", "xn--t-9fab.zz"}},
         "a.b.xn--t-9fab.zz",
         "a.b.xn--t-9fab.zz"},
        {"!x.\xc3\xa9t\xc3\xa9.zz\n",
         {{"x.\xc3\xa9t\xc3\xa9.zz", "x.xn--t-9fab.zz"}},
         "a.x.xn--t-9fab.zz",
         "x.xn--t-9fab.zz"},
    };
    for (const Case& c : cases) {
        // A new registry for each case keeps the rules of one case out of the next.
        ToplevelDomainRegistry registry;
        registry.load(c.rules, c.punycode);
        EXPECT_EQ(registry.getCookieDomain(c.host), c.domain) << "rules '" << c.rules << "' host " << c.host;
    }
}

// A rule left over from the first load would show: the star would give a.b.ward.zz, the exception
// city.ward.zz, and co.zz would give b.co.zz.
TEST(ToplevelDomainRegistryTest, LoadReplacesEveryRule) {
    ToplevelDomainRegistry registry;
    registry.load("*.ward.zz\n!city.ward.zz\nco.zz\n", {});
    registry.load("zz\n", {});
    EXPECT_EQ(registry.getCookieDomain("a.b.ward.zz"), "ward.zz");
    EXPECT_EQ(registry.getCookieDomain("w1.city.ward.zz"), "ward.zz");
    EXPECT_EQ(registry.getCookieDomain("a.b.co.zz"), "co.zz");
}

// Hosts one and two labels below every ASCII rule of Debian's list ('*'
// replaced by a label), and the wildcards' own level.
std::vector<std::string> hostsBelowEveryRule(const std::string& list) {
    std::vector<std::string> hosts;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        // Rules end at the first blank. Without a blank, find returns npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find(' '));
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        bool ascii = true;
        // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and
        // pass for ASCII.
        for (unsigned char c : line) ascii = ascii && c < 0x80;
        if (!ascii) continue;
        std::string rule = line[0] == '!' ? line.substr(1) : line;
        // For "*.ck" this adds a.ck, the wildcard's own level, then turns the rule into w.ck, so
        // that a.w.ck and b.a.w.ck follow.
        if (rule.compare(0, 2, "*.") == 0) {
            hosts.push_back("a." + rule.substr(2));
            rule = "w" + rule.substr(1);
        }
        hosts.push_back("a." + rule);
        hosts.push_back("b.a." + rule);
    }
    return hosts;
}

TEST(ToplevelDomainRegistryTest, AgreesWithPslOnDebiansList) {
    const std::string list = testsupport::readFile(DEBIAN_LIST);
    if (list.empty() || testsupport::runShell("command -v psl >/dev/null").exitCode != 0) {
        GTEST_SKIP() << "Debian's publicsuffix and psl are not installed";
    }
    const std::vector<std::string> hosts = hostsBelowEveryRule(list);
    // Guards against a comparison that passes because hardly any host was derived from the list.
    ASSERT_GT(hosts.size(), 15000u);
    testsupport::ScratchDirectory scratch("kestrova-psl");
    std::string input;
    for (const std::string& host : hosts) input += host + "\n";
    const std::string hostsFile = scratch.write("hosts", input);
    // psl reads one host per line and prints one answer per line without the host, so answers pair
    // with hosts by order alone.
    const testsupport::ChildResult psl = testsupport::runShell(std::string("psl --load-psl-file ") + DEBIAN_LIST +
                                                               " --print-reg-domain -b < " + hostsFile);
    ASSERT_EQ(psl.exitCode, 0);

    ToplevelDomainRegistry registry;
    registry.load(list, {});
    std::istringstream answers(psl.output);
    std::string expected;
    std::size_t compared = 0;
    int mismatches = 0;
    for (const std::string& host : hosts) {
        ASSERT_TRUE(std::getline(answers, expected)) << host;
        // psl prints "(null)" where a host has no registrable domain; the registry returns an
        // empty text.
        if (expected == "(null)") expected.clear();
        const std::string domain = registry.getCookieDomain(host);
        // The counter rises for each difference, but just the first 20 are printed. The check of
        // the total after the loop still sees the rest.
        if (domain != expected && ++mismatches <= 20) ADD_FAILURE() << host << ": " << domain << " psl: " << expected;
        ++compared;
    }
    EXPECT_EQ(compared, hosts.size());
    EXPECT_EQ(mismatches, 0);
}

TEST(ToplevelDomainRegistryTest, LookupsDuringLoadSeeOldOrNewRules) {
    ToplevelDomainRegistry registry;
    const std::string oldRules = "zz\n";
    const std::string newRules = "shop.zz\n*.ward.zz\n";
    registry.load(oldRules, {});
    std::atomic<bool> stop{false};
    std::atomic<int> oddAnswers{0};
    std::vector<std::thread> lookups;
    for (int t = 0; t < 8; ++t) {
        lookups.emplace_back([&] {
            while (!stop.load()) {
                const std::string shop = registry.getCookieDomain("a.b.shop.zz");
                const std::string ward = registry.getCookieDomain("a.b.ward.zz");
                // Old rules give shop.zz and ward.zz, new rules b.shop.zz and a.b.ward.zz. The two
                // answers are judged separately because a load may fall between the lookups.
                if ((shop != "shop.zz" && shop != "b.shop.zz") || (ward != "ward.zz" && ward != "a.b.ward.zz")) {
                    ++oddAnswers;
                }
            }
        });
    }
    // Even rounds load the new rules and odd rounds the old ones. The last round is 299, so the
    // old rules remain for the final check.
    for (int i = 0; i < 300; ++i) registry.load(i % 2 == 0 ? newRules : oldRules, {});
    // Must come before the joins, since the lookup threads loop until they see it.
    stop = true;
    for (std::thread& lookup : lookups) lookup.join();
    EXPECT_EQ(oddAnswers.load(), 0);
    EXPECT_EQ(registry.getCookieDomain("a.b.shop.zz"), "shop.zz");
}

}  // namespace
