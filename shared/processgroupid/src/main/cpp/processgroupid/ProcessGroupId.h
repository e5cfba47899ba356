// The entry points of the process-group library: classify a process into its
// process group and node, hash the ids, decide injection per agent type, and
// get the result of the own process from its in-process store. Procedural:
// results are plain records returned by value, no exceptions. The library
// takes no locks; the log sink, the providers and the own process's caches are
// process-wide and set up by the first caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

// The providers in force; never NULL.
const ProcessGroupIdHooks* processgroupid_getHooks();
// Installs other providers (copied); NULL restores the defaults. Any NULL
// operation keeps its default.
void processgroupid_setHooks(const ProcessGroupIdHooks* hooks);

// input and settings may be NULL.
ProcessGroupIdResult processgroupid_calculate(const ProcessGroupIdInput* input, const ProcessGroupIdSettings* settings);
// The same with the examined process's root directory given, for a caller
// that already stands in that root (rootPrefix "/") and cannot reach it
// through "/proc"; NULL builds the usual prefix.
ProcessGroupIdResult processgroupid_calculateUnderRoot(const ProcessGroupIdInput* input,
                                                       const ProcessGroupIdSettings* settings, const char* rootPrefix);
// The result of the calling process: from its in-process store, else computed
// (and not stored).
ProcessGroupIdResult processgroupid_getForCurrentProcess();
// The result read from the in-process store of pid; invalid = 1 when reading
// failed.
ProcessGroupIdResult processgroupid_calculateForProcessFromInProcStore(int32_t pid);
// Frees the item values and sets both counts to 0; NULL is ignored.
void processgroupid_freeResult(ProcessGroupIdResult* result);

// Newly allocated (free()) name of an item key: the bare name for instance 0,
// else the name, "_" and instance + 1. NULL for a key above 85.
char* processgroupid_getItemKeyName(uint32_t key, uint16_t instance);
// Names of the agent types 0 to 20 and of the process-group types; NULL out of range.
const char* processgroupid_getAgentTypeName(int type);
const char* processgroupid_getProcessGroupTypeName(int type);

// Id of a string: MD5, the two halves XORed, read big-endian.
uint64_t processgroupid_stringId(const char* text);
// Id of the hashed items of a list; 0 when none is hashed.
uint64_t processgroupid_itemListId(const ProcessGroupIdItem* items, size_t count);
// Host id of a host name: MD5, the two halves read little-endian and XORed.
uint64_t processgroupid_hostNameId(const char* hostName, size_t length);

}  // namespace processgroupid
