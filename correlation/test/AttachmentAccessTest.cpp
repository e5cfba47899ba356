/*
 * Exercises how callers reach the attachments of a running path and set their fields, and how
 * string values are cached and shown in logs. An attachment is found by path handle, serial
 * number, kind and target, and is then set through its handle or through a direct pointer that
 * holds access to the sub-path until released. RecordingEngine prepares a path whose root node has
 * an attachment that records what it is given, so tests can compare results, log, counters and
 * access word. Objects looked at after a path has ended are read before releaseFinished, which
 * lets the path go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CorrelationFixture.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/PathStatistics.h"
#include "util/FormatString.h"
#include "util/HashableString.h"

namespace {

using correlation::Attachment;
using correlation::AttachmentValue;
using correlation::Correlation;
using correlation::HAttachment;
using correlation::HTessline;
using correlation::PathStatistics;
using correlation::SubPath;
using correlationtest::Engine;

const correlation::ATTACHMENT_ID TEST_KIND = 99;
// The other field numbers used with the recording kind are accepted, so this one alone triggers
// the error branch.
const correlation::ATTACHMENT_FIELD_ID FAILING_FIELD = 66;

// The unit-test kind of the factory table with a field log; field 66 refuses
// every value with a text that quotes it.
class RecordingAttachment : public Attachment {
public:
    correlation::ATTACHMENT_ID getId() const override { return TEST_KIND; }
    const char* getName() const override { return "TestAttachment"; }
    bool isEntryOnly() const override { return false; }
    void fillProtostream(correlation::NodeMessageEncoder&) override {}
    std::string getFieldName(correlation::ATTACHMENT_FIELD_ID id) const override {
        return id == 1 ? "name" : Attachment::getFieldName(id);
    }
    void setField(correlation::ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override {
        // Because the error quotes the value, a refused text reaches the log twice: as the value
        // and again inside the error.
        if (id == FAILING_FIELD) throw std::invalid_argument("refused '" + value.getString().text() + "'");
        // Not locked. The threaded test stays correct because one thread does all the setting and
        // the list is read after the join.
        fields.push_back(std::to_string(id) + "=" + value.getString().text());
    }
    std::vector<std::string> fields;
};

class RecordingPool : public correlation::AttachmentPool {
public:
    using AttachmentPool::AttachmentPool;
    // Returns null for other kinds, so only the test kind gets the recording class.
    Attachment* createCustom(correlation::ATTACHMENT_ID id) override {
        return id == TEST_KIND ? new RecordingAttachment() : nullptr;
    }
};

// Enter and exit take the same serial number, so one helper builds both events of a method.
Correlation::MethodNodeParameter event(correlation::SerialNo serialNo) {
    return Correlation::MethodNodeParameter{serialNo, 1, 0, -1, -1, -1};
}

AttachmentValue accessText(const std::string& value) {
    return AttachmentValue::string(util::HashableString(value, 1209));
}

SubPath* pathOf(Engine& engine, HTessline handle) {
    // The access ends with this function, so the pointer returned holds nothing: the access word
    // stays 0, and the pointer is good only while the engine keeps the sub-path.
    correlation::SubPathAccess access(true);
    return engine.engine->accessSubPath(handle, access, "test", false);
}

// Reads the engine's running counter, so a test compares it with the total since its engine was
// made.
uint32_t word(Engine& engine, PathStatistics::Word w) { return engine.state.getStatistics()->words[w]; }

correlationtest::EngineOptions recordingOptions() {
    correlationtest::EngineOptions options;
    options.makeAttachmentPool = [](correlation::CorrelationState* state) -> correlation::AttachmentPool* {
        return new RecordingPool(200000, state);
    };
    return options;
}

// An engine whose attachment pool makes RecordingAttachment for the unit-test
// kind, with a path whose root node (serial number 1) has one.
struct RecordingEngine : Engine {
    // The base class must be ready first, since both the reference and start() use its engine.
    // EXPECT is used because googletest's ASSERT macros return from the function, which a
    // constructor does not allow; after a failed step the setup simply goes on.
    RecordingEngine() : Engine(recordingOptions()), e(*engine), handle(start()) {
        EXPECT_TRUE(e.methodEnter(handle, event(1), false));
        // CURRENT_NODE needs an open node, so the method is entered first.
        attachment = e.getAttachment(handle, 1, TEST_KIND, correlation::CURRENT_NODE);
        EXPECT_NE(0u, attachment);
        path = pathOf(*this, handle);
    }
    // Leaves the root node, ends the path and sends it.
    void finish() {
        // The root must still be the open node here: a test that entered further methods has to
        // exit them before calling this.
        EXPECT_TRUE(e.methodExit(handle, event(1)));
        EXPECT_TRUE(e.endPath(handle, -1, false));
        releaseFinished();
    }

    Correlation& e;
    HTessline handle;
    HAttachment attachment = 0;
    // Borrowed from the engine and not to be used after finish().
    SubPath* path = nullptr;
};

TEST(AttachmentAccess, theNextNodeAttachmentIsKeptPerKindAndSerialAndMovesIntoTheNode) {
    Engine engine;
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    const HAttachment first = e.getAttachment(handle, 5, 22, correlation::NEXT_NODE_EVENT);
    ASSERT_NE(0u, first);
    // Asking again for the same kind and serial number finds the waiting attachment instead of
    // making a second one.
    EXPECT_EQ(first, e.getAttachment(handle, 5, 22, correlation::NEXT_NODE_EVENT));
    const HAttachment other = e.getAttachment(handle, 6, 22, correlation::NEXT_NODE_EVENT);
    EXPECT_NE(first, other) << "another serial number";
    // Entering serial number 5 takes over the attachment waiting for 5. Its handle does not
    // change, so a caller that fetched it before the method began can go on using it.
    ASSERT_TRUE(e.methodEnter(handle, event(5), false));
    SubPath* path = pathOf(engine, handle);
    Attachment* moved = path->getCurrentNode()->getAttachment(22);
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(first, moved->getHandle());
    EXPECT_EQ(first, e.getAttachment(handle, 5, 22, correlation::CURRENT_NODE)) << "now the current node's";
    EXPECT_EQ(0u, e.getAttachment(handle, 5, 22, 7)) << "no such target";

    ASSERT_TRUE(e.methodEnter(handle, event(6), false));
    // Serial number 6 is now the innermost node, so 5 has to be searched for among the open nodes
    // and is found as its parent.
    const HAttachment onOuter = e.getAttachment(handle, 5, 27, correlation::SPECIFIC_NODE);
    ASSERT_NE(0u, onOuter);
    EXPECT_EQ(onOuter, path->getCurrentNode()->getParent()->getAttachment(27)->getHandle());
    EXPECT_EQ(0u, path->getCurrentNode()->getUseCount()) << "the held node was let go";
    // No open node has serial number 9, so the lookup gives 0 and does not fall back to another
    // node.
    EXPECT_EQ(0u, e.getAttachment(handle, 9, 27, correlation::SPECIFIC_NODE));
    EXPECT_EQ(0u, e.getAttachment(handle, 5, 123456, correlation::CURRENT_NODE)) << "unknown kind: none, no throw";

    // An ignored path answers with a marker of its own and not with 0, so callers can tell
    // "nothing to do" from a failure.
    EXPECT_EQ(correlation::IGNORED_ATTACHMENT, e.getAttachment(correlation::ignoredPathHandle(3), 1, 22, 1));
    EXPECT_TRUE(e.endPath(handle, -1, false));
    EXPECT_EQ(0u, e.getAttachment(handle, 5, 22, correlation::NEXT_NODE_EVENT)) << "ended";
    engine.releaseFinished();
}

TEST(AttachmentAccess, aSeventeenthNextNodeAttachmentIsRefusedAndCounted) {
    Engine engine;
    Correlation& e = *engine.engine;
    const HTessline handle = engine.start();
    for (correlation::SerialNo serialNo = 1; serialNo <= 16; ++serialNo) {
        ASSERT_NE(0u, e.getAttachment(handle, serialNo, 22, correlation::NEXT_NODE_EVENT)) << serialNo;
    }
    // Taken with the 16 allowed attachments waiting. The same figure after the refusal shows that
    // number 17 does not stay behind in the pool.
    const uint32_t attachments = engine.state.getPoolSizes()->attachments;
    EXPECT_EQ(0u, e.getAttachment(handle, 17, 22, correlation::NEXT_NODE_EVENT));
    EXPECT_EQ(1u, word(engine, PathStatistics::WARNING_CANNOT_ADD_ATTACHMENT));
    EXPECT_TRUE(engine.log.contains("getNextNodeEventAttachment: Cannot add Attachment to Node: PATH: "))
        << engine.log.joined();
    EXPECT_EQ(attachments, engine.state.getPoolSizes()->attachments) << "the refused one went back";
    EXPECT_TRUE(e.endPath(handle, -1, false));
    engine.releaseFinished();
}

TEST(AttachmentAccess, settingFieldsByHandle) {
    RecordingEngine engine;
    Correlation& e = engine.e;
    const HTessline handle = engine.handle;
    const HAttachment attachment = engine.attachment;
    auto* recording = static_cast<RecordingAttachment*>(engine.path->findAttachment(attachment));
    // Cleared so that the later isChanged check can only be satisfied by the field set in between.
    recording->setChanged(false);

    EXPECT_TRUE(e.setAttachmentField(handle, attachment, 1, accessText("value")));
    EXPECT_EQ(std::vector<std::string>{"1=value"}, recording->fields);
    EXPECT_TRUE(recording->isChanged());
    EXPECT_FALSE(e.setAttachmentField(handle, attachment, 1, AttachmentValue())) << "an empty value";
    // An empty value is turned down without a warning, unlike a value the attachment itself
    // refuses.
    EXPECT_TRUE(engine.log.empty()) << engine.log.joined();

    // A field the attachment refuses: the quoted value is escaped and cut.
    const std::string hostile = "line\nforged: " + std::string(300, 'x');
    EXPECT_FALSE(e.setAttachmentField(handle, attachment, FAILING_FIELD, accessText(hostile)));
    ASSERT_EQ(1u, engine.log.count("setAttachmentField: PATH: ")) << engine.log.joined();
    const std::string warning = engine.log.texts().back();
    // The line break has to show as a backslash and an n, or the value could start what looks like
    // a log line of its own.
    EXPECT_NE(std::string::npos, warning.find(",TestAttachment) field(66) to STRING('line\\nforged: xx")) << warning;
    EXPECT_NE(std::string::npos, warning.find("...',UTF8,NOHASH) Error(refused 'line\\nforged: ")) << warning;
    EXPECT_EQ(std::string::npos, warning.find('\n'));
    // The value has 13 + 300 = 313 characters, so two uncut copies would alone exceed 600; the
    // bound holds only if the text is shortened.
    EXPECT_LT(warning.size(), 600u);

    engine.log.clear();
    // One above the real handle stands for an attachment that the path does not have.
    EXPECT_FALSE(e.setAttachmentField(handle, attachment + 1, 1, accessText("v")));
    EXPECT_TRUE(engine.log.contains(util::formatString("cant find HAttachment(0x%016" PRIx64 ")", attachment + 1)));
    EXPECT_FALSE(e.setAttachmentField(handle, attachment + 1, 0, accessText("v")));
    // The count is still the 1 from the previous call with field 1.
    EXPECT_EQ(1u, engine.log.count("cant find")) << "field 0 fails silently";

    // On an ignored path the call reports success although nothing is stored, so callers need no
    // special case.
    EXPECT_TRUE(
        e.setAttachmentField(correlation::ignoredPathHandle(1), correlation::IGNORED_ATTACHMENT, 1, accessText("v")));
    EXPECT_TRUE(e.methodExit(handle, event(1)));
    EXPECT_TRUE(e.endPath(handle, -1, false));
    EXPECT_FALSE(e.setAttachmentField(handle, attachment, 1, accessText("late")));
    // The earlier failures were on a valid path and did not touch this counter; only the call
    // after the end does.
    EXPECT_EQ(1u, word(engine, PathStatistics::WARNING_PATH_HANDLE_NOT_VALID));
    EXPECT_TRUE(engine.log.contains("access not valid, HAttachment(")) << engine.log.joined();
    EXPECT_EQ(std::vector<std::string>{"1=value"}, recording->fields);
    engine.releaseFinished();
}

TEST(AttachmentAccess, directPointersHoldTheirSubPathUntilReleasedEvenPastItsEnd) {
    RecordingEngine engine;
    Correlation& e = engine.e;
    SubPath* path = engine.path;
    EXPECT_EQ(0u, path->getAccessWord());

    Attachment* pointer = e.getAttachmentPtr(engine.handle, engine.attachment);
    ASSERT_NE(nullptr, pointer);
    // Each pointer handed out adds one SHARED_ACCESS to the word, and its release takes one away.
    EXPECT_EQ(SubPath::SHARED_ACCESS, path->getAccessWord());
    EXPECT_TRUE(e.setDirectAttachmentField(pointer, 1, accessText("direct")));
    // With DIRECT_ATTACHMENT as the path handle, the second argument is read as the pointer's
    // address and the call takes the direct way.
    EXPECT_TRUE(e.setAttachmentField(correlation::DIRECT_ATTACHMENT, reinterpret_cast<uintptr_t>(pointer), 1,
                                     accessText("forwarded")));
    EXPECT_EQ((std::vector<std::string>{"1=direct", "1=forwarded"}),
              static_cast<RecordingAttachment*>(pointer)->fields);

    // Addresses not handed out are refused without being read.
    Attachment* foreign = reinterpret_cast<Attachment*>(reinterpret_cast<uintptr_t>(pointer) + 8);
    // The address lies 8 bytes into a real object and is no attachment, so it must be rejected by
    // looking it up and not by reading what is there.
    EXPECT_FALSE(e.setDirectAttachmentField(foreign, 1, accessText("x")));
    EXPECT_FALSE(e.releaseAttachmentPtr(foreign));
    EXPECT_FALSE(e.releaseAttachmentPtr(nullptr));
    EXPECT_FALSE(e.releaseAttachmentPtr(Correlation::directAttachmentPointer()));
    // The marker for ignored paths may be released like a real pointer, while null and the direct
    // marker may not.
    EXPECT_TRUE(e.releaseAttachmentPtr(Correlation::ignoredAttachmentPointer()));

    // The path ends while the pointer is out: it leaves the path table, but
    // the release still gives its access back so that it can be sent and reused.
    EXPECT_TRUE(e.methodExit(engine.handle, event(1)));
    EXPECT_TRUE(e.endPath(engine.handle, -1, false));
    EXPECT_EQ(nullptr, e.getAttachmentPtr(engine.handle, engine.attachment)) << "ended";
    // Ending the path leaves the hold in place; new pointers are refused, but the one already out
    // still counts.
    EXPECT_EQ(SubPath::SHARED_ACCESS, path->getAccessWord());
    EXPECT_TRUE(e.releaseAttachmentPtr(pointer));
    EXPECT_EQ(0u, path->getAccessWord());
    EXPECT_FALSE(e.releaseAttachmentPtr(pointer)) << "released once";
    // Once released, the address is unknown again, even though the object has not yet gone back to
    // the pool.
    EXPECT_FALSE(e.setDirectAttachmentField(pointer, 1, accessText("late")));
    engine.releaseFinished();
    EXPECT_EQ(1u, engine.state.getPoolSizes()->attachments) << "only the engine's global attachment is left";

    EXPECT_EQ(Correlation::ignoredAttachmentPointer(), e.getAttachmentPtr(correlation::ignoredPathHandle(2), 5));
    EXPECT_TRUE(e.setDirectAttachmentField(Correlation::ignoredAttachmentPointer(), 1, accessText("x")));
}

TEST(AttachmentAccess, anAttachmentReleasedWhileItsPointerIsOutGivesTheAccessBack) {
    RecordingEngine engine;
    Correlation& e = engine.e;
    Attachment* pointer = e.getAttachmentPtr(engine.handle, engine.attachment);
    ASSERT_NE(nullptr, e.getAttachmentPtr(engine.handle, engine.attachment)) << "a second hold";
    // Two calls for the same attachment count as two holds, even though they concern one object.
    EXPECT_EQ(2 * SubPath::SHARED_ACCESS, engine.path->getAccessWord());
    // As the sender does with a node sent complete.
    engine.path->getCurrentNode()->releaseContent(e, *engine.path);
    // Releasing the content gives back both holds at once. Were one left, the word would not
    // return to 0 although no pointer can be released any more.
    EXPECT_EQ(0u, engine.path->getAccessWord());
    EXPECT_FALSE(e.setDirectAttachmentField(pointer, 1, accessText("gone")));
    EXPECT_FALSE(e.releaseAttachmentPtr(pointer));
    // The path can still be ended and sent in the usual way after its node was emptied early.
    engine.finish();
}

TEST(AttachmentAccess, fieldsAreSetBesideTheMethodEventsOfAnotherThread) {
    RecordingEngine engine;
    Correlation& e = engine.e;
    const HTessline handle = engine.handle;
    Attachment* pointer = e.getAttachmentPtr(handle, engine.attachment);
    ASSERT_NE(nullptr, pointer);
    // Atomic because both threads count their refusals here.
    std::atomic<int> refused{0};
    // Runs both ways of setting a field against the root's attachment while the main thread adds
    // and closes methods below that root.
    std::thread setter([&] {
        for (int i = 0; i < 2000; ++i) {
            if (!e.setAttachmentField(handle, engine.attachment, 2, accessText("by handle"))) ++refused;
            if (!e.setDirectAttachmentField(pointer, 3, accessText("direct"))) ++refused;
        }
    });
    // Serial numbers 2 to 2001 give 2000 enter and exit pairs; number 1 is the root, which stays
    // open throughout.
    for (correlation::SerialNo serialNo = 2; serialNo < 2002; ++serialNo) {
        if (!e.methodEnter(handle, event(serialNo), false) || !e.methodExit(handle, event(serialNo))) ++refused;
    }
    // The join must come before the list is read, since the setter appends to it without a lock.
    setter.join();
    EXPECT_EQ(0, refused.load());
    // 2000 rounds with two sets each make 4000, so no value was lost.
    EXPECT_EQ(4000u, static_cast<RecordingAttachment*>(pointer)->fields.size());
    EXPECT_FALSE(engine.path->isSevereConcurrentAccess()) << engine.log.joined();
    // The pointer goes back before finish(), because an access still held would keep the path from
    // being sent and reused.
    EXPECT_TRUE(e.releaseAttachmentPtr(pointer));
    engine.finish();
}

}  // namespace

namespace {

TEST(StringValues, cacheStringCutsLongTextsAndInternsThem) {
    correlationtest::EngineOptions options;
    // A text of exactly 8 characters is still kept inline, as the last row of the table shows; the
    // longer ones are interned.
    options.startup.cachedStringMinimumLength = 8;
    Engine engine(options);
    Correlation& e = *engine.engine;
    struct Case {
        size_t length;
        uint32_t limit;
        size_t kept;
        bool truncated;
        bool cached;
    };
    // Limit 0 selects the default of 250, and a larger limit is capped at 65536. The limit of 1 in
    // the last row has no effect, because a text that short is not cut.
    const Case cases[] = {
        {70000, 100000, 65536, true, true},  // above the largest limit
        {300, 0, 250, true, true},           // the string truncation limit
        {300, 1000, 300, false, true},
        {8, 1, 8, false, false},  // short texts stay inline and whole
    };
    for (const Case& c : cases) {
        const std::string input(c.length, 'a' + static_cast<char>(c.length % 26));
        // Starts with other contents, so anything cacheString failed to overwrite would show up in
        // the checks.
        util::HashableString out("old", 1);
        e.cacheString(out, input.data(), input.size(), 1209, c.limit, true);
        EXPECT_EQ(c.kept, out.length()) << c.length;
        EXPECT_EQ(c.truncated, out.isTruncated()) << c.length;
        EXPECT_EQ(c.cached, out.getHash() != 0) << c.length;
        EXPECT_EQ(1209, out.getCcsid());
        if (c.cached) {
            std::string resolved;
            ASSERT_TRUE(e.getStringText(out, resolved));
            EXPECT_EQ(input.substr(0, c.kept), resolved);
        }
    }

    util::HashableString reference("x", 1);
    // With false as the last argument only the id is returned. The code page moves into the cache
    // along with the text, so the reference itself shows 0 until it is resolved.
    e.cacheString(reference, "a text long enough", 18, 367, 0, false);
    EXPECT_NE(0u, reference.getHash());
    EXPECT_EQ(0u, reference.length()) << "the text stays in the cache";
    EXPECT_EQ(0, reference.getCcsid());
    uint16_t ccsid = 0;
    EXPECT_EQ("a text long enough", e.resolveStringValue(reference, ccsid));
    EXPECT_EQ(367, ccsid);
    EXPECT_EQ(
        "STRING(H=0x" + util::formatString("%016" PRIx64, reference.getHash()) + " CACHED:'a text long enough',ASCII7)",
        e.attachmentValueText(AttachmentValue::string(reference)));

    // A null text and a code page of 0 are both refused, and the output keeps the id from the call
    // before.
    EXPECT_FALSE(e.cacheCString(reference, nullptr, 1209, 0, true));
    EXPECT_FALSE(e.cacheCString(reference, "text", 0, 0, true));
    EXPECT_NE(0u, reference.getHash()) << "left alone";

    // An id that was never interned: resolving it gives a placeholder, while the two calls with a
    // bool result report the failure.
    const util::HashableString unknown(std::string(), 0, 12345);
    EXPECT_EQ("<null>", e.resolveStringValue(unknown, ccsid));
    std::string resolved;
    EXPECT_FALSE(e.getStringText(unknown, resolved));
    EXPECT_FALSE(e.getCachedStringValue(unknown, ccsid, resolved));
    // An empty text without an id has its own placeholder, and the code page comes back as 0 even
    // though the value was labelled 1209.
    EXPECT_EQ("<empty>", e.resolveStringValue(util::HashableString(std::string(), 1209), ccsid));
    EXPECT_EQ(0, ccsid);
}

TEST(StringValues, ccsidCheckRelabelsEbcdicAndReportsOtherCodePagesOnce) {
    Engine engine;
    Correlation& e = *engine.engine;
    uint16_t ccsid = 0;
    std::string text;
    // Code page 37 comes back as 1209 with the bytes unchanged: the label is replaced and the text
    // is not converted.
    ASSERT_TRUE(e.getCachedStringValue(util::HashableString("abc", 37), ccsid, text));
    EXPECT_EQ(1209, ccsid);
    EXPECT_EQ("abc", text);
    ccsid = 819;
    Correlation::getCachedString(&engine.log, ccsid, "x");
    EXPECT_EQ(819, ccsid);
    EXPECT_TRUE(engine.log.empty()) << engine.log.joined();

    // Code page 500 keeps its label but is reported, with control characters escaped in the quoted
    // text.
    ASSERT_TRUE(e.getCachedStringValue(util::HashableString("bad\x1b[2J", 500), ccsid, text));
    EXPECT_EQ(500, ccsid);
    ASSERT_TRUE(e.getCachedStringValue(util::HashableString("again", 500), ccsid, text));
    // Two strings with code page 500 were read, yet one warning is expected, naming the first of
    // them.
    EXPECT_EQ(1u, engine.log.count("correlation::getCachedString: ccsid 500 is not ASCII7 compatible for string "
                                   "'bad\\x1b[2J'"))
        << engine.log.joined();
    EXPECT_FALSE(engine.log.contains("again"));
}

TEST(StringValues, valueTextsForLogs) {
    Engine engine;
    Correlation& e = *engine.engine;
    EXPECT_EQ("UNINITIALIZED", e.attachmentValueText(AttachmentValue()));
    EXPECT_EQ("INTEGER(-5)", e.attachmentValueText(AttachmentValue::integer(-5)));
    EXPECT_EQ("DOUBLE(0.5)", e.attachmentValueText(AttachmentValue::floating(0.5)));
    // An empty text without an id prints as EMPTY, without quotes, code page or hash note, also
    // when it is part of a pair.
    EXPECT_EQ("MAP(Key('key',UTF8,NOHASH),Val(EMPTY))",
              e.attachmentValueText(AttachmentValue::keyValue(util::HashableString("key", 1209),
                                                              util::HashableString(std::string(), 0))));
    // 0xabc is padded to 16 digits, and the placeholder takes the place of the text, so an
    // unresolved id can still be traced in a log.
    EXPECT_EQ("STRING(H=0x0000000000000abc CACHED:'<null>',CCSID_INVALID)",
              e.attachmentValueText(AttachmentValue::string(util::HashableString(std::string(), 0, 0xabc))))
        << "an id the cache does not know";
    EXPECT_EQ("STRING('tab\\there',ASCII7,NOHASH)",
              e.attachmentValueText(AttachmentValue::string(util::HashableString("tab\there", 367))));
}

}  // namespace
