// The library's log sink: a pair of callbacks and their context, installed by
// the deliverable that carries the library. Process-wide; install and remove
// the sink while no other thread uses the library.
#pragma once

#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

typedef bool (*ProcessGroupIdIsEnabledCallback)(int level, void* context);
typedef void (*ProcessGroupIdLogCallback)(int level, const char* text, void* context);

// Three NULLs switch logging off.
void processgroupid_setLogCallbacks(ProcessGroupIdIsEnabledCallback isEnabled, ProcessGroupIdLogCallback log,
                                    void* context);
// Whether a line of that level would reach the log callback.
bool processgroupid_isLogEnabled(int level);
// Formats into 1024 bytes (longer text is cut) and hands the text to the sink.
void processgroupid_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace processgroupid
