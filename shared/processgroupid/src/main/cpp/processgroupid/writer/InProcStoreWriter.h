// Creates the in-process store of the calling process and writes values and
// the process-group result into it. Only the technology loader carries it; one
// thread writes (the loader computes and stores the result once per process),
// and the store lives as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processgroupid/InProcStore.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

// Creates the store on the first call; later calls tell whether it exists.
[[nodiscard]] bool inproc_initStore();
// The store's first byte, NULL when there is none.
uint8_t* inproc_getStoreStart();

[[nodiscard]] bool inproc_setValue(uint64_t key, uint64_t value);
[[nodiscard]] bool inproc_setValue32(uint32_t key, uint64_t value);
[[nodiscard]] bool inproc_setIndexedValue(uint32_t key, uint32_t index, uint64_t value);
// Copies the bytes into the data area and records their offset under key and
// their length under key + 1.
[[nodiscard]] bool inproc_setBuffer(uint64_t key, const void* bytes, size_t length);
[[nodiscard]] bool inproc_setBuffer32(uint32_t key, const void* bytes, size_t length);
[[nodiscard]] bool inproc_setIndexedBuffer(uint32_t key, uint32_t index, const void* bytes, size_t length);

void processgroupid_writeResultToInProcStore(const ProcessGroupIdResult* result, const ProcessGroupIdInput* input);
// Collects the own input, calculates and, with settings whose
// disableCopyCmdLine is off, writes the result into the store.
ProcessGroupIdResult processgroupid_calculateAndStore(const ProcessGroupIdSettings* settings);

}  // namespace processgroupid
