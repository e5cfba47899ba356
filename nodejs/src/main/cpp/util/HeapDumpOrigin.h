// Who asked for a heap dump: the server (name "Server", its message and sender
// id, answered with a MemoryDumpResponse) or a local caller that gets the end
// of the dump through its completion function instead. A plain value copied
// into every request; any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace util {

class HeapDumpRequest;

struct HeapDumpOrigin {
    // Called with the request and the failure text (null for success).
    typedef std::function<void(HeapDumpRequest*, const char*)> Completion;

    const char* name = "";
    std::uint32_t messageId = 0;
    std::uint32_t senderId = 0;
    Completion completion;
};

}  // namespace util
