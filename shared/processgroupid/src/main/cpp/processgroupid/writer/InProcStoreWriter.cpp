/*
 * Keeps a key-value table in an anonymous memory mapping of the process, so that a process-group
 * result can be found there by key. The mapping begins with a read-only stretch; behind it come a
 * header, a fixed row of key/value slots and a data area that grows upwards. A number sits
 * directly in its slot, while a text or buffer goes into the data area and takes two slots, for
 * its offset and its length. The setters all end in inproc_setValue, and the store is adopted or
 * created on first use. The base pointer and the creation flag are shared without a lock.
 */
#include "processgroupid/writer/InProcStoreWriter.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/RawSystemCalls.h"

namespace processgroupid {

namespace {

// Null until a store has been adopted or created. load and store add offsets to it unchecked, so
// it must be set before either of them runs.
uint8_t* storeStart = nullptr;
bool creationAttempted = false;

uint64_t load(uint64_t offset) {
    uint64_t value;
    // Copying the bytes works at any alignment, where reading through a uint64_t pointer would
    // need an aligned address.
    std::memcpy(&value, storeStart + offset, sizeof value);
    return value;
}

void store(uint64_t offset, uint64_t value) { std::memcpy(storeStart + offset, &value, sizeof value); }

// Header field behind the magic at offset 0 and the version at offset 8. It counts from the
// store's start: during setup it names the next slot to fill, afterwards the next unused byte of
// the data area.
const uint64_t NEXT_FREE_OFFSET = 16;

// Belongs to setup only. Once the slots are laid out the free offset points at buffer data, and a
// slot appended then would land there, outside the range that inproc_setValue searches.
void appendSlot(uint64_t key, uint64_t value) {
    uint64_t next = load(NEXT_FREE_OFFSET);
    store(next, key);
    store(next + 8, value);
    store(NEXT_FREE_OFFSET, next + INPROC_SLOT_SIZE);
}

// A copy of this library loaded earlier (and perhaps unloaded since) may have
// created the process's store already: readers find only one, so reuse it.
bool adoptExistingStore() {
    uint64_t start = 0;
    uint64_t end = 0;
    InProcSearchOutcome outcome = searchMMapStartAddress(raw::getpid(), &start, &end);
    // A failed search and a zero start both mean that there is nothing to adopt, and createStore
    // goes on to map a new store.
    if (outcome.status != 0 || start == 0) return false;
    storeStart = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(start));
    processgroupid_log(PGI_LOG_DEBUG, "Reusing InProcStore at %p", static_cast<void*>(storeStart));
    return true;
}

void createStore() {
    if (adoptExistingStore()) return;
    void* mapping = ::mmap(nullptr, INPROC_MAPPING_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        raw::setLastError(errno);
        processgroupid_log(PGI_LOG_SEVERE, "Failed to created InProcStore: %i", errno);
        return;
    }
    // A stray write just before the store's start faults in this read-only stretch. If the
    // protection cannot be set, the whole mapping is given back and storeStart stays null.
    if (::mprotect(mapping, INPROC_GUARD_SIZE, PROT_READ) != 0) {
        raw::setLastError(errno);
        processgroupid_log(PGI_LOG_SEVERE, "Failed to created InProcStore. mprotect failed: %i", errno);
        ::munmap(mapping, INPROC_MAPPING_SIZE);
        return;
    }
    storeStart = static_cast<uint8_t*>(mapping) + INPROC_GUARD_SIZE;
    processgroupid_log(PGI_LOG_DEBUG, "Successfully created InProcStore at %p", static_cast<void*>(storeStart));
    // appendSlot takes its position from this field, so it must name the first slot before the
    // loop below runs.
    store(NEXT_FREE_OFFSET, INPROC_SLOTS_OFFSET);
    std::memcpy(storeStart, INPROC_MAGIC, sizeof INPROC_MAGIC);
    store(8, INPROC_VERSION);
    // With a slot count of 4 this writes three EMPTY slots, and the line after it adds the END
    // slot. The free offset then stands right behind the last slot, where the first buffer will
    // go.
    for (size_t i = 0; i + 1 < INPROC_SLOT_COUNT; ++i) appendSlot(EMPTY, 0);
    appendSlot(END, 0);
}

}  // namespace

bool inproc_initStore() {
    if (!creationAttempted) {
        // Set before the attempt, so a failed creation is not tried again and later calls return
        // false.
        creationAttempted = true;
        createStore();
    }
    return storeStart != nullptr;
}

uint8_t* inproc_getStoreStart() { return storeStart; }

bool inproc_setValue(uint64_t key, uint64_t value) {
    // EMPTY and END mark slots, so neither can serve as a key: the search would take the entry for
    // a free slot or for the end of the table.
    if (!inproc_initStore() || key == END || key == EMPTY) return false;
    uint64_t freeSlot = 0;
    // An EMPTY slot does not end the search, since the key may sit further on and would otherwise
    // be entered twice. Offset 0 holds the magic and is never a slot, which lets freeSlot use 0
    // for none found.
    for (uint64_t offset = INPROC_SLOTS_OFFSET; offset < INPROC_DATA_OFFSET; offset += INPROC_SLOT_SIZE) {
        uint64_t slotKey = load(offset);
        if (slotKey == END) break;
        if (slotKey == key) {
            store(offset + 8, value);
            return true;
        }
        if (slotKey == EMPTY && freeSlot == 0) freeSlot = offset;
    }
    if (freeSlot == 0) {
        processgroupid_log(PGI_LOG_WARNING, "Could not set value for key %li in store", static_cast<long>(key));
        return false;
    }
    store(freeSlot, key);
    store(freeSlot + 8, value);
    return true;
}

bool inproc_setValue32(uint32_t key, uint64_t value) { return inproc_setValue(key, value); }

bool inproc_setIndexedValue(uint32_t key, uint32_t index, uint64_t value) {
    return inproc_setValue(inproc_indexedKey(key, index), value);
}

// Appends: bytes stored earlier under the same key stay where they are, and just the two slots
// change. With the free offset at 5000 and 6 bytes, key gets 5000, key + 1 gets 6 and the free
// offset becomes 5006.
bool inproc_setBuffer(uint64_t key, const void* bytes, size_t length) {
    if (!inproc_initStore() || (bytes == nullptr && length > 0)) return false;
    uint64_t next = load(NEXT_FREE_OFFSET);
    // Comparing the length with the remaining room avoids next + length, which could wrap round
    // for a huge length. The first test keeps the unsigned subtraction from going below zero.
    if (next > INPROC_STORE_SIZE || INPROC_STORE_SIZE - next < length) {
        processgroupid_log(PGI_LOG_WARNING, "Could not set value for key %li in store. (buffer too long)",
                           static_cast<long>(key));
        return false;
    }
    if (length > 0) std::memcpy(storeStart + next, bytes, length);
    if (!inproc_setValue(key, next) || !inproc_setValue(key + 1, length)) return false;
    store(NEXT_FREE_OFFSET, next + length);
    return true;
}

bool inproc_setBuffer32(uint32_t key, const void* bytes, size_t length) { return inproc_setBuffer(key, bytes, length); }

bool inproc_setIndexedBuffer(uint32_t key, uint32_t index, const void* bytes, size_t length) {
    return inproc_setBuffer(inproc_indexedKey(key, index), bytes, length);
}

namespace {

// The result is written best effort: a value that does not fit is logged by
// its setter, and the values after it are still written.
void putValue(uint64_t key, uint64_t value) { static_cast<void>(inproc_setValue(key, value)); }

void putIndexedValue(uint32_t key, uint32_t index, uint64_t value) {
    static_cast<void>(inproc_setIndexedValue(key, index, value));
}

// The terminating NUL is stored and counted, so "shop" is recorded with length 5. The text must
// not be null, because strlen reads it.
void putText(uint64_t key, const char* text) { static_cast<void>(inproc_setBuffer(key, text, std::strlen(text) + 1)); }

void writeItems(const ProcessGroupIdItem* items, uint64_t count, uint32_t headerKey, uint32_t valueKey) {
    // Header and text of an item are stored under the same index, which is what ties them
    // together. A null value becomes an empty text, so each written header has its partner.
    for (uint64_t i = 0; i < count && i < static_cast<uint64_t>(PGI_MAX_ITEMS); ++i) {
        const ProcessGroupIdItem& item = items[i];
        uint32_t index = static_cast<uint32_t>(i);
        putIndexedValue(headerKey, index,
                        inproc_packItemHeader(item.key, item.instance, item.ignored != 0, item.isPath != 0));
        putText(inproc_indexedKey(valueKey, index), item.value != nullptr ? item.value : "");
    }
}

}  // namespace

// For an invalid result the group and node values are left out, but the host id, the given input
// texts and the standalone flag are still written.
void processgroupid_writeResultToInProcStore(const ProcessGroupIdResult* result, const ProcessGroupIdInput* input) {
    if (result == nullptr || !inproc_initStore()) return;
    if (!result->invalid) {
        putValue(CONFIG_REVISION, result->configRevision);
        putValue(PGID, result->groupId);
        putText(PG_NAME, result->groupName);
        putValue(PGIID, result->groupInstanceId);
        putValue(NODEID, result->nodeId);
        putValue(PGTYPE, static_cast<uint64_t>(result->processGroupType));
        putText(NODE_NAME, result->nodeName);
        putText(HOST_GROUP, result->hostGroup);
        putValue(GROUP_ID_ITEM_COUNT, result->groupIdItemCount);
        writeItems(result->groupIdItems, result->groupIdItemCount, GROUP_ID_ITEM_TYPE, GROUP_ID_ITEM);
        putValue(NODE_ID_ITEM_COUNT, result->nodeIdItemCount);
        writeItems(result->nodeIdItems, result->nodeIdItemCount, NODE_ID_ITEM_TYPE, NODE_ID_ITEM);
        for (uint32_t type = 0; type < static_cast<uint32_t>(PGI_AGENT_TYPE_COUNT); ++type) {
            putIndexedValue(GROUP_ID_RESULT_SHOULD_INJECT, type, result->shouldInject[type]);
            // The casts keep a negative decision recoverable: -1 is stored with all 64 bits set,
            // and converting it back to a signed number gives -1 again.
            putIndexedValue(GROUP_ID_RESULT_INJECTION_DECISION, type,
                            static_cast<uint64_t>(static_cast<int64_t>(result->injectionDecision[type])));
            putIndexedValue(GROUP_ID_RESULT_INJECTION_DECISION_ID, type,
                            static_cast<uint64_t>(result->injectionDecisionId[type]));
        }
        putValue(GROUP_ID_RESULT_RULE_MATCHED, result->ruleMatched);
        putValue(GROUP_ID_RESULT_RULE_ID, static_cast<uint64_t>(result->ruleId));
        putValue(GROUP_ID_RESULT_RULE_RESULT, result->ruleResult);
    }
    putValue(HOSTID, result->hostId);
    if (input != nullptr) {
        const struct {
            uint64_t key;
            const char* text;
        } texts[] = {
            {CONTAINER_ID, input->containerId},
            {CONTAINER_NAME, input->containerName},
            {CONTAINER_IMAGE_NAME, input->containerImageName},
            {EXE_PATH, input->exePath},
            {WORKDIR, input->workDir},
        };
        for (const auto& text : texts) {
            if (text.text != nullptr) putText(text.key, text.text);
        }
    }
    putValue(STANDALONE_MODE, result->standalone ? 1 : 0);
}

// With null settings the result is still calculated and returned, but not stored. The store is
// written before the return, while the input that the texts come from is still at hand.
ProcessGroupIdResult processgroupid_calculateAndStore(const ProcessGroupIdSettings* settings) {
    ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(settings);
    ProcessGroupIdResult result = processgroupid_calculate(&input, settings);
    if (settings != nullptr && !settings->disableCopyCmdLine) processgroupid_writeResultToInProcStore(&result, &input);
    return result;
}

}  // namespace processgroupid
