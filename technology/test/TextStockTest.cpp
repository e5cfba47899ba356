// The thread's stock of text buffers that the response-body fragments share
// between responses: what comes back is always empty, and it keeps a bounded
// number of buffers of bounded size.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "technology/ws/filter/TextStock.h"
#include "util/AddressSanitizer.h"

namespace {

namespace TextStock = technology::ws::filter::TextStock;

// Empties the calling thread's stock; the texts taken are returned.
std::vector<std::string> drainStock() {
    std::vector<std::string> taken;
    for (std::string text = TextStock::take(); text.capacity() > 15; text = TextStock::take()) {
        taken.push_back(std::move(text));
    }
    return taken;
}

TEST(TextStockTest, BuffersComeBackEmptyAndOnlyBoundedOnesAreKept) {
#ifdef KESTROVA_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's build keeps no buffer";
#endif
    // On a thread of its own: other tests' fragments leave buffers in the stock.
    std::thread([] {
        std::string page(4096, 'p');
        const char* buffer = page.data();
        TextStock::give(page);
        const std::string again = TextStock::take();
        EXPECT_TRUE(again.empty()) << "the bytes of the last response never reach the next";
        EXPECT_EQ(again.data(), buffer) << "the buffer itself is reused";

        std::string shortText = "short";
        std::string huge(1024 * 1024, 'h');
        TextStock::give(shortText);
        TextStock::give(huge);
        EXPECT_EQ(huge.size(), 1024u * 1024u) << "a buffer beyond the bound stays with its owner";
        EXPECT_TRUE(drainStock().empty());

        std::vector<std::string> many(40, std::string(100, 'm'));
        for (std::string& text : many) TextStock::give(text);
        const std::vector<std::string> kept = drainStock();
        EXPECT_EQ(kept.size(), 16u);
        for (const std::string& text : kept) EXPECT_TRUE(text.empty());
    }).join();
}

}  // namespace
