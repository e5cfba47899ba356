// The output file of the crash-dump program's bulk writers (core copies,
// compressed files). The creator owns the writer; one thread. Writers never log.
#pragma once

#include <cstdint>

namespace dumpproc {

class FileWriter {
public:
    virtual ~FileWriter() = default;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Writes length bytes; the number written, negative on an error.
    virtual int64_t write(const void* data, uint64_t length) = 0;
    // Advances the position by length bytes, leaving zeros behind; the new
    // offset, negative on an error.
    virtual int64_t skip(uint64_t length) = 0;

protected:
    FileWriter() = default;
};

}  // namespace dumpproc
