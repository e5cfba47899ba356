#include "util/ImmutableOptionalBool.h"

#include "util/Preconditions.h"

namespace util {

void ImmutableOptionalBool::set(bool value) {
    KESTROVA_REQUIRE_STATE(state == UNSET);
    state = value ? SET_TRUE : SET_FALSE;
}

void ImmutableOptionalBool::setFromBoostOptional(const boost::optional<bool>& value) {
    KESTROVA_REQUIRE_STATE(state == UNSET);
    if (value) state = *value ? SET_TRUE : SET_FALSE;
}

bool ImmutableOptionalBool::getBool() const {
    KESTROVA_REQUIRE_STATE(state != UNSET);
    return state == SET_TRUE;
}

}  // namespace util
