// A store printed by the dump modes comes from another process, a copy or a
// core file: any used size, slot table, offsets and lengths must give an item
// list or a status, never a read outside the store. The input fills the store
// from its used size on; a second pass finds the same bytes inside a file and
// reads the same items from there (unless the input holds a store of its own).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "dumpproc/InProcStoreDump.h"
#include "processgroupid/InProcStoreReader.h"

using namespace processgroupid;

namespace {

bool sameItems(const std::vector<dumpproc::InProcStoreItem>& a, const std::vector<dumpproc::InProcStoreItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].keyId != b[i].keyId || a[i].instance != b[i].instance || a[i].text != b[i].text) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t storeLength = INPROC_DATA_OFFSET + 4096;
    std::vector<uint8_t> store(storeLength, 0);
    std::memcpy(store.data(), INPROC_MAGIC, sizeof INPROC_MAGIC);
    uint64_t version = INPROC_VERSION;
    std::memcpy(store.data() + 8, &version, 8);
    size_t copied = size < storeLength - 16 ? size : storeLength - 16;
    std::memcpy(store.data() + 16, data, copied);

    std::vector<dumpproc::InProcStoreItem> items;
    int status = dumpproc::STORE_NOT_READABLE;
    InProcStoreReader* reader = nullptr;
    if (inproc_initReadingFromBytes(store.data(), store.size(), &reader)) {
        status = dumpproc::dumpproc_readStoreItems(reader, items);
        inproc_finishReading(0, reader);
    }
    for (const dumpproc::InProcStoreItem& item : items) {
        if (item.text.size() > store.size()) std::abort();
    }

    std::vector<uint8_t> contents(data, data + size);
    contents.insert(contents.end(), store.begin(), store.end());
    const std::string path = fuzzsupport::scratchFile("store.bin", contents.data(), contents.size());
    std::vector<dumpproc::InProcStoreItem> fromFile;
    const int fileStatus = dumpproc::dumpproc_readFileStoreItems(path, fromFile);
    // Where the input holds no store of its own, the file's is the same store.
    const bool ownStore =
        std::search(data, data + size, INPROC_MAGIC, INPROC_MAGIC + sizeof INPROC_MAGIC) != data + size;
    if (!ownStore && (fileStatus != status || !sameItems(fromFile, items))) std::abort();
    return 0;
}
