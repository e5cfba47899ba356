/*
 * Reads the in-process store of a process or of a file and writes it out as raw bytes or as text.
 * Listing the items takes two passes: the slot table is copied and walked to collect the keys,
 * then each value is fetched through the reader, which must still be open. The STORE_ status codes
 * travel up to the dump functions, which log them and return false. Output is opened only after
 * the store has been read in full, so an unreadable store leaves an earlier dump file untouched.
 */
#include "dumpproc/InProcStoreDump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "dumpproc/DumpModes.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunFile.h"
#include "processgroupid/InProcStoreReader.h"
#include "processgroupid/ProcessGroupId.h"

namespace dumpproc {

namespace {

using processgroupid::InProcStoreReader;

// A slot's key holds the id in its low 24 bits and the instance in the 24 bits from bit 32:
// 0x0000000200000005 is id 5, instance 2.
const uint64_t KEY_ID_MASK = 0xFFFFFF;
const int INSTANCE_SHIFT = 32;
// The walk leaves out the table's last slot.
const size_t WALKED_SLOTS = processgroupid::INPROC_SLOT_COUNT - 1;

// Ids that hold the length of the text under the id one lower.
bool isLengthId(uint32_t id) {
    using namespace processgroupid;
    // A text key is only recognised through its length id in this list. Without the entry the text
    // would be read as a number, and the length would be listed as an item of its own.
    static const uint64_t LENGTH_IDS[] = {PG_NAME_LENGTH,
                                          CMDLINE_LENGTH,
                                          ENVIRONMENT_LENGTH,
                                          NODE_NAME_LENGTH,
                                          CONTAINER_ID_LENGTH,
                                          CUSTOM_BUFFER_LENGTH,
                                          EXE_PATH_LENGTH,
                                          WORKDIR_LENGTH,
                                          CONTAINER_NAME_LENGTH,
                                          CONTAINER_IMAGE_NAME_LENGTH,
                                          GROUP_ID_ITEM_LENGTH,
                                          NODE_ID_ITEM_LENGTH,
                                          HOST_GROUP_LENGTH,
                                          PROCESS_AGENT_VERSION_LENGTH,
                                          INJECTION_STATUS_REASON_LENGTH};
    return std::find(std::begin(LENGTH_IDS), std::end(LENGTH_IDS), id) != std::end(LENGTH_IDS);
}
// If 12 is a length id, 11 is a text id. The range test keeps the neighbour within the known keys.
bool isTextId(uint32_t id) { return id + 1 < processgroupid::INPROC_KEY_COUNT && isLengthId(id + 1); }

// Closes the library's reader on every way out.
class ReaderHandle {
public:
    ReaderHandle() = default;
    ~ReaderHandle() { processgroupid::inproc_finishReading(0, reader_); }
    // A copy would finish the same reader a second time.
    ReaderHandle(const ReaderHandle&) = delete;
    ReaderHandle& operator=(const ReaderHandle&) = delete;
    // For the library's init functions to fill. Use it once per handle, since a second init would
    // overwrite the first reader, which would then never be finished.
    InProcStoreReader** out() { return &reader_; }
    InProcStoreReader* get() const { return reader_; }

private:
    InProcStoreReader* reader_ = nullptr;
};

// The used bytes of the store, the used size capped at the store's size and
// at `cap` (callers that need only the front of the store): 1 when the size
// cannot be read, 3 when the bytes cannot be.
int readUsedBytes(InProcStoreReader* reader, std::vector<uint8_t>& bytes,
                  uint64_t cap = processgroupid::INPROC_STORE_SIZE) {
    uint64_t used = 0;
    if (!processgroupid::inproc_InternalGetInprocSize(&used, reader)) return STORE_NOT_READABLE;
    // The library's bounds check keeps every read below the store's last byte.
    used = std::min<uint64_t>({used, processgroupid::INPROC_STORE_SIZE - 1, cap});
    // Running out of memory for the copy becomes a status like any other read failure, so callers
    // need not catch it.
    try {
        bytes.assign(static_cast<size_t>(used), 0);
    } catch (const std::bad_alloc&) {
        return STORE_EMPTY_OR_FAILED;
    }
    // A used size of 0 skips the read and counts as success with empty bytes.
    if (used != 0 && !processgroupid::readIntoBuffer(bytes.data(), bytes.size(), 0, reader)) {
        return STORE_EMPTY_OR_FAILED;
    }
    return STORE_READ_OK;
}

// Copied with memcpy because the offset into the byte vector need not suit a uint64_t's alignment.
// There is no bounds check here; the caller makes sure the slot lies within bytes.
uint64_t load(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// For the two item types the value is split: bits 0 to 15 are the item key, bits 16 to 31 go into
// the name lookup with it, and bit 32 marks the item as ignored. With no name found, 0x100020005
// becomes "5 (ignored) (0x0000000100020005)". Any other id prints its value twice, so 26 becomes
// "26 (0x000000000000001a)".
std::string plainText(uint32_t id, uint64_t value) {
    char text[160];
    if (id == processgroupid::GROUP_ID_ITEM_TYPE || id == processgroupid::NODE_ID_ITEM_TYPE) {
        char* name = processgroupid::processgroupid_getItemKeyName(static_cast<uint32_t>(value & 0xFFFF),
                                                                   static_cast<uint16_t>((value >> 16) & 0xFFFF));
        char number[16];
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(value & 0xFFFF));
        std::snprintf(text, sizeof text, "%s%s (%#018lx)", name != nullptr ? name : number,
                      (value >> 32) & 1 ? " (ignored)" : "", static_cast<unsigned long>(value));
        // The looked-up name belongs to this function and is freed only after it was formatted
        // into text.
        std::free(name);
    } else {
        std::snprintf(text, sizeof text, "%lu (%#018lx)", static_cast<unsigned long>(value),
                      static_cast<unsigned long>(value));
    }
    return text;
}

void logStoreFailure(int pid, int status) {
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to get inproc store for pid %i: %i", pid, status);
}

}  // namespace

// Uses the default cap, so the whole used part is copied. The bytes count only when the status is
// STORE_READ_OK, and they may be empty even then.
int dumpproc_readProcessStore(int pid, std::vector<uint8_t>& bytes) {
    ReaderHandle reader;
    if (!processgroupid::inproc_InternalInitReading(pid, reader.out())) return STORE_NOT_READABLE;
    return readUsedBytes(reader.get(), bytes);
}

// The reader stays the caller's and is not closed here. STORE_READ_OK does not promise a complete
// list: a key whose value cannot be fetched is left out without a message.
int dumpproc_readStoreItems(InProcStoreReader* reader, std::vector<InProcStoreItem>& items) {
    items.clear();
    // Only the bytes before INPROC_DATA_OFFSET are copied, since the walk needs just the slots;
    // the values come through the reader afterwards.
    std::vector<uint8_t> bytes;
    // The item list counts any failure to read the store as unreadable.
    if (reader == nullptr || readUsedBytes(reader, bytes, processgroupid::INPROC_DATA_OFFSET) != STORE_READ_OK) {
        return STORE_NOT_READABLE;
    }
    // The keys present, walked within the used size and the slot table.
    std::vector<std::pair<uint32_t, uint32_t>> named;
    // Ids at or above INPROC_KEY_COUNT. They keep their slot order and their duplicates, and
    // follow the sorted named keys.
    std::vector<std::pair<uint32_t, uint32_t>> unnamed;
    // Counts length ids too, so a store holding nothing else is reported as read, with an empty
    // list, and not as empty.
    size_t counted = 0;
    for (size_t slot = 0; slot < WALKED_SLOTS; ++slot) {
        const size_t offset = processgroupid::INPROC_SLOTS_OFFSET + slot * processgroupid::INPROC_SLOT_SIZE;
        // A slot that is not wholly inside the copied bytes ends the walk.
        if (offset + processgroupid::INPROC_SLOT_SIZE > bytes.size()) break;
        const uint64_t key = load(bytes, offset);
        // END is compared with the whole key and stops the walk, while EMPTY is compared with the
        // id alone and only skips its slot.
        if (key == processgroupid::END) break;
        const uint32_t id = static_cast<uint32_t>(key & KEY_ID_MASK);
        if (id == processgroupid::EMPTY) continue;
        ++counted;
        const uint32_t instance = static_cast<uint32_t>((key >> INSTANCE_SHIFT) & KEY_ID_MASK);
        if (id < processgroupid::INPROC_KEY_COUNT) {
            // A length is not an item of its own; its text is listed under the id one lower.
            if (!isLengthId(id)) named.emplace_back(id, instance);
        } else {
            unnamed.emplace_back(id, instance);
        }
    }
    if (counted == 0) return STORE_EMPTY_OR_FAILED;
    // std::unique only drops equal neighbours, so the sort has to come first: (7,1), (5,0), (7,1)
    // becomes (5,0), (7,1).
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    named.insert(named.end(), unnamed.begin(), unnamed.end());
    for (const auto& [id, instance] : named) {
        // The key is rebuilt from the masked parts, so bits of the slot's key outside id and
        // instance are not part of the lookup: id 5 with instance 2 asks for 0x200000005.
        const uint64_t key = (static_cast<uint64_t>(instance) << INSTANCE_SHIFT) | id;
        InProcStoreItem item;
        item.keyId = id;
        item.instance = instance;
        if (isTextId(id)) {
            char* text = nullptr;
            size_t length = 0;
            if (!processgroupid::inproc_getStringValue(key, &text, &length, reader)) continue;
            // The string takes its own copy, up to the first zero byte, before the library's
            // buffer is freed.
            item.text = text;
            std::free(text);
        } else {
            uint64_t value = 0;
            if (!processgroupid::inproc_internalGetValue(key, &value, reader)) continue;
            item.text = plainText(id, value);
        }
        items.push_back(std::move(item));
    }
    return STORE_READ_OK;
}

// The items own their text, so the list stays valid after the handle has closed the reader.
int dumpproc_readProcessStoreItems(int pid, std::vector<InProcStoreItem>& items) {
    ReaderHandle reader;
    if (!processgroupid::inproc_InternalInitReading(pid, reader.out())) return STORE_NOT_READABLE;
    return dumpproc_readStoreItems(reader.get(), items);
}

// Differs from the process variant only in how the reader is opened; the items are collected by
// the same walk.
int dumpproc_readFileStoreItems(const std::string& path, std::vector<InProcStoreItem>& items) {
    ReaderHandle reader;
    if (!processgroupid::inproc_InternalInitReadingFromFile(path.c_str(), reader.out())) return STORE_NOT_READABLE;
    return dumpproc_readStoreItems(reader.get(), items);
}

// Returns an open file that the caller owns and closes. Failure is thrown, with the errno text in
// the message; writeOutput turns it into a log line and false.
std::unique_ptr<RunFile> dumpproc_openFileOrThrow(const std::string& path) {
    // The store holds command lines and environments: private, and never
    // written through a link or into something that is not a plain file. A
    // store dump is asked for by hand: no run's budget.
    auto file = std::make_unique<RunFile>(path, RunFile::Charge::OTHER);
    if (!file->open(RunFile::Creation::REPLACE, 0600)) {
        throw std::runtime_error("Exception opening file '" + path + "': " + std::strerror(errno));
    }
    file->keep();
    return file;
}

// Each item becomes one line, "name[instance]: value", with the id's number in place of a missing
// name, as in "300[0]: 26 (0x000000000000001a)". Items with empty text are left out.
std::string dumpproc_inprocText(int pid, const std::vector<InProcStoreItem>& items) {
    std::string text = "Inproc Dump Version: " + std::to_string(processgroupid::INPROC_VERSION) + "\n";
    text += "Process ID: " + std::to_string(pid) + "\n\n";
    for (const InProcStoreItem& item : items) {
        if (item.text.empty()) continue;
        const char* name = processgroupid::inproc_getKeyName(item.keyId);
        text += name != nullptr ? std::string(name) : std::to_string(item.keyId);
        // A value ends at its first zero byte, as the store's readers take it.
        text.append("[").append(std::to_string(item.instance)).append("]: ").append(item.text.c_str()).append("\n");
    }
    return text;
}

namespace {

// Asked before the store is read, so that no work is done for a dump that has nowhere to go.
bool hasOutputDirectory(int pid, const std::string& outputDirectory) {
    if (!outputDirectory.empty()) return true;
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to dump inproc store for pid %i, output directory was empty",
                 pid);
    return false;
}

// Opens the output, writes the bytes and closes; false when any step failed.
bool writeOutput(const std::string& path, int pid, const char* openFailure, const void* data, size_t size) {
    std::unique_ptr<RunFile> file;
    try {
        file = dumpproc_openFileOrThrow(path);
    } catch (const std::runtime_error& error) {
        // Only runtime errors end here; others, such as a failed allocation, pass on to the
        // caller.
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "%s %s: %s", openFailure, path.c_str(), error.what());
        return false;
    }
    // Remembers a failed write so that the file is still closed before the result is returned.
    bool complete = true;
    // A short write is a failure too: 4096 bytes written out of 8192 leave an incomplete store.
    if (file->write(data, size) != static_cast<int64_t>(size)) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to write inproc store for pid %i to file %s: %i", pid,
                     path.c_str(), errno);
        complete = false;
    }
    // The store's text is complete only once its end reached the file.
    return file->close() && complete;
}

}  // namespace

// Writes the used bytes unchanged; pid 4711 goes to "inproc_4711.bin" in the output directory.
bool dumpproc_dumpInprocBinary(int pid, const std::string& outputDirectory) {
    if (!hasOutputDirectory(pid, outputDirectory)) return false;
    std::vector<uint8_t> bytes;
    int status = dumpproc_readProcessStore(pid, bytes);
    if (status != STORE_READ_OK) {
        logStoreFailure(pid, status);
        return false;
    }
    const std::string path = outputDirectory + "/inproc_" + std::to_string(pid) + ".bin";
    bool complete = writeOutput(path, pid, "Failed to open inproc store file", bytes.data(), bytes.size());
    if (complete) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Successfully written inproc store for pid %i to %s", pid,
                     path.c_str());
    }
    return complete;
}

// The readable counterpart of the binary dump: it lists the items instead of copying bytes and
// uses the ending ".txt".
bool dumpproc_dumpInprocText(int pid, const std::string& outputDirectory) {
    if (!hasOutputDirectory(pid, outputDirectory)) return false;
    std::vector<InProcStoreItem> items;
    int status = dumpproc_readProcessStoreItems(pid, items);
    if (status != STORE_READ_OK) {
        logStoreFailure(pid, status);
        return false;
    }
    const std::string path = outputDirectory + "/inproc_" + std::to_string(pid) + ".txt";
    const std::string text = dumpproc_inprocText(pid, items);
    bool complete = writeOutput(path, pid, "Failed to open inproc store text file", text.data(), text.size());
    if (complete) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Successfully written inproc store for pid %i to text file %s", pid,
                     path.c_str());
    }
    return complete;
}

// No process is involved, so the text names process ID 0 and the file has a fixed name: printing a
// second store into the same directory replaces the first result.
bool dumpproc_printInprocFile(const std::string& rawFile, const std::string& outputDirectory) {
    if (outputDirectory.empty()) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to dump inproc store, output directory was empty");
        return false;
    }
    std::vector<InProcStoreItem> items;
    int status = dumpproc_readFileStoreItems(rawFile, items);
    if (status != STORE_READ_OK) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Failed to get inproc store for \"%s\": %i", rawFile.c_str(), status);
        return false;
    }
    const std::string path = outputDirectory + "/inproc.txt";
    const std::string text = dumpproc_inprocText(0, items);
    return writeOutput(path, 0, "Failed to open inproc store text file", text.data(), text.size());
}

// When several options are set, printing a file wins over the binary dump, and text is what
// remains. For printing, the input core file option carries the path of the store file. All three
// write into the log directory.
bool dumpproc_runStoreMode(DumpContext& context, const DumpOptions& options) {
    if (options.inprocPrint) return dumpproc_printInprocFile(options.inputCoreFile, context.logDirectory);
    if (options.inproc) return dumpproc_dumpInprocBinary(context.globalPid, context.logDirectory);
    return dumpproc_dumpInprocText(context.globalPid, context.logDirectory);
}

}  // namespace dumpproc
