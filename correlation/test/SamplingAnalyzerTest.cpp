// The sampling keys of root paths: URL classes and levels, the analyzer task
// each entry attachment kind goes to, and the custom-service kinds whose
// service id keys their paths (written and decoded by the official library).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "AttachmentWire.h"
#include "CorrelationFixture.h"
#include "correlation/AttachmentPool.h"
#include "correlation/attachments/AttachmentKinds.h"
#include "correlation/detail/PathAnalyzer.h"
#include "correlation/sampling/CustomServiceAnalyzerTask.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "util/AssertionErrorException.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"

namespace {

using correlation::Attachment;
using correlation::AttachmentValue;
using correlation::PathAnalyzerContext;
using correlation::UrlSamplingKeys;
using correlationtest::Engine;

// The key of a URL or class name as the sampling code forms it: the text hashed with ccsid 367,
// where the attachments' strings use 1209.
uint64_t ascii(const std::string& text) { return util::hashBytes16(text.data(), text.size(), 367); }

TEST(UrlSamplingKeysTest, ClassesExtensionsAndLevels) {
    const UrlSamplingKeys keys;
    const uint64_t images = keys.getImagesKey();
    // A class key is nothing but the hash of the class name, so all images share one key.
    EXPECT_EQ(ascii("Images"), images);
    struct Case {
        const char* url;
        const char* method;
        int32_t level;
        uint64_t key;
    };
    const Case cases[] = {
        {"/img/logo.PNG", "GET", 1, images},
        {"/a/b/c.png", "GET", 1, images},
        {"/a/b/c.png", "GET", 2, images},
        {"/img/logo.PNG", "GET", 0, ascii("/img/logo.PNG")},
        {"/a/b/c.png", "GET", 0, ascii("/a/b/c.png")},
        {"/f.woff", "GET", 5, images},
        {"/s/site.CSS", "GET", 2, keys.getCssKey()},
        {"/static/app.js", "GET", 2, keys.getJavaScriptKey()},
        {"/static/app.js", "POST", 2, util::hashBytes16("/static/app.js", 14, 1209)},
        {"/setup.exe", "GET", 1, keys.getBinaryKey()},
        {"/download/file.tar.gz", "GET", 2, ascii("/download/file.tar.gz")},
        {"/host/10.1.2.3/x", "GET", 2, ascii("/host/[IPv4]/x")},
        {"/host/10.1.2.3/x", "GET", 1, ascii("/host/10.1.2.3/x")},
        {"/x.jpeg2", "GET", 2, ascii("/x.jpeg2")},
        {"/x.jpeg", "GET", 2, images},
        {"/a", "GET", 2, ascii("/a")},
        {".js", "GET", 2, keys.getJavaScriptKey()},
        {"js", "GET", 2, ascii("js")},
        {"", "GET", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.method + " level " + std::to_string(c.level));
        EXPECT_EQ(c.key, keys.computeUrlKey(c.url, c.method, c.level));
    }
    // The way back from key to name works for class keys only; the key of an ordinary URL gives
    // null.
    EXPECT_STREQ("Images", keys.getClassName(images));
    EXPECT_STREQ("JavaScript", keys.getClassName(keys.getJavaScriptKey()));
    EXPECT_EQ(nullptr, keys.getClassName(ascii("/a")));
}

TEST(UrlSamplingKeysTest, TheEngineKeysUrlsAtTheControllersLevel) {
    Engine engine;
    correlation::Correlation& e = *engine.engine;
    const util::HashableString get("GET", 1209);
    // Default level: classes and normalisation.
    EXPECT_EQ(e.getUrlSamplingKeys().getImagesKey(), e.getUrlSamplingKey(util::HashableString("/a.gif", 1209), get));
    // A cached URL without text is resolved through the string cache.
    util::HashableString cached;
    // 50 is the length of the path. Afterwards the variable carries a hash in place of the text,
    // so the extension can be found only by looking the string up again.
    e.cacheString(cached, "/static/some/long/path/of/the/application/logo.png", 50, 1209, 0, false);
    // Without a hash the string would not have been cached, and the next check would not exercise
    // the lookup.
    ASSERT_NE(0u, cached.getHash());
    EXPECT_EQ(e.getUrlSamplingKeys().getImagesKey(), e.getUrlSamplingKey(cached, get));
    // Level 0: the URL's own key (its stored hash, else text and ccsid).
    engine.flags.setIntFlag("adaptiveSamplingNormalizationLevel", 0, false);
    // Two steps carry the new level: the engine reloads its configuration, then the sampling
    // controller is configured from the resulting settings.
    engine.engine->reloadConfiguration();
    e.getSamplingController().configure(e.getSettings(), e.getDebugFlags());
    // The engine's key at level 0 uses the string's own ccsid 1209, whereas computeUrlKey at level
    // 0 hashes with 367.
    EXPECT_EQ(util::hashBytes16("/a.gif", 6, 1209), e.getUrlSamplingKey(util::HashableString("/a.gif", 1209), get));
    EXPECT_EQ(cached.getHash(), e.getUrlSamplingKey(cached, get));
}

// Each entry attachment kind reaches its task; the key groups paths.
TEST(SamplingAnalyzerTest, EntryAttachmentsGoToTheirTasks) {
    Engine engine;
    correlation::Correlation& e = *engine.engine;
    correlation::SamplingController& controller = e.getSamplingController();
    correlation::PathAnalyzer analyzer;
    // Runs one root path through the dispatch and returns whether it made an entry. The service
    // hash is set apart from the other values, as most calls here have none.
    const auto analyze = [&](int32_t id, Attachment* attachment, correlation::MethodId method, uint64_t serviceHash) {
        PathAnalyzerContext context{nullptr, id, attachment, method};
        context.serviceHash = serviceHash;
        return analyzer.analyze(e, context);
    };
    std::unique_ptr<Attachment> web(correlation::AttachmentKinds::create(22));
    // Only the URL is set and no request method, yet the path still falls into the image class.
    web->setField(2, AttachmentValue::string(util::HashableString("/img/a.png", 1209)));
    ASSERT_TRUE(analyze(22, web.get(), 5, 0));
    EXPECT_EQ(1u, controller.getKeyPaths(e.getUrlSamplingKeys().getImagesKey()));

    // An SQL statement's path is keyed by its method alone.
    std::unique_ptr<Attachment> sql(correlation::AttachmentKinds::create(27));
    // The method id itself is the key, so the SQL path and the path without an attachment land on
    // the same entry, which then counts 2.
    ASSERT_TRUE(analyze(27, sql.get(), 0x1234, 0));
    ASSERT_TRUE(analyze(PathAnalyzerContext::NO_ATTACHMENT, nullptr, 0x1234, 0));
    EXPECT_EQ(2u, controller.getKeyPaths(0x1234));

    std::unique_ptr<Attachment> service(correlation::AttachmentKinds::create(33));
    service->setField(0, AttachmentValue::string(util::HashableString("orders", 1209)));
    const uint64_t serviceHash = util::hashBytes16("orders", 6, 1209);
    // Rebuilds the key of a custom service by hand: 16 bytes, the service hash first and the
    // method id 0x77 second, each with its lowest byte first. Swapping the halves or the byte
    // order would give another key.
    uint8_t both[16];
    for (int i = 0; i < 8; ++i) {
        both[i] = static_cast<uint8_t>(serviceHash >> (8 * i));
        both[8 + i] = static_cast<uint8_t>(uint64_t(0x77) >> (8 * i));
    }
    const uint64_t serviceKey = util::hashBytes(both, 16, util::kHashBytesSeed);
    ASSERT_TRUE(analyze(33, service.get(), 0x77, 0));
    ASSERT_TRUE(analyze(33, nullptr, 0x77, serviceHash)) << "a service hash without attachment";
    // Both ways of naming the service, by attachment and by hash, must meet in one entry.
    EXPECT_EQ(2u, controller.getKeyPaths(serviceKey));
    EXPECT_FALSE(analyze(33, nullptr, 0, serviceHash)) << "no root method, no entry";

    // Failed preconditions are caught by the dispatch: no entry, a warning.
    EXPECT_FALSE(analyze(33, nullptr, 0x77, 0));
    EXPECT_TRUE(engine.log.contains("csa!=NULL")) << engine.log.joined();
    EXPECT_FALSE(analyze(24, nullptr, 0x77, 0));
    EXPECT_TRUE(engine.log.contains("context.attachment!=NULL")) << engine.log.joined();
    // Kind 22 does not belong to this task. It is called directly and not through the analyzer,
    // because the dispatch would catch the exception before the test could see it.
    PathAnalyzerContext wrongKind{nullptr, 22, nullptr, 1};
    try {
        correlation::CustomServiceAnalyzerTask::analyze(e, wrongKind);
        ADD_FAILURE() << "no exception";
    } catch (const util::AssertionErrorException& error) {
        // The message is searched and not compared, so it may hold more than the condition.
        EXPECT_NE(std::string::npos, error.getMessage().find("context.attachmentId==ATTACHMENT_CUSTOMSERVICE_ID"));
    }
}

// The names of keys, seen in the traffic-management lines, are built only when they are logged.
TEST(SamplingAnalyzerTest, KeysAreNamedOnlyWhenAdaptiveSamplingIsLogged) {
    Engine engine;
    correlation::Correlation& e = *engine.engine;
    correlation::SamplingController& controller = e.getSamplingController();
    std::unique_ptr<Attachment> client(correlation::AttachmentKinds::create(24));
    client->setField(0, AttachmentValue::string(util::HashableString("/api/orders", 1209)));
    std::unique_ptr<Attachment> image(correlation::AttachmentKinds::create(24));
    image->setField(0, AttachmentValue::string(util::HashableString("/i.gif", 1209)));
    correlation::PathAnalyzer analyzer;
    // Both rounds use the same engine, analyzer and attachments, so the switch is the only thing
    // that differs between them.
    for (bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "logged" : "not logged");
        // The switch takes effect for the next paths without a reload of the configuration.
        engine.flags.setBoolFlag("debugLogAdaptiveSamplingNative", logged, false, 0);
        PathAnalyzerContext context{nullptr, 24, client.get(), 9};
        ASSERT_TRUE(analyzer.analyze(e, context));
        PathAnalyzerContext imageContext{nullptr, 24, image.get(), 9};
        ASSERT_TRUE(analyzer.analyze(e, imageContext));
        PathAnalyzerContext method{nullptr, PathAnalyzerContext::NO_ATTACHMENT, nullptr, 0x42};
        ASSERT_TRUE(analyzer.analyze(e, method));
        // Evaluates the three paths of this round; the selected entries read below come from it.
        controller.analyzeTraffic(nullptr, 3, 0, 1000);
        // An ordinary URL's entry is named after the kind and log text of the attachment that was
        // analyzed. The key is still that of the URL alone.
        EXPECT_EQ(logged ? "ClientWebRequestAttachment uri=('/api/orders',UTF8,NOHASH),method=(EMPTY),query=(EMPTY),"
                           "responseCode=-1,hostname=(EMPTY),portno=-1,willWaitForRevokeDecision=0,no logging of "
                           "requestHeader and responseHeader yet"
                         : "",
                  controller.getSelectedEntry(ascii("/api/orders"))->getName());
        // A class entry gets the class name, not the text of the attachment that happened to
        // create it.
        EXPECT_EQ(logged ? "Images" : "",
                  controller.getSelectedEntry(e.getUrlSamplingKeys().getImagesKey())->getName());
        // The method id is padded to 16 hex digits; the engine here has no method registry to look
        // up a name.
        EXPECT_EQ(logged ? "0x0000000000000042,<no methodregistry>" : "", controller.getSelectedEntry(0x42)->getName());
    }
}

TEST(CustomServiceAttachmentTest, ServiceIdHashesKeyAndTravelOnce) {
    const correlationtest::AttachmentWire wire;
    Engine engine;
    std::unique_ptr<Attachment> a(correlation::AttachmentKinds::create(33));
    std::unique_ptr<Attachment> b(correlation::AttachmentKinds::create(33));
    std::unique_ptr<Attachment> other(correlation::AttachmentKinds::create(33));
    correlationtest::set(*a, 0, AttachmentValue::string(util::HashableString("svc", 1209)));
    correlationtest::set(*b, 0, AttachmentValue::string(util::HashableString("svc", 1209)));
    correlationtest::set(*other, 0, AttachmentValue::string(util::HashableString("svc", 367)));
    // Equal text and ccsid give equal keys, whichever attachment holds them; this is what groups
    // the paths of one service.
    EXPECT_EQ(a->getSamplingKey(*engine.engine), b->getSamplingKey(*engine.engine));
    EXPECT_EQ(a->getAggregationHash(*engine.engine), a->getSamplingKey(*engine.engine));
    EXPECT_NE(a->getSamplingKey(*engine.engine), other->getSamplingKey(*engine.engine)) << "the ccsid counts";
    // The string has no text but brings its own hash, which becomes the key without being hashed
    // again.
    correlationtest::set(*other, 0, AttachmentValue::string(util::HashableString(std::string(), 1209, 0xfeed)));
    EXPECT_EQ(0xfeedu, other->getSamplingKey(*engine.engine)) << "a cached string's hash as it is";

    EXPECT_THROW(a->setField(1, AttachmentValue::string(util::HashableString("x", 1209))), std::invalid_argument);
    EXPECT_EQ("1", a->getFieldName(1));
    std::ostringstream log;
    EXPECT_TRUE(a->toString(*engine.engine, log));
    EXPECT_EQ("serviceid=('svc',UTF8,NOHASH)", log.str());

    EXPECT_EQ("customService { serviceId " + correlationtest::hs("svc") + " }", wire.writeAndDecode(*a, false));
    // Marks the attachment as changed so that it is written once more; the message is there again,
    // but without the id.
    a->setChanged(true);
    EXPECT_EQ("customService { }", wire.writeAndDecode(*a, false)) << "the id travels once";
    // The write has emptied the id, so the key is now that of an empty string with ccsid 0. Code
    // that needs the service's key has to read it before the write.
    EXPECT_EQ(util::hashBytes16("", 0, 0), a->getSamplingKey(*engine.engine));

    // Kind 96 differs in what a write leaves behind: its two names stay in the attachment.
    std::unique_ptr<Attachment> call(correlation::AttachmentKinds::create(96));
    correlationtest::set(*call, 0, AttachmentValue::string(util::HashableString("billing", 1209)));
    correlationtest::set(*call, 1, AttachmentValue::string(util::HashableString("eu-1", 1209)));
    EXPECT_FALSE(call->isEntryOnly());
    EXPECT_EQ("2", call->getFieldName(2));
    EXPECT_THROW(call->setField(2, AttachmentValue::string(util::HashableString("x", 1209))), std::invalid_argument);
    const std::string both = "customExternalCall { serviceName " + correlationtest::hs("billing") + " instanceName " +
                             correlationtest::hs("eu-1") + " }";
    EXPECT_EQ(both, wire.writeAndDecode(*call, false));
    call->setChanged(true);
    // The second message equals the first in full, where kind 33 above sent its id only once.
    EXPECT_EQ(both, wire.writeAndDecode(*call, false)) << "both names go again";
    std::ostringstream callLog;
    // Even after two writes the log still shows both names.
    call->toString(*engine.engine, callLog);
    EXPECT_EQ("serviceName=('billing',UTF8,NOHASH),instanceName=('eu-1',UTF8,NOHASH)", callLog.str());
}

}  // namespace
