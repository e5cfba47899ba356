// The pod description's readers over arbitrary text (the memory limit with
// its quantity conversion, labels and annotations) and the quantity
// conversion alone: results or agent exceptions, never anything else. Then a
// pod written from the input's numbers and unit suffixes reads back: each
// quantity as its saturated product, the limit as their saturated sum in MiB,
// and the labels and annotations as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BaseException.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

namespace {

struct Suffix {
    const char* text;
    uint64_t multiplier;
};
const Suffix SUFFIXES[] = {
    {"", 1},
    {"Ki", uint64_t(1) << 10},
    {"Mi", uint64_t(1) << 20},
    {"Gi", uint64_t(1) << 30},
    {"Ti", uint64_t(1) << 40},
    {"Pi", uint64_t(1) << 50},
    {"Ei", uint64_t(1) << 60},
    {"K", 1000ULL},
    {"M", 1000000ULL},
    {"G", 1000000000ULL},
    {"T", 1000000000000ULL},
    {"P", 1000000000000000ULL},
    {"E", 1000000000000000000ULL},
};

uint64_t saturated(unsigned __int128 value) { return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value); }

// Up to four containers, nine input bytes each: a number and a suffix.
void checkWrittenPod(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::paas::kubernetes;
    std::string containers;
    std::string labels;
    KeyValuePairs writtenLabels;
    uint64_t bytes = 0;
    for (std::size_t at = 0; at + 9 <= size && at < 4 * 9; at += 9) {
        uint64_t number = 0;
        for (std::size_t i = 0; i < 8; ++i) number = (number << 8) | data[at + i];
        const Suffix& suffix = SUFFIXES[data[at + 8] % (sizeof SUFFIXES / sizeof SUFFIXES[0])];
        const std::string quantity = std::to_string(number) + suffix.text;
        const uint64_t expected = saturated(static_cast<unsigned __int128>(number) * suffix.multiplier);
        if (detail::asBytes(quantity) != expected) __builtin_trap();
        bytes = saturated(static_cast<unsigned __int128>(bytes) + expected);
        const std::string name = "l" + std::to_string(at / 9);
        containers +=
            std::string(containers.empty() ? "" : ",") + R"({"resources":{"limits":{"memory":")" + quantity + R"("}}})";
        labels += std::string(labels.empty() ? "" : ",") + "\"" + name + "\":\"" + quantity + "\"";
        writtenLabels[name] = quantity;
    }
    const std::string pod = R"({"metadata":{"labels":{)" + labels + R"(},"annotations":{"a":"b"}},)" +
                            R"("spec":{"containers":[)" + containers + "]}}";
    if (detail::memoryLimitMBOfPod(pod) != bytes >> 20) __builtin_trap();
    KeyValuePairs readLabels;
    KeyValuePairs readAnnotations;
    detail::labelsAndAnnotationsOfPod(pod, readLabels, readAnnotations);
    if (readLabels != writtenLabels || readAnnotations != KeyValuePairs{{"a", "b"}}) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::paas::kubernetes;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)detail::memoryLimitMBOfPod(text);
    } catch (const util::BaseException&) {
    }
    try {
        KeyValuePairs labels;
        KeyValuePairs annotations;
        detail::labelsAndAnnotationsOfPod(text, labels, annotations);
    } catch (const util::BaseException&) {
    }
    try {
        (void)detail::asBytes(text);
    } catch (const util::BaseException&) {
    }
    checkWrittenPod(data, size);
    return 0;
}
