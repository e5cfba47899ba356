// One exchange with a peer at a time: send a block of bytes, then read the
// response. The interface of the HTTP transport; used by one thread at a time.
#pragma once

#include <cstddef>

namespace util {

class Transport {
public:
    virtual ~Transport() = default;
    // Sends the data and receives the response; failures throw.
    virtual void perform(const void* data, std::size_t length) = 0;
    // Copies up to maximum unread response bytes and consumes them.
    virtual std::size_t read(void* destination, std::size_t maximum) = 0;
    // Consumes up to n unread response bytes.
    virtual std::size_t skip(std::size_t n) = 0;
    virtual std::size_t available() = 0;
};

}  // namespace util
