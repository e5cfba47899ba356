// The output stream V8 serialises a heap snapshot into: one dump file, written
// chunk by chunk; a failed write aborts the serialisation. Owned by the
// snapshot writer on the JavaScript thread.
#pragma once

#include <v8-profiler.h>

#include <cstdio>

namespace Node {
namespace NativeInterface {

class HsStream : public v8::OutputStream {
public:
    // Creates the file (0600); it must not exist yet and is never a followed link.
    explicit HsStream(const char* path);
    ~HsStream() override;
    HsStream(const HsStream&) = delete;
    HsStream& operator=(const HsStream&) = delete;

    void EndOfStream() override {}
    int GetChunkSize() override { return 10 * 1024 * 1024; }
    WriteResult WriteAsciiChunk(char* data, int size) override;
    WriteResult WriteHeapStatsChunk(v8::HeapStatsUpdate*, int) override { return kAbort; }

    bool isOk() const { return ok_; }
    // Flushes and closes; false when that failed.
    [[nodiscard]] bool close();

private:
    std::FILE* file_;
    bool ok_;
};

}  // namespace NativeInterface
}  // namespace Node
