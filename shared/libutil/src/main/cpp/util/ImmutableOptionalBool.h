// A boolean that may be set once (web-server configuration attributes).
// A plain value; not synchronised.
#pragma once

#include <boost/optional.hpp>

namespace util {

class ImmutableOptionalBool {
public:
    enum State { UNSET = 0, SET_TRUE = 1, SET_FALSE = 2 };

    // Throws IllegalStateException "state == UNSET" when already set.
    void set(bool value);
    // An empty optional leaves the value unset.
    void setFromBoostOptional(const boost::optional<bool>& value);
    // Throws IllegalStateException "state != UNSET" while unset.
    bool getBool() const;
    bool isSet() const { return state_ != UNSET; }
    int getState() const { return state_; }
    // Back to unset, as a configuration read from shared memory may ask.
    void reset() { state_ = UNSET; }

private:
    int state_ = UNSET;
};

}  // namespace util
