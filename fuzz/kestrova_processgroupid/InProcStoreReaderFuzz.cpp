// A store read from another process may hold anything: forged slots, offsets,
// lengths and item counts must give a failed or a valid result, never a read
// outside the store; a text read is a terminated copy of bytes inside the
// store. The input fills the store from its slot table on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/ProcessGroupId.h"

using namespace processgroupid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A small store: the header, the slot table and 4 KiB of data area.
    const size_t storeLength = INPROC_DATA_OFFSET + 4096;
    std::vector<uint8_t> store(storeLength, 0);
    std::memcpy(store.data(), INPROC_MAGIC, sizeof INPROC_MAGIC);
    uint64_t version = INPROC_VERSION;
    std::memcpy(store.data() + 8, &version, 8);
    size_t copied = size < storeLength - INPROC_SLOTS_OFFSET ? size : storeLength - INPROC_SLOTS_OFFSET;
    std::memcpy(store.data() + INPROC_SLOTS_OFFSET, data, copied);

    InProcStoreReader* reader = nullptr;
    if (!inproc_initReadingFromBytes(store.data(), store.size(), &reader)) return 0;
    ProcessGroupIdResult result;
    processgroupid_readResultWithReader(&result, reader);
    processgroupid_freeResult(&result);
    for (uint64_t key = 2; key < INPROC_KEY_COUNT; ++key) {
        char* text = nullptr;
        size_t length = 0;
        if (inproc_getStringValue(key, &text, &length, reader)) {
            // A copy of bytes inside the store, terminated.
            if (text == nullptr || length >= store.size() || text[length] != '\0') std::abort();
            std::free(text);
        }
        char buffer[100];
        if (inproc_getStringValueIntoBuffer(key, buffer, sizeof buffer, reader) &&
            std::memchr(buffer, '\0', sizeof buffer) == nullptr) {
            std::abort();
        }
    }
    inproc_finishReading(0, reader);
    return 0;
}
