// A core comes from another user's crashed process: forged counts, sizes and
// string offsets in its headers and notes must be refused without reading
// outside the image. Beyond that: a refusal names its reason, what a note
// segment yields takes at least its own size in bytes, every mapping is
// ordered and named without a zero byte, no auxiliary entry is the end mark,
// and the file reader agrees with the reader of the image in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../support/ScratchDirectory.h"
#include "dumpproc/unwinding/CoreNotes.h"

namespace {

bool sameNotes(const dumpproc::CoreNotes& a, const dumpproc::CoreNotes& b) {
    if (a.files.size() != b.files.size() || a.auxv != b.auxv || a.threadIds != b.threadIds) return false;
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        const dumpproc::MappedModule& x = a.files[i];
        const dumpproc::MappedModule& y = b.files[i];
        if (x.start != y.start || x.end != y.end || x.pageOffset != y.pageOffset || x.path != y.path) return false;
    }
    return true;
}

void checkValues(const dumpproc::CoreNotes& notes) {
    for (const dumpproc::MappedModule& module : notes.files) {
        if (module.end < module.start || module.path.find('\0') != std::string::npos) std::abort();
    }
    for (const auto& entry : notes.auxv) {
        if (entry.first == 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dumpproc::CoreNotes notes;
    std::string error;
    const bool image = dumpproc::dumpproc_parseCoreImage(data, size, notes, error);
    if (image != error.empty()) std::abort();
    if (image) checkValues(notes);

    dumpproc::CoreNotes fromFile;
    std::string fileError;
    const std::string path = fuzzsupport::scratchFile("core", data, size);
    const bool file = dumpproc::dumpproc_readCoreNotes(path, fromFile, fileError);
    if (file != image || (image && !sameNotes(notes, fromFile))) std::abort();

    dumpproc::CoreNotes segmentNotes;
    error.clear();
    const bool segment = dumpproc::dumpproc_parseNoteSegment(data, size, segmentNotes, error);
    if (segment != error.empty()) std::abort();
    // A mapping takes three numbers and a terminated name, an auxiliary entry
    // two numbers, a thread status note its header and 336 bytes.
    const std::size_t least =
        segmentNotes.files.size() * 25 + segmentNotes.auxv.size() * 16 + segmentNotes.threadIds.size() * 348;
    if (least > size) std::abort();
    checkValues(segmentNotes);
    return 0;
}
