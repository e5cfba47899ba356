// A store printed by the dump modes comes from another process, a copy or a
// core file: any used size, slot table, offsets and lengths must give an item
// list or a status, never a read outside the store. The input fills the store
// from its used size on; a second pass finds the same bytes inside a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dumpproc/InProcStoreDump.h"
#include "processgroupid/InProcStoreReader.h"

using namespace processgroupid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t storeLength = INPROC_DATA_OFFSET + 4096;
    std::vector<uint8_t> store(storeLength, 0);
    std::memcpy(store.data(), INPROC_MAGIC, sizeof INPROC_MAGIC);
    uint64_t version = INPROC_VERSION;
    std::memcpy(store.data() + 8, &version, 8);
    size_t copied = size < storeLength - 16 ? size : storeLength - 16;
    std::memcpy(store.data() + 16, data, copied);

    InProcStoreReader* reader = nullptr;
    if (inproc_initReadingFromBytes(store.data(), store.size(), &reader)) {
        std::vector<dumpproc::InProcStoreItem> items;
        (void)dumpproc::dumpproc_readStoreItems(reader, items);
        inproc_finishReading(0, reader);
    }

    static const std::string path = "/tmp/kestrova-fuzz-store-" + std::to_string(::getpid()) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fwrite(store.data(), 1, store.size(), file);
    std::fclose(file);
    std::vector<dumpproc::InProcStoreItem> items;
    (void)dumpproc::dumpproc_readFileStoreItems(path, items);
    return 0;
}
