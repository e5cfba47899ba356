#include "uem/InjectionBehavior.h"

namespace uem {

std::string InjectionBehavior::toString() const {
    switch (kind_) {
        case NOOP:
            return "noop";
        case AUTO:
            return "auto";
        case BEFORE:
            return "before '" + text_ + "'";
        case AFTER:
            return "after '" + text_ + "'";
        case BLOCK:
            return "block";
        default:
            return "(faulty InjectionBehavior)";
    }
}

}  // namespace uem
