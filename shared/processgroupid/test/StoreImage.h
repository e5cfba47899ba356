// Builds store images byte by byte, as another writer (or a forger) would lay
// them out, for the reader tests and the fuzzer's seeds. For tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "processgroupid/InProcStore.h"

class StoreImage {
public:
    StoreImage() : bytes_(processgroupid::INPROC_STORE_SIZE, 0) {
        std::memcpy(bytes_.data(), processgroupid::INPROC_MAGIC, 8);
        put(8, processgroupid::INPROC_VERSION);
        put(16, processgroupid::INPROC_DATA_OFFSET);
        for (size_t i = 0; i + 1 < processgroupid::INPROC_SLOT_COUNT; ++i) putSlot(i, processgroupid::EMPTY, 0);
        putSlot(processgroupid::INPROC_SLOT_COUNT - 1, processgroupid::END, 0);
    }

    void put(uint64_t offset, uint64_t value) { std::memcpy(bytes_.data() + offset, &value, 8); }
    void putSlot(size_t index, uint64_t key, uint64_t value) {
        put(processgroupid::INPROC_SLOTS_OFFSET + index * 16, key);
        put(processgroupid::INPROC_SLOTS_OFFSET + index * 16 + 8, value);
    }
    // Sets a value in the next free slot.
    void set(uint64_t key, uint64_t value) { putSlot(used_++, key, value); }
    // Appends text with its NUL to the data area under key and key + 1.
    void setText(uint64_t key, const std::string& text) {
        uint64_t offset = next_;
        std::memcpy(bytes_.data() + offset, text.c_str(), text.size() + 1);
        next_ += text.size() + 1;
        set(key, offset);
        set(key + 1, text.size() + 1);
    }
    // Every key that a result needs, with one group item and one node item.
    void setMinimalResult(uint64_t groupCount = 1) {
        using namespace processgroupid;
        set(CONFIG_REVISION, 3);
        set(HOSTID, 0x10);
        set(PGID, 0x20);
        set(NODEID, 0x30);
        set(PGIID, 0x10 ^ 0x20 ^ 0x30);
        set(GROUP_ID_ITEM_COUNT, groupCount);
        set(NODE_ID_ITEM_COUNT, 1);
        set(PGTYPE, 10);
        for (uint32_t i = 0; i < groupCount && i < 12; ++i) {
            set(inproc_indexedKey(GROUP_ID_ITEM_TYPE, i),
                inproc_packItemHeader(10, static_cast<uint16_t>(i), false, true));
            setText(inproc_indexedKey(GROUP_ID_ITEM, i), "server");
        }
        set(inproc_indexedKey(NODE_ID_ITEM_TYPE, 0), inproc_packItemHeader(17, 0, true, false));
        setText(inproc_indexedKey(NODE_ID_ITEM, 0), "/opt/server");
        setText(PG_NAME, "server");
        setText(NODE_NAME, "node-1");
        setText(HOST_GROUP, "");
        set(STANDALONE_MODE, 1);
    }

    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
    uint64_t next_ = processgroupid::INPROC_DATA_OFFSET;
};
