// Completes a nested protocols.dispatching.String of the signal messages: the
// text's bytes unchanged under code page 1209 (UTF-8). Any thread; the
// encoder belongs to the caller.
#pragma once

#include <string_view>

#include "protostream/protocols/dispatching.proto.h"

namespace uem {

// Writes the value, then the code page, and finishes the text so that its
// parent writes again. Throws util::AssertionErrorException "isActive" when
// the text encoder is not active.
void writeUtf8Text(protostream::protocols::dispatching::StringEncoder& text, std::string_view value);

}  // namespace uem
