// A process that creates its in-process store through the process-group
// library with fixed values, prints "ready <store address>" and waits for its
// standard input to close while the store tests read it.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "processgroupid/InProcStore.h"
#include "processgroupid/writer/InProcStoreWriter.h"

using namespace processgroupid;

namespace {

bool setText(uint64_t key, const char* text) { return inproc_setBuffer(key, text, std::strlen(text) + 1); }

}  // namespace

int main() {
    bool stored = inproc_initStore() && inproc_setValue(PGID, 0x1234abcd) && setText(PG_NAME, "shop") &&
                  inproc_setValue(STANDALONE_MODE, 5) && setText(EXE_PATH, "/usr/bin/shop") &&
                  inproc_setIndexedValue(GROUP_ID_ITEM_TYPE, 0, inproc_packItemHeader(10, 0, true, false)) &&
                  inproc_setBuffer(inproc_indexedKey(GROUP_ID_ITEM, 0), "shop", 5) &&
                  inproc_setIndexedValue(GROUP_ID_ITEM_TYPE, 1, inproc_packItemHeader(7, 1, false, true)) &&
                  inproc_setBuffer(inproc_indexedKey(GROUP_ID_ITEM, 1), "shop.jar", 9) && inproc_setValue(60, 7);
    if (!stored) return 1;
    std::printf("ready %p\n", static_cast<void*>(inproc_getStoreStart()));
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
