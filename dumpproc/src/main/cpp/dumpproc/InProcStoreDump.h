// The in-process store modes: a running process's store copied out in binary
// ("-inproc") or printed as text ("-inproctxt"), and a store found inside any
// file printed as text ("-inprocprint"). The store is read through the
// process-group library's reader and trusted in nothing: sizes, slot walks,
// offsets and lengths are bounded by the store. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/base/RunFile.h"

namespace processgroupid {
struct InProcStoreReader;
}

namespace dumpproc {

struct InProcStoreItem {
    uint32_t keyId = 0;
    uint32_t instance = 0;
    std::string text;
};

// Store read statuses.
const int STORE_READ_OK = 0;
const int STORE_NOT_READABLE = 1;
const int STORE_EMPTY_OR_FAILED = 3;

// The whole used part of pid's store (at most the store's size).
int dumpproc_readProcessStore(int pid, std::vector<uint8_t>& bytes);
// The printable items of an open store: text keys with their texts, plain keys
// with their values, in key-id and instance order; ids without a name after
// the named ones, in slot order.
int dumpproc_readStoreItems(processgroupid::InProcStoreReader* reader, std::vector<InProcStoreItem>& items);
int dumpproc_readProcessStoreItems(int pid, std::vector<InProcStoreItem>& items);
int dumpproc_readFileStoreItems(const std::string& path, std::vector<InProcStoreItem>& items);

// Creates (or empties) a regular file, never through a symbolic link, mode
// 0600, kept. Throws std::runtime_error "Exception opening file '<path>': <reason>".
std::unique_ptr<RunFile> dumpproc_openFileOrThrow(const std::string& path);
// The text form.
std::string dumpproc_inprocText(int pid, const std::vector<InProcStoreItem>& items);

[[nodiscard]] bool dumpproc_dumpInprocBinary(int pid, const std::string& outputDirectory);
[[nodiscard]] bool dumpproc_dumpInprocText(int pid, const std::string& outputDirectory);
[[nodiscard]] bool dumpproc_printInprocFile(const std::string& rawFile, const std::string& outputDirectory);

}  // namespace dumpproc
