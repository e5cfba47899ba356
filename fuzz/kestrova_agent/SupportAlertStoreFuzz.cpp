// Loads arbitrary bytes as the support-alert store: a load never throws,
// keeps only names of entries that exist, leaves nothing allocated, and what
// a save writes loads back the same.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "../support/ScratchDirectory.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/supportalert/SupportAlertManager.h"
#include "util/FlagRegistry.h"

namespace {

// The lambda runs on the first call alone, so later inputs reuse the same directory and its three
// entries.
const std::string& directory() {
    static const std::string path = [] {
        const std::string& made = fuzzsupport::scratchDirectory();
        for (const char* entry : {"a", "1_1", "20240102030405_4711"}) mkdir((made + "/" + entry).c_str(), 0700);
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string store = directory() + "/supportalertstore";
    // The path is the same for each input, so the file an earlier saveState left is removed first.
    unlink(store.c_str());
    {
        // The inner scope closes the stream, which flushes the bytes before loadState reads them.
        std::ofstream out(store, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static util::FlagRegistry flags;
    agent::communication::MessageAllocator allocator(16 << 20);
    agent::supportalert::SupportAlertManager manager(nullptr, flags.getBoolFlag("debug", false), directory(),
                                                     directory());
    manager.loadState(allocator);
    const std::size_t loaded = manager.artifactCount();
    // Three entries exist, so a count of 4 would mean a name without an entry or one held twice.
    if (loaded > 3) __builtin_trap();
    // Names already loaded are added again and must not count twice: 2 loaded plus these 3 still
    // has to give 3.
    for (const char* entry : {"a", "1_1", "20240102030405_4711"}) manager.addArtifact(entry);
    manager.saveState(allocator);
    // A second manager has seen none of the addArtifact calls, so its count comes from the saved
    // file.
    agent::supportalert::SupportAlertManager reader(nullptr, flags.getBoolFlag("debug", false), directory(),
                                                    directory());
    reader.loadState(allocator);
    // Both loads and the save share this allocator, so a block kept by any of them shows here.
    if (reader.artifactCount() != 3 || allocator.getUsedBytes() != 0) __builtin_trap();
    return 0;
}
