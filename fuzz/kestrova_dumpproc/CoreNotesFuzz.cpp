// A core comes from another user's crashed process: forged counts, sizes and
// string offsets in its headers and notes must be refused without reading
// outside the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dumpproc/CoreNotes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dumpproc::CoreNotes notes;
    std::string error;
    (void)dumpproc::dumpproc_parseCoreImage(data, size, notes, error);
    dumpproc::CoreNotes segmentNotes;
    (void)dumpproc::dumpproc_parseNoteSegment(data, size, segmentNotes, error);
    return 0;
}
