/*
 * Feeds the content byte by byte to a matcher that outlives the call and inserts the tag once;
 * later calls return INJECTED without reading.
 */
#include "technology/ws/filter/AfterHtmlInjector.h"

#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

int AfterHtmlInjector::process(DataFragment& fragment) {
    if (injected_) return INJECTED;
    char block[readBlockSize];
    int64_t length = readBlockSize;
    while (fragment.read(block, length)) {
        for (int64_t i = 0; i < length; ++i) {
            if (!matcher_.matches(block[i])) continue;
            fragment.injectFragment(i + 1, tag_);
            injected_ = true;
            return INJECTED;
        }
        // read() leaves the delivered count in length, so the full capacity is restored before the
        // next block.
        length = readBlockSize;
    }
    return CONTINUE;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
