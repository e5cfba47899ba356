// The method registry: descriptors by id, listeners, and the answer to the
// server's method-metadata request as the official protobuf library reads it.
#include <gtest/gtest.h>

#include <protobuf-c/protobuf-c.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "instrumentation/core/MethodRegistry.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

namespace {

using instrumentation::core::DefaultMethodDesciptor;
using instrumentation::core::MethodDescriptor;
using instrumentation::core::MethodRegistry;

// A JavaScript-like method: two parameters, a return type, a file and a base path.
class FullDescriptor : public MethodDescriptor {
public:
    // basePath_ is not a member of this class but comes from the base class, so it cannot stand in
    // the initializer list and is assigned in the body.
    explicit FullDescriptor(uint64_t id) : id_(id) { basePath_ = util::EncodedString("/srv", 1209); }
    uint64_t getMethodId() const override { return id_; }
    const util::EncodedString& getClassName() const override { return className_; }
    const util::EncodedString& getMethodName() const override { return methodName_; }
    const util::EncodedString& getFileName() const override { return fileName_; }
    bool hasNoReturnValue() const override { return false; }
    util::EncodedString getReturnType() const override { return util::EncodedString("Promise", 1209); }
    bool hasNoParameters() const override { return false; }
    bool isAgentMethod() const override { return true; }
    // Assigning the list replaces whatever the caller's vector held. The second type is built with
    // an explicit length of 8, since a std::string made from the bare literal would end at the NUL
    // and lose "tail".
    void getParameterTypes(std::vector<util::EncodedString>& types) const override {
        types = {util::EncodedString("req", 1209), util::EncodedString(std::string("res\0tail", 8), 1209)};
    }

private:
    uint64_t id_;
    util::EncodedString className_{"Server", 1209};
    util::EncodedString methodName_{"handle", 1209};
    util::EncodedString fileName_{"server.js", 1209};
};

// The one name serves as class name and method name alike, which is why the debug line checked at
// the end of this file reads "after.after".
boost::shared_ptr<MethodDescriptor> named(const std::string& name, uint64_t id) {
    return boost::shared_ptr<MethodDescriptor>(new DefaultMethodDesciptor(name, 1209, id));
}

// The class id as md5sum computes it: the first 16 hex digits of the digest.
uint64_t md5sumClassId(const std::string& className) {
    // printf '%s' writes the name without a trailing newline, which would otherwise enter the
    // digest. The name is placed between single quotes for the shell, so it must not contain one
    // itself.
    const testsupport::ChildResult result = testsupport::runShell("printf '%s' '" + className + "' | md5sum");
    // Sixteen hex digits are eight bytes, which exactly fill a uint64_t. If the command printed
    // nothing, stoull throws and the test fails instead of comparing with a made-up id.
    return std::stoull(result.output.substr(0, 16), nullptr, 16);
}

// Packs the response with protobuf-c and parses the bytes with the C++ library, so the checks do
// not depend on the encoder reading its own output. The result holds its own copies; the response
// still belongs to the caller, who has to free it.
protocols::messages::MethodMetaDataResponse decoded(Protocols__Messages__MethodMetaDataResponse* response) {
    std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(&response->base));
    protobuf_c_message_pack(&response->base, bytes.data());
    protocols::messages::MethodMetaDataResponse parsed;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return parsed;
}

std::vector<uint64_t> ids(std::initializer_list<uint64_t> list) { return std::vector<uint64_t>(list); }

// The request borrows the vector's storage instead of copying it, so the vector must outlive the
// request and must not be resized while it is in use.
Protocols__Messages__MethodMetaDataRequest requestOf(std::vector<uint64_t>& requested) {
    Protocols__Messages__MethodMetaDataRequest request = PROTOCOLS__MESSAGES__METHOD_META_DATA_REQUEST__INIT;
    request.n_id = requested.size();
    request.id = requested.data();
    return request;
}

TEST(MethodRegistry, classIdsAreTheFirstEightDigestBytesAsMd5sumPrintsThem) {
    // These two names are the class names given for an unknown id and for the empty method id, so
    // the request test below relies on the same digests.
    EXPECT_EQ(instrumentation::core::computeClassId(*named("<unknown>", 0)), md5sumClassId("<unknown>"));
    EXPECT_EQ(instrumentation::core::computeClassId(*named("", 0)), md5sumClassId(""));
}

TEST(MethodRegistry, theDefaultDescriptorAnswersWithItsOneName) {
    DefaultMethodDesciptor empty(std::string(), 1209, 3);
    // An empty name still counts as set, whereas a base path that was never given does not.
    EXPECT_TRUE(instrumentation::core::isSet(empty.getClassName()));
    EXPECT_FALSE(instrumentation::core::isSet(empty.getBasePath()));
    // The vector starts with an entry so that the check proves the call clears old content, not
    // merely that it adds nothing.
    std::vector<util::EncodedString> types = {util::EncodedString("left over", 1209)};
    empty.getParameterTypes(types);
    EXPECT_TRUE(types.empty());
}

TEST(MethodRegistry, requestsAreAnsweredInOrderWithUnknownIdsAndRepeats) {
    MethodRegistry registry;
    registry.addMethod(boost::shared_ptr<MethodDescriptor>(new FullDescriptor(7)));
    // The empty-name id is always answered by the fixed descriptor.
    registry.addMethod(named("hidden", MethodRegistry::EMPTY_METHOD_ID));
    agent::communication::MessageAllocator allocator(1 << 20);
    // Id 5 is never registered and is asked for twice. The four answers must keep the request
    // order: unknown, the full descriptor, unknown again, then the empty method.
    std::vector<uint64_t> requested = ids({5, 7, 5, MethodRegistry::EMPTY_METHOD_ID});
    Protocols__Messages__MethodMetaDataRequest request = requestOf(requested);
    Protocols__Messages__MethodMetaDataResponse* response = registry.handleRequest(request, allocator);
    const protocols::messages::MethodMetaDataResponse parsed = decoded(response);
    // Freeing the response here is fine because parsed has its own copies. The zero afterwards
    // shows that this one call returns the nested messages and strings as well.
    agent::communication::MessageAllocator::freeUnpacked(&response->base);
    EXPECT_EQ(allocator.getUsedBytes(), 0u);

    ASSERT_EQ(parsed.methodmetadata_size(), 4);
    for (int i : {0, 2}) {
        const auto& unknown = parsed.methodmetadata(i);
        EXPECT_EQ(unknown.methodid(), 5u);
        for (const auto* text : {&unknown.methodname(), &unknown.classname(), &unknown.filename()}) {
            EXPECT_EQ(text->value(), "<unknown>");
            EXPECT_EQ(text->ccsid(), 1209);
        }
        EXPECT_EQ(unknown.classid(), md5sumClassId("<unknown>"));
        EXPECT_TRUE(unknown.isnoreturnvaluemethod());
        EXPECT_TRUE(unknown.isnoparammethod());
        EXPECT_FALSE(unknown.isagentmethod());
        // Values the descriptor lacks must be left out of the message altogether, which an empty
        // string would not show, hence the has_ checks.
        EXPECT_FALSE(unknown.has_returntype());
        EXPECT_FALSE(unknown.has_basepath());
        EXPECT_EQ(unknown.signature_size(), 0);
    }
    const auto& full = parsed.methodmetadata(1);
    EXPECT_EQ(full.methodid(), 7u);
    EXPECT_EQ(full.classname().value(), "Server");
    EXPECT_EQ(full.methodname().value(), "handle");
    EXPECT_EQ(full.returntype().value(), "Promise");
    ASSERT_EQ(full.signature_size(), 2);
    EXPECT_EQ(full.signature(0).value(), "req");
    // The descriptor supplied eight bytes, "res", a NUL and "tail"; the answer ends at the NUL.
    EXPECT_EQ(full.signature(1).value(), "res");
    EXPECT_EQ(full.filename().value(), "server.js");
    EXPECT_EQ(full.basepath().value(), "/srv");
    EXPECT_TRUE(full.isagentmethod());
    const auto& empty = parsed.methodmetadata(3);
    EXPECT_EQ(empty.methodid(), MethodRegistry::EMPTY_METHOD_ID);
    // The descriptor named "hidden" was added under this id, yet the answer carries the empty
    // name.
    EXPECT_EQ(empty.methodname().value(), "");
    EXPECT_EQ(empty.methodname().ccsid(), 1209);
    EXPECT_EQ(empty.classid(), md5sumClassId(""));

    // With no ids the vector's data pointer may be null. The answer is still a real message with
    // zero entries, and it has to be freed like the others.
    std::vector<uint64_t> none;
    Protocols__Messages__MethodMetaDataRequest emptyRequest = requestOf(none);
    response = registry.handleRequest(emptyRequest, allocator);
    EXPECT_EQ(response->n_methodmetadata, 0u);
    agent::communication::MessageAllocator::freeUnpacked(&response->base);
}

// Every budget below what the answer needs fails somewhere else in the
// building; each failure must give every block back.
TEST(MethodRegistry, anExhaustedAllocatorGetsEveryBlockBack) {
    MethodRegistry registry;
    registry.addMethod(boost::shared_ptr<MethodDescriptor>(new FullDescriptor(7)));
    // Known and unknown ids are mixed because their entries differ in the strings and parameter
    // lists they need, which varies the allocation at which a budget runs out.
    std::vector<uint64_t> requested = ids({7, 5, 7, 7, 5, 7, 7, 7, 7, 7});
    Protocols__Messages__MethodMetaDataRequest request = requestOf(requested);
    int failures = 0;
    // Budgets run 64, 88, 112 and so on up to 8176. The small step moves the point of failure
    // gradually through the building of the answer.
    for (std::size_t budget = 64; budget < 8192; budget += 24) {
        agent::communication::MessageAllocator allocator(budget);
        try {
            Protocols__Messages__MethodMetaDataResponse* response = registry.handleRequest(request, allocator);
            EXPECT_EQ(response->n_methodmetadata, requested.size());
            agent::communication::MessageAllocator::freeUnpacked(&response->base);
        } catch (const agent::communication::OutOfMessageBuffersException&) {
            ++failures;
        }
        // Checked after success and failure alike. ASSERT stops at the first budget that leaves
        // bytes in use, and the message names it.
        ASSERT_EQ(allocator.getUsedBytes(), 0u) << "budget " << budget;
    }
    // Without this the test would also pass if every budget were large enough and no failure path
    // ever ran.
    EXPECT_GT(failures, 10);
}

TEST(MethodRegistry, listenersHearEveryAdditionInKeyOrder) {
    MethodRegistry registry;
    std::vector<std::string> heard;
    // Key 20 is registered before key 10 on purpose: the expected order can then come only from
    // the keys, not from the order of registration.
    registry.addListener(20, [&heard](boost::shared_ptr<MethodDescriptor> added) {
        heard.push_back("20:" + added->getMethodName().text());
    });
    registry.addListener(10, [&heard](boost::shared_ptr<MethodDescriptor> added) {
        heard.push_back("10:" + added->getMethodName().text());
    });
    // A key already present keeps its first listener.
    registry.addListener(10, [&heard](boost::shared_ptr<MethodDescriptor>) { heard.push_back("dropped"); });
    // Removing a key that was never added must leave the other listeners untouched.
    registry.removeListener(99);
    registry.addMethod(named("a", 1));
    // Adding under a stored id replaces the descriptor and tells the listeners again.
    registry.addMethod(named("b", 1));
    registry.removeListener(20);
    registry.addMethod(named("c", 2));
    // Adding "a" and then "b" reaches 10 before 20 both times; once 20 is removed, "c" reaches 10
    // alone. Id 1 was stored twice, so three additions leave two methods.
    EXPECT_EQ(heard, (std::vector<std::string>{"10:a", "20:a", "10:b", "20:b", "10:c"}));
    EXPECT_EQ(registry.getMethodCount(), 2u);
    EXPECT_EQ(registry.getMethod(1)->getMethodName().text(), "b");
    EXPECT_FALSE(registry.getMethod(3));
    // Asked after getMethod(3) so that a lookup which inserted an empty entry would be noticed.
    EXPECT_FALSE(registry.containsMethod(3));
}

TEST(MethodRegistry, debugLinesNeedLogFlagsAndANewId) {
    MethodRegistry registry;
    testsupport::RecordingLog log(util::Log::LOG_FINEST);
    util::FlagRegistry flags;
    // The flag is switched on before the first addition, so the silence after "before" is due to
    // the registry having no log and flags yet, not to the flag being off.
    static_cast<void>(flags.getBoolFlag("debugLogMethodRegistryActivitiesNative", false)->exchange(true));
    registry.addMethod(named("before", 1));
    EXPECT_TRUE(log.joined().empty());
    registry.setLogAndFlags(&log, &flags);
    registry.addMethod(named("after", 2));
    registry.addMethod(named("again", 2));
    // Id 2 is added twice after the log is attached, but the replacement writes no second line.
    EXPECT_EQ(log.count("MethodRegistry::addMethod("), 1u) << log.joined();
    EXPECT_TRUE(log.contains("MethodRegistry::addMethod(2) - MethodId(0000000000000002) after.after")) << log.joined();
}

}  // namespace
