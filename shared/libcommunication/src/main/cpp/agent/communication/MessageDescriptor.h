// The generated descriptor of a Message<> type, read from a freshly
// initialised message; for the typed registrations with the dispatcher and
// the periodic message center. Any thread.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/Message.h"

namespace agent {
namespace communication {
namespace detail {

template <class Struct, void (*Init)(Struct*)>
const ProtobufCMessageDescriptor* descriptorOf(Message<Struct, Init>*) {
    Struct probe;
    Init(&probe);
    return probe.base.descriptor;
}

}  // namespace detail
}  // namespace communication
}  // namespace agent
