// The common frame of the sampling analyzer tasks: the entry attachment's
// lock held for the whole analysis, the key's display name built only when
// adaptive sampling is logged, and the controller's entry of the key.
// Stateless; path-starting threads.
#pragma once

#include <cstdint>
#include <string>

#include "correlation/Correlation.h"
#include "correlation/detail/AnalyzerType.h"
#include "correlation/detail/AttachmentLockHolder.h"
#include "correlation/sampling/SamplingController.h"

namespace correlation {

class Attachment;

// The attachment's log text.
std::string attachmentText(Correlation& engine, const Attachment& attachment);

// The controller's entry of the key under the type; empty for a key of 0.
// name() is called only when the engine logs adaptive sampling.
template <class Name>
SamplingController::EntrySharedPtr entryOfKey(Correlation& engine, uint64_t key, AnalyzerType::Enum type, Name name) {
    if (key == 0) return SamplingController::EntrySharedPtr();
    std::string text;
    const bool named = engine.isDebug(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING);
    if (named) text = name();
    return engine.getSamplingController().getEntry(engine, key, type, named ? text.c_str() : nullptr);
}

// The hash of two 64-bit keys (little-endian), as the server's keys are built; 0 when either is 0.
uint64_t combinedKey(uint64_t first, uint64_t second);

}  // namespace correlation
