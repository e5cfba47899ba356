#include "technology/ws/filter/AfterHtmlInjector.h"

#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

constexpr int64_t blockSize = 1024;

}  // namespace

int AfterHtmlInjector::process(DataFragment& fragment) {
    if (injected_) return INJECTED;
    char block[blockSize];
    int64_t length = blockSize;
    while (fragment.read(block, length)) {
        for (int64_t i = 0; i < length; ++i) {
            if (!matcher_.matches(block[i])) continue;
            fragment.injectFragment(i + 1, tag_);
            injected_ = true;
            return INJECTED;
        }
        length = blockSize;
    }
    return CONTINUE;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
