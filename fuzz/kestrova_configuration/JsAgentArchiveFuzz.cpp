// A browser agent archive of arbitrary bytes, read as the configuration store
// reads one it received: it is refused with the ZIP reader's failure, or what
// its core and modules hold together stays within the content bound of the
// archive's size (at most so many times its bytes, and never more than the
// largest content), and no allocation is larger than that bound, whatever the entries
// declare (an entry may declare up to the reader's much larger entry bound).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/AllocationLimit.h"
#include "agent/JSAgentPieceSource.h"
#include "agent/configuration/ZipJSSource.h"
#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

namespace {

using agent::JSAgentContentBounds;
using agent::configuration::ZipJSSource;

// minizip's and zlib's own buffers and the archive's names and properties.
constexpr std::size_t READER_ALLOCATIONS = 256 * 1024;

std::uint64_t contentSize(const ZipJSSource& source) {
    std::uint64_t total = 0;
    for (bool debug : {false, true}) {
        total += source.getCore(debug).size();
        // An id read twice is listed twice but keeps one module.
        const std::vector<char>& listed = source.getModuleIds();
        for (char id : std::set<char>(listed.begin(), listed.end())) total += source.getModule(id, debug).size();
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> bytes(data, data + size);
    const fuzzsupport::AllocationLimit limit(JSAgentContentBounds::MAX_TOTAL_CONTENT_SIZE + READER_ALLOCATIONS + size);
    std::unique_ptr<ZipJSSource> source;
    try {
        util::zip::ZipFile archive = util::zip::openZipInMemory(bytes);
        source.reset(new ZipJSSource(ZipJSSource::VERSION_FROM_ARCHIVE, archive));
    } catch (const util::MinizipException&) {
        return 0;
    }
    // The archive's bytes are all that its entries can be compressed in.
    if (contentSize(*source) > JSAgentContentBounds::largestContent(size)) std::abort();
    return 0;
}
