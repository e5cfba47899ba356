/*
 * Guards the single assignment: both setters demand the unset state, so the first value stands
 * until reset, and getBool throws rather than invent a default.
 */
#include "util/ImmutableOptionalBool.h"

#include "util/IllegalStateException.h"
#include "util/ThrowWithLocation.h"

#include "util/Preconditions.h"

namespace util {

// The failure messages keep the conditions' established texts.
void ImmutableOptionalBool::set(bool value) {
    if (state_ != UNSET) KESTROVA_THROW(IllegalStateException, "state == UNSET");
    state_ = value ? SET_TRUE : SET_FALSE;
}

void ImmutableOptionalBool::setFromBoostOptional(const boost::optional<bool>& value) {
    // Checked before the argument is looked at, so even an empty optional throws once a value is
    // set.
    if (state_ != UNSET) KESTROVA_THROW(IllegalStateException, "state == UNSET");
    if (value) state_ = *value ? SET_TRUE : SET_FALSE;
}

bool ImmutableOptionalBool::getBool() const {
    if (state_ == UNSET) KESTROVA_THROW(IllegalStateException, "state != UNSET");
    return state_ == SET_TRUE;
}

}  // namespace util
