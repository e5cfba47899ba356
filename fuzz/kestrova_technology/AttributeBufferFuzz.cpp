// Configuration attributes read from arbitrary shared-memory bytes: only the
// buffer's own failures may come out, no single allocation may be sized by a
// length or count that the bytes cannot hold, and what was read writes itself
// and reads back to the same bytes.
// Input: the first byte picks one attribute class, or (past the last) the
// collection holding one of each; the rest is the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "../../technology/test/AllAttributes.h"
#include "../support/AllocationLimit.h"
#include "SyncedBytes.h"

namespace {

using agent::communication::ByteBuffer;
using namespace technology::ws::config;

template <class A>
std::unique_ptr<AttributeBase> make() {
    return std::make_unique<A>();
}

const std::vector<std::function<std::unique_ptr<AttributeBase>()> >& makers() {
    static const std::vector<std::function<std::unique_ptr<AttributeBase>()> > all = {
        make<LongAttribute>,
        make<IntAttribute>,
        make<BoolAttribute>,
        make<EnumAttribute<unsigned short> >,
        make<EnumAttribute<util::Log::eLogLevel> >,
        make<IntPairAttribute>,
        make<OptionalBoolAttribute>,
        make<StringAttribute>,
        make<StringListAttribute>,
        make<IntListAttribute>,
        make<StringStringMapAttribute>,
        make<StringPatternAttribute>,
        make<StringPatternListAttribute>,
        make<UrlPatternListAttribute>,
        make<IpRangeListAttribute>,
        make<HeaderListAttribute>,
        make<BrowserMatcherListAttribute>,
        make<UserAgentRuleListAttribute>,
        make<MobileNamingRuleListAttribute>,
        make<SpecificInjectionSettingsAttribute>,
        make<PercentageAttribute>,
        make<MultiThrottleAttribute>,
        make<UEMDebugSettingsAttribute>,
        make<SmartDebugLoggingListAttribute>,
        make<JsAgentFeatureMapAttribute>,
        make<ApplicationConfigurationListAttribute<testsupport::Inner> >,
        make<testsupport::Everything>,
    };
    return all;
}

using bufferfuzz::written;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& all = makers();
    const auto& makeAttribute = all[data[0] % all.size()];
    std::vector<unsigned char> bytes(data + 1, data + size);
    std::unique_ptr<AttributeBase> attribute = makeAttribute();
    // Each element read takes bytes: what a list holds is proportional to
    // them; only an unchecked length could ask for more at once.
    bool read = false;
    try {
        const fuzzsupport::AllocationLimit limit(64 * size + (1u << 20));
        ByteBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        attribute->syncFromBuffer(buffer);
        read = true;
    } catch (const ByteBuffer::Failure&) {
    }
    if (!read) return 0;
    const std::vector<unsigned char> first = written(*attribute, 4 * size + 4096);
    if (first.empty()) std::abort();
    std::unique_ptr<AttributeBase> again = makeAttribute();
    std::vector<unsigned char> copy = first;
    ByteBuffer buffer(copy.data(), static_cast<std::uint32_t>(copy.size()));
    again->syncFromBuffer(buffer);
    if (written(*again, first.size()) != first) std::abort();
    return 0;
}
