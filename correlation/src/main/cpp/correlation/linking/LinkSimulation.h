// Simulated incoming links for root paths, switched on by debug settings, so
// that unusual parents can be exercised without a real caller: a random
// custom tag, a foreign link made from a link of the other tag format, or a
// fixed mobile tag. Stateless apart from the calling thread's random
// generator; any thread. Each result is a new link owned by the caller.
#pragma once

#include <memory>

#include "correlation/linking/CustomLink.h"
#include "correlation/linking/ForeignLink.h"

namespace correlation {

// A generic custom tag of 1 to 15 random bytes, none of them 0xff.
std::unique_ptr<CustomLink> simulateCustomLink();
// The string form of a link of the format the engine does not use in its mode, as a foreign link.
std::unique_ptr<ForeignLink> simulateForeignLink(bool classicMode);
// A sample tag of the mobile agent.
std::unique_ptr<ForeignLink> simulateMobileTag();

}  // namespace correlation
