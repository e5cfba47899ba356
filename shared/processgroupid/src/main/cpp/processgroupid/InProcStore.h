// The layout of the in-process store: a memory region in a monitored process,
// written by the technology loader and read by the agent add-on and the
// crash-dump program, also across processes. Fixed to the byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace processgroupid {

const char INPROC_MAGIC[8] = {'M', 'A', 'Q', 'E', 'S', 'T', 'O', 'N'};
const uint64_t INPROC_VERSION = 2;
// The used size: bytes of the store written so far, after the magic and version.
const uint64_t INPROC_USED_SIZE_OFFSET = 16;
const size_t INPROC_GUARD_SIZE = 4096;
const size_t INPROC_STORE_SIZE = 0x101000;
const size_t INPROC_MAPPING_SIZE = INPROC_GUARD_SIZE + INPROC_STORE_SIZE;
const uint64_t INPROC_SLOTS_OFFSET = 32;
const size_t INPROC_SLOT_COUNT = 513;  // 512 free slots and the end slot
const size_t INPROC_SLOT_SIZE = 16;
const uint64_t INPROC_DATA_OFFSET = INPROC_SLOTS_OFFSET + INPROC_SLOT_COUNT * INPROC_SLOT_SIZE;

enum InProcStoreKey : uint64_t {
    END = 0,
    EMPTY = 1,
    PGID = 2,
    PG_NAME = 3,
    PG_NAME_LENGTH = 4,
    PGIID = 5,
    CMDLINE = 6,
    CMDLINE_LENGTH = 7,
    ENVIRONMENT = 8,
    ENVIRONMENT_LENGTH = 9,
    HOSTID = 10,
    NODEID = 11,
    NODE_NAME = 12,
    NODE_NAME_LENGTH = 13,
    CONTAINER_ID = 14,
    CONTAINER_ID_LENGTH = 15,
    CUSTOM_BUFFER = 16,
    CUSTOM_BUFFER_LENGTH = 17,
    PGTYPE = 18,
    EXE_PATH = 19,
    EXE_PATH_LENGTH = 20,
    WORKDIR = 21,
    WORKDIR_LENGTH = 22,
    CONTAINER_NAME = 23,
    CONTAINER_NAME_LENGTH = 24,
    CONTAINER_IMAGE_NAME = 25,
    CONTAINER_IMAGE_NAME_LENGTH = 26,
    GROUP_ID_ITEM_COUNT = 27,
    NODE_ID_ITEM_COUNT = 28,
    GROUP_ID_ITEM_TYPE = 29,
    GROUP_ID_ITEM = 30,
    GROUP_ID_ITEM_LENGTH = 31,
    NODE_ID_ITEM_TYPE = 32,
    NODE_ID_ITEM = 33,
    NODE_ID_ITEM_LENGTH = 34,
    STANDALONE_MODE = 35,
    INJECTION_DECISION = 36,
    INJECTION_STATUS = 37,
    INJECTION_CONFIG_REVISION = 38,
    CONFIG_REVISION = 39,
    HOST_GROUP = 40,
    HOST_GROUP_LENGTH = 41,
    PROCESS_AGENT_VERSION = 42,
    PROCESS_AGENT_VERSION_LENGTH = 43,
    INJECTION_STATUS_REASON = 44,
    INJECTION_STATUS_REASON_LENGTH = 45,
    REMOVED_COMPETITOR = 46,
    INJECTION_DECISION_ID = 47,
    GROUP_ID_RESULT_SHOULD_INJECT = 48,
    GROUP_ID_RESULT_INJECTION_DECISION = 49,
    GROUP_ID_RESULT_INJECTION_DECISION_ID = 50,
    GROUP_ID_RESULT_RULE_MATCHED = 51,
    GROUP_ID_RESULT_RULE_ID = 52,
    GROUP_ID_RESULT_RULE_RESULT = 53,
};
const uint64_t INPROC_KEY_COUNT = 54;

// The name that reports print for a key number; NULL for an unknown one.
const char* inproc_getKeyName(uint64_t keyNumber);

// A per-index key: (index shifted left by 32) OR key number.
inline uint64_t inproc_indexedKey(uint64_t key, uint32_t index) { return (static_cast<uint64_t>(index) << 32) | key; }

// Packed item header: bits 0-15 key, 16-31 instance, bit 32 ignored, bit 33 isPath.
inline uint64_t inproc_packItemHeader(uint32_t key, uint16_t instance, bool ignored, bool isPath) {
    return (static_cast<uint64_t>(key) & 0xFFFF) | (static_cast<uint64_t>(instance) << 16) |
           (static_cast<uint64_t>(ignored ? 1 : 0) << 32) | (static_cast<uint64_t>(isPath ? 1 : 0) << 33);
}

}  // namespace processgroupid
