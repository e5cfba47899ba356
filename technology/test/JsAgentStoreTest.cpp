// The browser agent store (server pieces, archive fallback, cache), the
// configuration string and the script tag.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RecordingConditionalLog.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "uem/JsAgentCache.h"
#include "uem/JsAgentConfigString.h"
#include "uem/JsAgentStore.h"
#include "uem/JsAgentTag.h"

namespace {

using technology::ws::config::JsAgentPieceMap;
using technology::ws::config::JsAgentVariant;
using technology::ws::config::UemSensorConfig;

// Maps piece ids to plain code. The empty id is the core and the letters are modules; a repeated
// id keeps the last text.
JsAgentPieceMap pieces(const std::vector<std::pair<std::string, std::string>>& texts) {
    JsAgentPieceMap map;
    for (const auto& text : texts) map[text.first] = JsAgentVariant::plainText(text.second);
    return map;
}

// Versions 3 (normal pieces only) and 12 (both kinds); the default
// application uses 12.
void fillStoreConfig(UemSensorConfig& config) {
    // Each text names its own origin: upper case for normal pieces, lower case for debug ones, and
    // a 3 for version 3. The assembled code thus shows which pieces were used.
    config.jsAgentFeatures[3].mini = pieces({{"", "C3;"}, {"a", "A3;"}});
    config.jsAgentFeatures[12].mini = pieces({{"", "C;"}, {"a", "A;"}, {"b", "B;"}, {"0", "T;"}});
    config.jsAgentFeatures[12].debug = pieces({{"", "c;"}, {"a", "a;"}, {"b", "b;"}});
    config.defaultUemApplication.jsAgentVersion.get() = 12;
}

// A directory with "jsagent-<version>.zip", made by the zip tool.
void writeArchive(testsupport::ScratchDirectory& directory, std::int64_t version, const std::string& core,
                  const std::string& module) {
    testsupport::ScratchDirectory tree("kestrova-jsagent-store");
    testsupport::runShell("mkdir -p '" + tree.at("core") + "' '" + tree.at("x_mod") + "'");
    tree.write("core/c_core.js", core);
    // The debug files carry a suffix, so code from the archive also shows which of the two files
    // was read.
    tree.write("core/c_core_dbg.js", core + "/*dbg*/");
    tree.write("core/module.properties", "version=" + std::to_string(version) + "\n");
    // Ties the module to the letter "a" of a feature hash; the directory name does not contain
    // that letter as its id.
    tree.write("x_mod/module.properties", "featurehash=a\n");
    tree.write("x_mod/a_mod.js", module);
    tree.write("x_mod/a_mod_dbg.js", module + "/*dbg*/");
    // The shell changes into the tree before it runs zip, so this has to be an absolute path.
    const std::string target = directory.at("jsagent-" + std::to_string(version) + ".zip");
    const testsupport::ChildResult zipped =
        testsupport::runShell("cd '" + tree.path() + "' && zip -q -X -r '" + target + "' core x_mod");
    // A fatal failure leaves only this helper; the calling test goes on and then fails on its own
    // checks.
    ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
}

// Unpacks with the gzip tool, independently of the code under test. It uses EXPECT because gtest's
// fatal assertions need a function that returns void.
std::string storeGunzip(const std::string& bytes) {
    testsupport::ScratchDirectory scratch("kestrova-jsagent-gzip");
    scratch.write("agent.gz", bytes);
    const testsupport::ChildResult result = testsupport::runShell("gzip -dc '" + scratch.at("agent.gz") + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Walks through the order of sources: pieces of the wanted version, then those of the default
// version, then the archive, and empty code when that fails too.
TEST(JsAgentStoreTest, AssemblesFromServerPiecesAndFallsBackToTheArchive) {
    testsupport::ScratchDirectory archives("kestrova-jsagent-archives");
    // 1000001372018 does not fit 32 bits: the archive name keeps every digit.
    writeArchive(archives, 1000001372018, "Z;", "ZA;");
    // Version 3 is configured as well, but without debug pieces, so this archive serves only the
    // request for its debug code.
    writeArchive(archives, 3, "Y;", "YA;");
    UemSensorConfig config;
    fillStoreConfig(config);
    config.configurationDirectory.get() = archives.path();
    technologytest::RecordingConditionalLog log;
    const uem::JsAgentStore store(&log, config);

    // Versions are listed in numeric order; sorted as text, 12 would come before 3.
    EXPECT_EQ(store.listVersions(), "3, 12");
    EXPECT_EQ(uem::JsAgentStore(nullptr, UemSensorConfig()).listVersions(), "");
    EXPECT_TRUE(store.hasVersion(3));
    EXPECT_FALSE(store.hasVersion(4));

    struct Case {
        std::int64_t version;
        const char* hash;
        bool core;
        bool debug;
        std::string code;
    };
    // The hash is followed letter by letter, with order and repetition kept: "aab" with the core
    // gives C;A;A;B; and "ba" gives B; before A;.
    const std::vector<Case> cases = {
        {12, "aab", false, false, "A;A;B;"},
        {12, "aab", true, false, "C;A;A;B;"},
        {12, "ab", true, true, "c;a;b;"},
        // Absent version: the default version's pieces.
        {99, "ba", true, false, "C;B;A;"},
        // Version 3 has no debug pieces: its archive.
        {3, "a", true, true, "Y;/*dbg*/YA;/*dbg*/"},
        {3, "a", true, false, "C3;A3;"},
        // An id without a piece adds nothing.
        {12, "azb", false, false, "A;B;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.hash + (c.debug ? " debug" : ""));
        // The last argument asks for gzip; false gives the code as plain text.
        EXPECT_EQ(*store.getAgent(c.version, c.hash, c.core, c.debug, false), c.code);
    }
    EXPECT_TRUE(log.contains("Retrieving JSA using the filesystem fallback: " + archives.at("jsagent-3.zip")))
        << log.text();
    EXPECT_EQ(store.getModule(12, 'b', false), "B;");

    // Neither the version nor the default: the archive, which is missing.
    config.defaultUemApplication.jsAgentVersion.get() = 77;
    // Version 77 has no pieces, so the step through the default version finds nothing and the
    // archive is next.
    const uem::JsAgentStore noDefault(&log, config);
    EXPECT_EQ(*noDefault.getAgent(1000001372018, "a", true, false, false), "Z;ZA;");
    // Cleared so that the count below covers only the failing call.
    log.lines.clear();
    // A missing archive gives an empty text, not a null pointer, so callers can dereference the
    // result without a check.
    EXPECT_EQ(*noDefault.getAgent(5, "a", true, false, false), "");
    ASSERT_EQ(log.lines.size(), 1u) << log.text();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // reason after it is checked separately.
    EXPECT_EQ(log.lines[0].rfind("Error unzipping " + archives.at("jsagent-5.zip") + ": ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("Unable to open ZIP file"), std::string::npos) << log.lines[0];
}

// Pieces from the shared configuration are decoded within bounds for all of
// them together: a few kilobytes of gzipped spaces, or eight plain pieces that
// are each allowed, are refused with a warning instead of being kept whole.
TEST(JsAgentStoreTest, PiecesBeyondTheTotalOrTheInflationBoundsAreRefused) {
    // 9 MiB of spaces, that is 9437184 bytes: large once decoded, yet tiny when compressed.
    const std::string spaces(9u << 20, ' ');
    UemSensorConfig config;
    config.defaultUemApplication.jsAgentVersion.get() = 12;
    auto& version = config.jsAgentFeatures[12];
    version.mini = pieces({{"", "C;"}});
    version.debug = pieces({{"", "c;"}, {"a", "a;"}});
    version.debug["b"].setGzipped(spaces);
    // Harmless in itself, but it comes after the refused piece "b" and has to be refused with it.
    version.debug["c"].setGzipped("c;");
    // The ids d to k are eight pieces, together 72 MiB.
    for (const char id : std::string("defghijk")) version.mini[std::string(1, id)] = JsAgentVariant::plainText(spaces);
    // Makes sure that the stored form is below 64 KiB, so the refusal can only come from the
    // decoded size.
    ASSERT_LT(version.debug["b"].gzipped.size(), 64u << 10);
    technologytest::SplitConditionalLog log;
    const uem::JsAgentStore store(&log, config);

    // The bomb and every piece after it are refused; the ones before stay.
    EXPECT_EQ(*store.getAgent(12, "abc", true, true, false), "c;a;");
    // One warning for the whole request, although two pieces were left out.
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0].rfind("Refusing the JS agent pieces: piece 'b' (debug) does not decode within the ", 0),
              0u)
        << log.warnings[0];

    // Seven plain pieces of 9 MiB fit in 64 MiB, the eighth does not.
    log.warnings.clear();
    // The first seven pieces add up to 63 MiB. The eighth would make 72, so "k" is dropped and the
    // others are still delivered.
    const std::string code = *store.getAgent(12, "defghijk", false, false, false);
    EXPECT_EQ(code.size(), 7 * spaces.size());
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_NE(log.warnings[0].find("piece 'k' (mini)"), std::string::npos) << log.warnings[0];
    // Within the bounds nothing changes.
    EXPECT_EQ(*store.getAgent(12, "de", true, false, false), "C;" + spaces + spaces);
}

TEST(JsAgentStoreTest, CachesCompleteCodeInBothFormsAsSharedTexts) {
    UemSensorConfig config;
    fillStoreConfig(config);
    const uem::JsAgentStore store(nullptr, config);
    // Asked for first in gzip form, because building that form also stores the plain text; the
    // size check below depends on this order.
    const uem::JsAgentText gzipped = store.getAgent(12, "ab", true, false, true);
    EXPECT_EQ(storeGunzip(*gzipped), "C;A;B;");
    EXPECT_EQ(config.jsAgentCache.size(), 2u) << "the plain text built on the way is kept too";
    const uem::JsAgentText plain = store.getAgent(12, "ab", true, false, false);
    EXPECT_EQ(*plain, "C;A;B;");
    // Compares the shared pointers, not the texts: a hit has to return the same object without a
    // copy.
    EXPECT_EQ(store.getAgent(12, "ab", true, false, false), plain) << "a hit shares the cached text";
    EXPECT_EQ(store.getAgent(12, "ab", true, false, true), gzipped);

    // Not kept: debug code, code naming an unknown module, empty code.
    static_cast<void>(store.getAgent(12, "ab", true, true, false));
    // The unknown id adds no code. Keeping such results would let arbitrary hashes fill the cache
    // with equal texts.
    static_cast<void>(store.getAgent(12, "a?", true, false, false));
    EXPECT_EQ(config.jsAgentCache.size(), 2u);
    // Empty code still gets its gzip framing.
    const std::string emptyGzip = *store.getAgent(50, "", false, false, true);
    // The gzip format has a header and a trailer even around no data, so the result is not empty
    // although the code is.
    EXPECT_FALSE(emptyGzip.empty());
    EXPECT_EQ(storeGunzip(emptyGzip), "");
    // A feature hash beyond the cap gives no code at all.
    EXPECT_EQ(
        *store.getAgent(12, std::string(uem::JsAgentStore::MAX_FEATURE_HASH_LENGTH + 1, 'a'), false, false, false), "");
}

// Works on a cache of two entries and ten bytes. The order of the find calls matters, because a
// find counts as a use and decides which entry goes next.
TEST(JsAgentStoreTest, CacheEvictsTheLeastRecentlyUsedWithinEntryAndByteBounds) {
    uem::JsAgentCache cache(2, 10);
    auto text = [](const char* value) { return std::make_shared<const std::string>(value); };
    const uem::JsAgentCacheKey a{1, "a", false, false}, b{1, "b", false, false}, c{1, "c", false, false};
    cache.insert(a, text("1"));
    cache.insert(b, text("2"));
    // Makes "a" more recent than "b", so the third entry pushes out "b".
    ASSERT_NE(cache.find(a), nullptr);
    cache.insert(c, text("3"));
    EXPECT_EQ(cache.find(b), nullptr) << "b was used least recently";
    EXPECT_NE(cache.find(a), nullptr);
    // Now "c" is the most recent and "a" the oldest, which makes "a" the one to go at the next
    // insert.
    const uem::JsAgentText kept = cache.find(c);
    cache.insert(b, text("12345678"));
    // What remains is "c" with 1 byte and "b" with 8.
    EXPECT_EQ(cache.byteSize(), 9u) << "a went for the bytes";
    EXPECT_EQ(cache.find(a), nullptr);
    EXPECT_EQ(*kept, "3");
    // Twelve bytes can never fit into ten, so the text is turned away.
    cache.insert(a, text("far too long"));
    EXPECT_EQ(cache.find(a), nullptr) << "a text beyond the byte bound is not kept";
    // The entries stay with the source; a copy takes over none of them.
    const uem::JsAgentCache copy(cache);
    EXPECT_EQ(copy.size(), 0u) << "a copied configuration starts empty";
}

TEST(JsAgentStoreTest, BootstrapTemplateGetsEveryPlaceholder) {
    UemSensorConfig config;
    fillStoreConfig(config);
    // Replaces the bootstrap piece "0". Two placeholders occur twice, once directly after each
    // other, so replacing only the first occurrence would be noticed.
    config.jsAgentFeatures[12].mini["0"] = JsAgentVariant::plainText(
        "n=#AGENTNAME#;c='#CONFIGSTRING#';f=#FEATUREHASH#;v=#AGENTVERSION##AGENTVERSION#;b=#BUILDNUMBER#;"
        "t=#LASTUPDATETIME#;n2=#AGENTNAME#");
    config.jsAgentUrl.get() = "vemoragentjs";
    config.monitorSignalName.get() = "rb_1";
    config.uemConfigurationRevision.get() = 1700000000000;
    technology::ws::config::UemApplicationConfiguration application;
    application.jsAgentVersion.get() = 12;
    application.featureHash.get() = "ab";
    application.domain.get() = "example.com";
    application.agentOptions.get() = "o=1";
    const uem::JsAgentStore store(nullptr, config);
    uem::JsAgentRequest request;
    request.bootstrap = true;
    // The report URL is the base path plus the monitor signal name: "/shop/" and "rb_1" give
    // /shop/rb_1. The build number comes from the application's agent version and the update time
    // from the configuration revision. The agent version placeholder becomes empty in both places.
    const std::string filled = store.getBootstrapAgent(application, "/shop/", request);
    EXPECT_EQ(filled,
              "n=vemoragentjs;c='domain=example.com|reportUrl=/shop/rb_1|o=1|bs=1';f=ab;v=;b=12;t=1700000000000;"
              "n2=vemoragentjs");
    request.gzip = true;
    // Gzip changes only the packing: unpacked, the text has to equal the plain result.
    EXPECT_EQ(storeGunzip(store.getBootstrapAgent(application, "/shop/", request)), filled);
    // A template without placeholders stays as it is.
    config.jsAgentFeatures[12].mini["0"] = JsAgentVariant::plainText("plain();");
    request.gzip = false;
    // The piece was replaced after the store had been built and still takes effect, so the store
    // reads the caller's configuration and that object has to outlive it.
    EXPECT_EQ(store.getBootstrapAgent(application, "/", request), "plain();");
}

// ---- configuration string and tag ----

struct TagCase {
    // One rendering case. setUp changes a tag that already has the common values, so each case
    // names only what differs from them.
    const char* name;
    std::function<void(uem::JsAgentTag&, std::map<std::string, std::string>&)> setUp;
    std::string html;
};

TEST(JsAgentTagTest, RendersEachFormWithItsPiecesInOrder) {
    UemSensorConfig config;
    fillStoreConfig(config);
    // The init piece for the dual form, with its own id "i". The request id occurs twice, so both
    // places have to be filled.
    config.jsAgentFeatures[12].mini["i"] =
        JsAgentVariant::plainText("init(#AUTO#,'#DOMAIN#',#REQUEST_ID#,#RESPONSE_ID#,'#CONFIGSTRING#',#REQUEST_ID#);");
    const uem::JsAgentStore store(nullptr, config);
    const std::string open = "<script type=\"text/javascript\"";
    // The expected texts fix the order inside the configuration: request id, response id, domain,
    // report URL, options and agent URI. Options that already name a report URL suppress the
    // generated one, but only if a whole option has that name, as the "myreportUrl" case shows.
    const std::vector<TagCase> cases = {
        {"external, bare", [](uem::JsAgentTag&, std::map<std::string, std::string>&) {},
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|reportUrl=/rb|agentUri=/a.js\"></script>"},
        {"every piece",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             // Assigned in another order than they are rendered in, since the order of assignment
             // must not matter.
             tag.domain = "example.com";
             tag.hasResponseId = true;
             tag.responseId = -3;
             tag.agentOptions = "x=1|y=2";
         },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|rpid=-3|domain=example.com|reportUrl=/rb|x=1|y=2|"
                "agentUri=/a.js\"></script>"},
        {"configured src and config, bare and bad attributes",
         [](uem::JsAgentTag&, std::map<std::string, std::string>& attributes) {
             // Configured values for src and the configuration replace the generated ones, and all
             // attributes come out in the order of the map, by name. An empty value gives a bare
             // attribute; names with a space or a quote are left out, since they would break the
             // markup.
             attributes = {{"src", "/own.js"}, {"data-qvconfig", "mine"}, {"async", ""},
                           {"bad key", "x"},   {"onload\"", "x"},         {"crossorigin", "anonymous"}};
         },
         open + " async crossorigin=\"anonymous\" data-qvconfig=\"mine\" src=\"/own.js\"></script>"},
        {"options naming the report URL",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) { tag.agentOptions = "reportUrl=/own"; },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|reportUrl=/own|agentUri=/a.js\"></script>"},
        {"options naming it later",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) { tag.agentOptions = "a=1|reportUrl=/o"; },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|a=1|reportUrl=/o|agentUri=/a.js\"></script>"},
        {"options merely ending in reportUrl",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) { tag.agentOptions = "myreportUrl"; },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|reportUrl=/rb|myreportUrl|agentUri=/a.js\"></script>"},
        {"negative request id, strategy 3 as external",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             // Strategy 3 renders like the external form, and a negative id keeps its sign after
             // the RID_ prefix.
             tag.requestId = -5;
             tag.injectionStrategy = 3;
         },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_-5|reportUrl=/rb|agentUri=/a.js\"></script>"},
        {"values escaped for the attribute",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>& attributes) {
             // Holds the characters that could end the attribute or start markup; each has to come
             // out as an entity, in the configuration and in ordinary attributes alike.
             tag.domain = "\"<&>'";
             attributes = {{"title", "a\"b"}};
         },
         open + " src=\"/a.js\" data-qvconfig=\"rid=RID_7|domain=&quot;&lt;&amp;&gt;&#39;|reportUrl=/rb|"
                "agentUri=/a.js\" title=\"a&quot;b\"></script>"},
        {"inline",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             // The code stands inside the element, so there is no src. Hash "ab" with the core
             // prepended gives C;A;B;.
             tag.injectionStrategy = uem::JsAgentTag::INLINE;
             tag.prependJsAgentCore = true;
         },
         open + " data-qvconfig=\"rid=RID_7|reportUrl=/rb|agentUri=/a.js\">C;A;B;</script>"},
        {"inline, empty agent",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>& attributes) {
             tag.injectionStrategy = uem::JsAgentTag::INLINE;
             // Drops only the code; the configuration and the attributes stay.
             tag.emptyAgent = true;
             attributes = {{"defer", ""}};
         },
         open + " data-qvconfig=\"rid=RID_7|reportUrl=/rb|agentUri=/a.js\" defer></script>"},
        {"dual without a response id",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             // Two elements: the filled init piece, then the external script without a
             // configuration attribute. The ids are passed as arguments, so the configuration text
             // has no rid, and without a response id that placeholder stays in the output.
             tag.injectionStrategy = uem::JsAgentTag::DUAL;
             // Lands inside a quoted JavaScript string, so the apostrophe is written as \x27, not
             // as an HTML entity.
             tag.domain = "d'x";
         },
         "<script type=\"text/javascript\">init(1,'d\\x27x',7,#RESPONSE_ID#,"
         "'domain=d\\x27x|reportUrl=/rb|agentUri=/a.js',7);</script>" +
             open + " src=\"/a.js\"></script>"},
        {"dual with a response id",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             tag.injectionStrategy = uem::JsAgentTag::DUAL;
             tag.hasResponseId = true;
             tag.responseId = 9;
             // The angle brackets are written as \x3C and \x3E; left as they are, they would end
             // the script element early.
             tag.reportUrl = "</script>";
         },
         "<script type=\"text/javascript\">init(1,'',7,9,'reportUrl=\\x3C/script\\x3E|agentUri=/a.js',7);</script>" +
             open + " src=\"/a.js\"></script>"},
        {"dual, empty agent",
         [](uem::JsAgentTag& tag, std::map<std::string, std::string>&) {
             tag.injectionStrategy = uem::JsAgentTag::DUAL;
             // The init script loses its code but its element stays, followed by the external one
             // as before.
             tag.emptyAgent = true;
         },
         "<script type=\"text/javascript\"></script>" + open + " src=\"/a.js\"></script>"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the tag, which keeps a pointer to it.
        std::map<std::string, std::string> attributes;
        uem::JsAgentTag tag;
        tag.agentUrl = "/a.js";
        tag.reportUrl = "/rb";
        tag.requestId = 7;
        tag.jsAgentVersion = 12;
        tag.featureHash = "ab";
        tag.initFeatureHash = "i";
        // Needed by the inline and dual forms, which take their code from the store; the external
        // form only refers to a URL.
        tag.store = &store;
        c.setUp(tag, attributes);
        tag.tagAttributes = &attributes;
        EXPECT_EQ(tag.render(), c.html);
    }
}

// The external form is kept per thread for the values it was made of: one
// tag rendered again with new ids, and then with each value changed in place
// (the same attribute map changed too), renders as a fresh one would.
TEST(JsAgentTagTest, ExternalTagFollowsEveryChangeOfItsValues) {
    const std::string open = "<script type=\"text/javascript\"";
    std::map<std::string, std::string> attributes;
    uem::JsAgentTag tag;
    tag.agentUrl = "/a.js";
    tag.reportUrl = "/rb";
    tag.tagAttributes = &attributes;
    tag.requestId = 1;
    EXPECT_EQ(tag.render(), open + " src=\"/a.js\" data-qvconfig=\"rid=RID_1|reportUrl=/rb|agentUri=/a.js\"></script>");
    // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit an int
    // literal. Together with the largest response id it tests the longest numbers that can occur.
    tag.requestId = -2147483647 - 1;
    tag.hasResponseId = true;
    tag.responseId = 2147483647;
    EXPECT_EQ(tag.render(), open +
                                " src=\"/a.js\" data-qvconfig=\"rid=RID_-2147483648|rpid=2147483647|reportUrl=/rb|"
                                "agentUri=/a.js\"></script>");
    // The old response id is still in the tag; the flag alone decides whether it is rendered.
    tag.hasResponseId = false;
    // The map changes while the tag's pointer to it stays the same, so comparing the pointer would
    // not be enough to notice it.
    attributes["defer"] = "";
    EXPECT_EQ(
        tag.render(),
        open + " src=\"/a.js\" data-qvconfig=\"rid=RID_-2147483648|reportUrl=/rb|agentUri=/a.js\" defer></script>");
    tag.requestId = 3;
    tag.domain = "d.example";
    tag.agentOptions = "o=1";
    EXPECT_EQ(tag.render(), open +
                                " src=\"/a.js\" data-qvconfig=\"rid=RID_3|domain=d.example|reportUrl=/rb|o=1|"
                                "agentUri=/a.js\" defer></script>");
    // The ampersand is escaped in the attribute. The agent URL occurs twice, in src and as
    // agentUri, and both have to follow the change.
    tag.reportUrl = "/r&b";
    tag.agentUrl = "/b.js";
    EXPECT_EQ(tag.render(), open +
                                " src=\"/b.js\" data-qvconfig=\"rid=RID_3|domain=d.example|reportUrl=/r&amp;b|o=1|"
                                "agentUri=/b.js\" defer></script>");
    // A configured value replaces the whole generated configuration, so the ids disappear from the
    // tag.
    attributes["data-qvconfig"] = "own";
    EXPECT_EQ(tag.render(), open + " src=\"/b.js\" data-qvconfig=\"own\" defer></script>");
    // Without a place for ids in the text, a new id must leave the result unchanged.
    tag.requestId = 4;
    EXPECT_EQ(tag.render(), open + " src=\"/b.js\" data-qvconfig=\"own\" defer></script>");
    // Without a map the generated configuration returns, with request id 4, which was set while it
    // was hidden.
    tag.tagAttributes = nullptr;
    EXPECT_EQ(tag.render(), open +
                                " src=\"/b.js\" data-qvconfig=\"rid=RID_4|domain=d.example|reportUrl=/r&amp;b|o=1|"
                                "agentUri=/b.js\"></script>");
}

// Calls the building blocks one by one. finish() has to return the parts joined by single bars,
// with none at either end.
TEST(JsAgentTagTest, ConfigurationStringCompositions) {
    std::string text;
    // The two empty arguments add neither a part nor a bar.
    uem::JsAgentConfigString::appendReportSettings(text, "/rb", "", "");
    uem::JsAgentConfigString::appendBootstrapFlag(text);
    EXPECT_EQ(uem::JsAgentConfigString::finish(text), "reportUrl=/rb|bs=1");
    // The text is reused, so it has to be empty before the next composition.
    text.clear();
    uem::JsAgentConfigString::appendRequestIds(text, 1, true, 2);
    EXPECT_EQ(uem::JsAgentConfigString::finish(text), "rid=RID_1|rpid=2");
}

}  // namespace
