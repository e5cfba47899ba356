/*
 * Keeps one failure per thread: a store overwrites the one before, and a take empties the slot.
 */
#include "util/protobuf/ErrorSlot.h"

namespace util {
namespace protobuf {

ErrorSlot& errorSlot() {
    thread_local ErrorSlot slot;
    return slot;
}

void storeError(int code, const std::string& text) {
    ErrorSlot& slot = errorSlot();
    slot.code = code;
    slot.text = text;
}

void takeError(ErrorSlot& error) {
    ErrorSlot& slot = errorSlot();
    error.code = slot.code;
    error.text.swap(slot.text);
    slot.code = 0;
    // After the swap this is the caller's old text.
    slot.text.clear();
}

}  // namespace protobuf
}  // namespace util
