// The calling thread's last protobuf-c failure (decoding or allocation), left by
// the log hook for the code that saw an unpack fail. Per thread: stored and
// taken on the thread that decoded.
#pragma once

#include <string>

namespace util {
namespace protobuf {

struct ErrorSlot {
    // Stored text of the failure; empty with code 0 when there is none.
    std::string text;
    // 1 decoding error, 2 allocation failure, 0 none.
    int code = 0;
};

// This thread's slot, created on first use and freed at thread exit.
ErrorSlot& errorSlot();
void storeError(int code, const std::string& text);
// Copies the slot into `error` and resets it to code 0 and an empty text.
void takeError(ErrorSlot& error);

}  // namespace protobuf
}  // namespace util
