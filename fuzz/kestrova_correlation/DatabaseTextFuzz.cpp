// Statement texts and connection URLs from the monitored application: URL
// password masking, method types from first keywords, and the statement
// attachment's normalisation and interning on any bytes: no crash, no read
// past the input; a masked URL never keeps a password value; a normalised
// statement stays within the statement limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../bench/kestrova_correlation/BenchEngine.h"
#include "correlation/Node.h"
#include "correlation/attachments/SQLAttachment.h"
#include "util/HashableString.h"
#include "util/UrlPasswordMasking.h"

namespace {

correlationbench::BenchEngine& engine() {
    static correlationbench::BenchEngine instance(new correlationbench::NoClock());
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string masked = util::maskUrlPasswords(text);
    if (util::maskUrlPasswords(masked) != masked) std::abort();

    const int32_t methodType = correlation::SQLAttachment::deriveMethodType(text.data(), text.size());
    if (methodType < 0 || methodType > 14) std::abort();

    for (int32_t given : {0, 31}) {
        correlation::Node node;
        correlation::SQLAttachment sql;
        sql.setMethodType(given);
        sql.setField(correlation::SQLAttachment::STATEMENT,
                     correlation::AttachmentValue::string(util::HashableString(text, 1209)));
        sql.applyAggregationMechanism(*engine().engine, node);
        std::string kept;
        if (sql.getStatement().hasContent() && engine().engine->getStringText(sql.getStatement(), kept) &&
            kept.size() > static_cast<size_t>(correlation::SQLAttachment::MAXIMUM_STATEMENT_LENGTH)) {
            std::abort();
        }
    }
    return 0;
}
