/*
 * Produces artificial parents through the same factories that real tags use, so they obey the same
 * rules. The custom tag is random; the foreign link comes from formatting a link with fixed values
 * and reading its text back as foreign.
 */
#include "correlation/linking/LinkSimulation.h"

#include <cstdint>
#include <memory>

#include "correlation/linking/OrdwinLink.h"
#include "correlation/linking/VemorLink.h"
#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/RandomSeed.h"

namespace correlation {

namespace {

const char* const MOBILE_TAG_SAMPLE = "MT_3_1_2934584567_1_a2b4f7c1-6d0e-4e8b-9b51-2c3d4e5f6a7b_0_34_55";

// A draw of the thread's generator other than 0.
uint32_t drawNonZero() {
    boost::random::mt19937& generator = util::getMersenneTwister();
    uint32_t value;
    do {
        value = static_cast<uint32_t>(generator());
    } while (value == 0);
    return value;
}

}  // namespace

std::unique_ptr<CustomLink> simulateCustomLink() {
    uint8_t bytes[15];
    // The remainder is 0 to 14, so the length is 1 to 15 and fits the buffer: a draw of 29 gives
    // 15.
    const uint32_t length = drawNonZero() % 15 + 1;
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(drawNonZero() % 255);
    return CustomLink::fromBlob(CustomLink::GENERIC, bytes, static_cast<int32_t>(length));
}

std::unique_ptr<ForeignLink> simulateForeignLink(bool classicMode) {
    std::unique_ptr<Link> other;
    if (classicMode) {
        const LinkProperties properties{1, 2, 3, 4, 5};
        other = VemorLink::createOutgoing(properties, 6);
    } else {
        // This constructor uses one server id for link and record, which toString requires.
        other.reset(new OrdwinLink(1, 2, 3, 4, 5, 6, 0));
    }
    util::HashableString text;
    other->toString(text);
    // fromString copies the characters, so the result does not depend on text or other.
    return ForeignLink::fromString(text.text().c_str(), text.getCcsid());
}

std::unique_ptr<ForeignLink> simulateMobileTag() {
    return ForeignLink::fromString(MOBILE_TAG_SAMPLE, util::ccsid::CCSID_UTF8);
}

}  // namespace correlation
