// The kinds of socket queue that the queue factory creates.
#pragma once

#include <cstdint>

namespace mqcomm {

enum QueueType : int32_t {
    WRITER = 0,              // client side, sends only
    READER = 1,              // server side, receives only
    WRITER_WITH_READER = 2,  // client side, sends and reads the server's frames
    READER_WITH_WRITER = 3   // server side, receives and answers
};

}  // namespace mqcomm
