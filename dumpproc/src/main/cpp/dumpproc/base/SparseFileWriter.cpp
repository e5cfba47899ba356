/*
 * Turns all-zero data into holes and passes the rest on to a RunFile, which does the actual
 * opening, writing and skipping. The constructors open the file at once and throw when that fails,
 * so a constructed object has an open file. Block writes split their input into runs of alike
 * pieces and hand each run to the plain write, which decides between a hole and real bytes.
 */
#include "dumpproc/base/SparseFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace dumpproc {

// Compares eight bytes at a time, then the rest singly: 20 bytes are two words and four bytes. The
// memcpy allows data at any alignment.
bool dumpproc_isZeroBlock(const void* data, uint64_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t index = 0;
    for (; index + sizeof(uint64_t) <= length; index += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + index, sizeof word);
        if (word != 0) return false;
    }
    for (; index < length; ++index) {
        if (bytes[index] != 0) return false;
    }
    return true;
}

SparseFileWriter::SparseFileWriter(const std::string& path, bool exclusive) : file_(path, RunFile::Charge::RUN) {
    if (!file_.open(exclusive ? RunFile::Creation::NEW : RunFile::Creation::REPLACE, 0600)) {
        throw std::runtime_error("SparseFileWriter: opening file failed");
    }
    // RunFile removes a file not kept when it is destroyed, so this makes the file outlast the
    // object; discard() can still remove it.
    file_.keep();
}

SparseFileWriter::SparseFileWriter(util::FileDescriptor directory, const std::string& name, RunFile::Charge charge)
    : directory_(std::move(directory)), file_(directory_.get(), name, UINT64_MAX, charge) {
    if (!file_.open(RunFile::Creation::NEW, 0600)) throw std::runtime_error("SparseFileWriter: opening file failed");
    file_.keep();
}

int64_t SparseFileWriter::write(const void* data, uint64_t length) {
    if (!dumpproc_isZeroBlock(data, length)) return file_.write(data, length);
    // skip answers with the new offset, while callers of write expect the number of bytes taken.
    return file_.skip(length) < 0 ? -1 : static_cast<int64_t>(length);
}

// With granularity 4096, 10000 bytes are pieces of 4096, 4096 and 1808; if just the first is zero,
// the result is a hole of 4096 and one write of 5904.
int64_t SparseFileWriter::writeSparse(const void* data, uint64_t length, uint64_t granularity) {
    const char* bytes = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < length) {
        uint64_t piece = std::min(granularity, length - done);
        const bool zero = dumpproc_isZeroBlock(bytes + done, piece);
        uint64_t run = piece;
        while (done + run < length) {
            uint64_t next = std::min(granularity, length - done - run);
            if (dumpproc_isZeroBlock(bytes + done + run, next) != zero) break;
            run += next;
        }
        int64_t result = write(bytes + done, run);
        // The error is returned in place of the count, even when earlier runs were already
        // written.
        if (result < 0) return result;
        done += static_cast<uint64_t>(result);
        if (static_cast<uint64_t>(result) < run) break;
    }
    return static_cast<int64_t>(done);
}

int64_t SparseFileWriter::skip(uint64_t length) { return file_.skip(length); }

}  // namespace dumpproc
