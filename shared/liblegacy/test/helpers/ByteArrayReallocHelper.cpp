// Grows a byte array past a small address-space limit, so that the allocation
// really fails, and prints the state the array is left in.
#include <sys/resource.h>

#include <cstdio>
#include <new>

#include "util/ByteArray.h"

int main() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::puts("skip");  // the sanitizers reserve far more address space than the limit
    return 0;
#else
    const unsigned char bytes[] = {1, 2, 3};
    util::ByteArray array(bytes, 3);
    rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
    try {
        array.ensureCapacity(1u << 30, true, false);
        std::puts("grew");
    } catch (const std::bad_alloc&) {
        std::printf("bad_alloc data=%s capacity=%u length=%u\n", array.getData() == nullptr ? "null" : "set",
                    array.getCapacity(), array.getLength());
    }
    return 0;
#endif
}
