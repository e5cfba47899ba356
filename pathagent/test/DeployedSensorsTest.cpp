// The deployed sensors: records joined with the method registry into both
// forms of the answer, as the official protobuf library reads them; the
// limits, the name store's bound and an exhausted allocator.
#include <gtest/gtest.h>

#include <protobuf-c/protobuf-c.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "instrumentation/core/DeployedSensors.h"
#include "instrumentation/core/MethodRegistry.h"
#include "protocols/messages/deployedsensors.pb-c.h"
#include "protocols/messages/deployedsensors.pb.h"
#include "util/AssertionErrorException.h"

namespace {

using instrumentation::core::DeployedSensors;
using instrumentation::core::MethodDescriptor;
using instrumentation::core::MethodRegistry;
namespace ds = protocols::messages::deployedsensors;

// A method with parameter types, a file and a class name of a chosen CCSID.
class Descriptor : public MethodDescriptor {
public:
    Descriptor(uint64_t id, util::EncodedString className) : id_(id), className_(std::move(className)) {}
    uint64_t getMethodId() const override { return id_; }
    const util::EncodedString& getClassName() const override { return className_; }
    const util::EncodedString& getMethodName() const override { return methodName_; }
    const util::EncodedString& getFileName() const override { return fileName_; }
    // Says there is no return value, yet the expected answers still carry void/1209: the flag does
    // not suppress the return type.
    bool hasNoReturnValue() const override { return true; }
    util::EncodedString getReturnType() const override { return util::EncodedString("void", 1209); }
    // Asked also when the method says it has none.
    bool hasNoParameters() const override { return true; }
    bool isAgentMethod() const override { return false; }
    void getParameterTypes(std::vector<util::EncodedString>& types) const override {
        // The second type has a NUL inside its five bytes and a CCSID other than 1209. The answers
        // show only the part before the NUL, as res/1209 in the plain form and res/1252 in the
        // cached form.
        types = {util::EncodedString("req", 1209), util::EncodedString(std::string("res\0x", 5), 1252)};
    }

private:
    uint64_t id_;
    // The texts are members because the getters return references to them, which must stay valid
    // as long as the descriptor.
    util::EncodedString className_;
    util::EncodedString methodName_{"handle", 1209};
    util::EncodedString fileName_{"server.js", 1209};
};

// The registry shares ownership of the descriptor. A test that passes no class name gets
// Server/1209.
void addMethod(MethodRegistry& registry, uint64_t id, util::EncodedString className = {"Server", 1209}) {
    registry.addMethod(boost::shared_ptr<MethodDescriptor>(new Descriptor(id, std::move(className))));
}

// Takes over the response: it is packed into a separate buffer and freed before parsing, so the
// result does not depend on the allocator and callers can expect zero used bytes afterwards. A
// parse failure is recorded but does not stop the test.
ds::DeployedSensorsResponse decoded(Protocols__Messages__Deployedsensors__DeployedSensorsResponse* response) {
    std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(&response->base));
    protobuf_c_message_pack(&response->base, bytes.data());
    agent::communication::MessageAllocator::freeUnpacked(&response->base);
    ds::DeployedSensorsResponse parsed;
    EXPECT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    return parsed;
}

// The request as the server sends it: canHandleStringCache absent, false or true.
ds::DeployedSensorsResponse ask(DeployedSensors& sensors, MethodRegistry& registry, int canHandleStringCache,
                                agent::communication::MessageAllocator& allocator) {
    Protocols__Messages__Deployedsensors__DeployedSensorsRequest request =
        PROTOCOLS__MESSAGES__DEPLOYEDSENSORS__DEPLOYED_SENSORS_REQUEST__INIT;
    // A negative value leaves the field absent, as the initialiser set it; 0 and 1 are sent as
    // explicit false and true. This keeps absent and false apart as two separate cases.
    if (canHandleStringCache >= 0) {
        request.has_canhandlestringcache = 1;
        request.canhandlestringcache = canHandleStringCache;
    }
    return decoded(sensors.handleRequest(registry, request, allocator));
}

// One method of either form as "class.method(params):return@file [sensors]"
// ("-" for an absent text, "'text'/ccsid" for each text).
std::string describe(const ds::DeployedSensorsResponse& response, int index) {
    // Filled in the order of the response, because methods refer to their texts by position in
    // this list. A reference beyond its end makes cache.at throw instead of yielding a wrong text.
    std::vector<std::string> cache;
    for (const auto& text : response.stringcache().string())
        cache.push_back(text.value() + "/" + std::to_string(text.ccsid()));
    auto plain = [](bool has, const protocols::dispatching::String& text) {
        return has ? text.value() + "/" + std::to_string(text.ccsid()) : std::string("-");
    };
    std::string line;
    // The form is recognised by which method list is filled. The index must lie below the size of
    // that list; it is not checked here.
    if (response.instrumentedmethodusingcache_size() > 0) {
        const auto& method = response.instrumentedmethodusingcache(index);
        const auto& meta = method.methodmetadata();
        line = (meta.has_classname() ? cache.at(meta.classname()) : "-") + "." + cache.at(meta.methodname()) + "(";
        for (int type : meta.parametertype()) line += cache.at(type) + ",";
        line +=
            "):" + cache.at(meta.returntype()) + "@" + (meta.has_filename() ? cache.at(meta.filename()) : "-") + " [";
        for (int sensor : method.sensor()) line += cache.at(sensor) + ",";
    } else {
        const auto& method = response.instrumentedmethod(index);
        const auto& meta = method.methodmetadata();
        line = plain(meta.has_classname(), meta.classname()) + "." + plain(true, meta.methodname()) + "(";
        for (const auto& type : meta.parametertype()) line += plain(true, type) + ",";
        line += "):" + plain(meta.has_returntype(), meta.returntype()) + "@" +
                plain(meta.has_filename(), meta.filename()) + " [";
        for (const auto& sensor : method.sensor()) line += plain(true, sensor) + ",";
    }
    return line + "]";
}

// Runs one set of records through an absent, a false and a true canHandleStringCache and compares
// the described methods as sets, so their order in the answer does not matter. An empty
// DeployedSensors at the end must still produce a string cache, with no strings in it.
TEST(DeployedSensors, bothFormsJoinTheRecordsWithTheRegistry) {
    MethodRegistry registry;
    DeployedSensors sensors;
    addMethod(registry, 1);
    // A default-constructed class name must be absent from the answer, shown as "-", while the
    // empty text with CCSID 1209 of method 3 must be present, shown as "/1209".
    addMethod(registry, 2, util::EncodedString());
    addMethod(registry, 3, util::EncodedString("", 1209));
    // The seven bytes hold a NUL after "db", and the answers are expected to end the name there.
    // The sensors come out as db, web.
    sensors.registerInstrumentedMethod(1, {"web", std::string("db\0tail", 7)});
    // The second registration keeps the first sensors.
    sensors.registerInstrumentedMethod(1, {"other"});
    // A method without sensors still belongs in the answer, with an empty sensor list.
    sensors.registerInstrumentedMethod(2, {});
    sensors.registerInstrumentedMethod(3, {"web"});
    // Not in the registry: left out.
    sensors.registerInstrumentedMethod(4, {"web"});
    // The record itself exists even though the registry does not know the method; only the answer
    // leaves it out.
    EXPECT_TRUE(sensors.containsMethod(4));
    EXPECT_FALSE(sensors.containsMethod(5));

    struct Case {
        int canHandleStringCache;
        bool cached;
        std::set<std::string> methods;
    };
    const Case cases[] = {
        {-1,
         false,
         {"Server/1209.handle/1209(req/1209,res/1209,):void/1209@server.js/1209 [db/1209,web/1209,]",
          "-.handle/1209(req/1209,res/1209,):void/1209@server.js/1209 []",
          "/1209.handle/1209(req/1209,res/1209,):void/1209@server.js/1209 [web/1209,]"}},
        {0, false, {}},
        // The cache keeps each text with its own CCSID.
        {1,
         true,
         {"Server/1209.handle/1209(req/1209,res/1252,):void/1209@server.js/1209 [db/1209,web/1209,]",
          "-.handle/1209(req/1209,res/1252,):void/1209@server.js/1209 []",
          "/1209.handle/1209(req/1209,res/1252,):void/1209@server.js/1209 [web/1209,]"}},
    };
    agent::communication::MessageAllocator allocator(1 << 20);
    // Holds the methods of the latest plain answer. The case with an empty expectation is compared
    // with it, so the absent case has to run before the false one, and the two must give the same
    // methods.
    std::set<std::string> plainForm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canHandleStringCache);
        const ds::DeployedSensorsResponse response = ask(sensors, registry, c.canHandleStringCache, allocator);
        // Already zero here, since decoded freed the response after packing it.
        EXPECT_EQ(allocator.getUsedBytes(), 0u);
        EXPECT_FALSE(response.has_istruncated());
        EXPECT_EQ(response.has_stringcache(), c.cached);
        EXPECT_EQ(response.instrumentedmethod_size(), c.cached ? 0 : 3);
        EXPECT_EQ(response.instrumentedmethodusingcache_size(), c.cached ? 3 : 0);
        std::set<std::string> methods;
        for (int i = 0; i < 3; ++i) methods.insert(describe(response, i));
        EXPECT_EQ(methods, c.methods.empty() ? plainForm : c.methods);
        if (!c.cached) plainForm = methods;
    }

    DeployedSensors empty;
    const ds::DeployedSensorsResponse none = ask(empty, registry, 1, allocator);
    EXPECT_TRUE(none.has_stringcache());
    EXPECT_EQ(none.stringcache().string_size(), 0);
    EXPECT_FALSE(none.has_istruncated());
}

// Asks for both forms with exactly 25000 and then 25001 registered methods. The cached form holds
// 25000 methods and the plain form 5000, and the truncation flag is expected in all four answers,
// so reaching the limit exactly already counts as truncated here.
TEST(DeployedSensors, eachFormStopsAtItsLimit) {
    MethodRegistry registry;
    for (uint64_t id = 1; id <= 25001; ++id) {
        // The remainder gives just seven different names, m0 to m6, for 25001 methods, which lets
        // the size of the string cache show that repeated texts are stored once.
        registry.addMethod(boost::shared_ptr<MethodDescriptor>(
            new instrumentation::core::DefaultMethodDesciptor("m" + std::to_string(id % 7), 1209, id)));
    }
    for (std::size_t recorded : {std::size_t(25000), std::size_t(25001)}) {
        SCOPED_TRACE(recorded);
        // A fresh store for each round keeps the records of the first round out of the second; the
        // registry is shared and always knows all 25001 ids.
        DeployedSensors sensors;
        // Unknown ids do not count toward the limit.
        for (uint64_t id = 1; id <= 100; ++id) sensors.registerInstrumentedMethod(1000000 + id, {"web"});
        for (uint64_t id = 1; id <= recorded; ++id) sensors.registerInstrumentedMethod(id, {"web"});
        agent::communication::MessageAllocator allocator(1 << 28);
        const ds::DeployedSensorsResponse cached = ask(sensors, registry, 1, allocator);
        EXPECT_EQ(cached.instrumentedmethodusingcache_size(), 25000);
        EXPECT_TRUE(cached.istruncated());
        // Seven method names and one sensor name, each once.
        EXPECT_EQ(cached.stringcache().string_size(), 8);
        const ds::DeployedSensorsResponse plain = ask(sensors, registry, 0, allocator);
        EXPECT_EQ(plain.instrumentedmethod_size(), 5000);
        EXPECT_TRUE(plain.istruncated());
        EXPECT_EQ(allocator.getUsedBytes(), 0u);
    }
}

TEST(DeployedSensors, aFullNameStoreRefusesTheMethodAndReleasesTheLock) {
    DeployedSensors sensors;
    std::set<std::string> names;
    // The names s0 to s65534 fill the store to 65535 entries, so the asserted condition, size
    // below 65535, fails for the next new name.
    for (int i = 0; i < 65535; ++i) names.insert("s" + std::to_string(i));
    sensors.registerInstrumentedMethod(1, names);
    // Known names still go in.
    sensors.registerInstrumentedMethod(2, {"s7"});
    try {
        // This name is new, unlike s7 above, so it needs an entry that the full store cannot give.
        sensors.registerInstrumentedMethod(3, {"one too many"});
        ADD_FAILURE() << "no assertion";
    } catch (const util::AssertionErrorException& error) {
        EXPECT_NE(std::string(error.what()).find("stringMap.size() < APR_UINT16_MAX"), std::string::npos);
    }
    // The queries come from a second thread because it would block on a lock the failed
    // registration still held. They also show that method 3 was not recorded while method 2
    // stayed.
    std::thread other([&sensors] {
        EXPECT_FALSE(sensors.containsMethod(3));
        EXPECT_TRUE(sensors.containsMethod(2));
    });
    other.join();
}

// Every budget below what the answer needs fails somewhere else in the
// building; each failure must give every block back.
TEST(DeployedSensors, anExhaustedAllocatorGetsEveryBlockBack) {
    MethodRegistry registry;
    DeployedSensors sensors;
    for (uint64_t id = 1; id <= 6; ++id) {
        addMethod(registry, id);
        // Two sensor names are shared by all six methods and one differs for each, so the answer
        // contains both repeated and single texts.
        sensors.registerInstrumentedMethod(id, {"web", "db", "s" + std::to_string(id)});
    }
    for (int form : {0, 1}) {
        int failures = 0;
        // The budgets run from 64 to 8176 bytes in steps of 24, which makes 339 attempts for each
        // form, each with an allocator of its own.
        for (std::size_t budget = 64; budget < 8192; budget += 24) {
            agent::communication::MessageAllocator allocator(budget);
            try {
                Protocols__Messages__Deployedsensors__DeployedSensorsResponse* response =
                    form == 1 ? sensors.buildCachedResponse(registry, allocator)
                              : sensors.buildPlainResponse(registry, allocator);
                // A budget that suffices yields a complete response, which has to be freed before
                // the check below expects zero used bytes.
                agent::communication::MessageAllocator::freeUnpacked(&response->base);
            } catch (const agent::communication::OutOfMessageBuffersException&) {
                ++failures;
            }
            ASSERT_EQ(allocator.getUsedBytes(), 0u) << "form " << form << " budget " << budget;
        }
        // Guards the test itself: if nearly every budget sufficed, the loop would pass without
        // having exercised the failure paths.
        EXPECT_GT(failures, 10) << form;
        // The lock was released on every way out.
        EXPECT_TRUE(sensors.containsMethod(1));
    }
}

}  // namespace
