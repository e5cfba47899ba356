#include "uem/Utf8Text.h"

namespace uem {

namespace {
constexpr std::int32_t CCSID_UTF8 = 1209;
}

void writeUtf8Text(protostream::protocols::dispatching::StringEncoder& text, std::string_view value) {
    // Written back to front: on the wire the code page comes first.
    text.writeValue(value.data(), value.size());
    text.writeCcsid(CCSID_UTF8);
    text.finish();
}

}  // namespace uem
