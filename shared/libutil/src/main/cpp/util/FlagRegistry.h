// The named runtime flags of one owner (the agent, the web request layer's
// configuration): boolean, 32-bit integer and text debug and tuning switches.
// Readers keep a handle and read it without the registry ever after; the
// configuration sets, resets and lists flags. Every operation is thread-safe;
// each kind of flag has its own spin word, so kinds never contend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "util/detail/AtomicSynchronizedVariable.h"
#include "util/detail/SpinLockSynchronizedVariable.h"

namespace util {

class FlagRegistry : private boost::noncopyable {
public:
    typedef std::shared_ptr<detail::AtomicSynchronizedVariable<bool>> BoolHandle;
    typedef std::shared_ptr<detail::AtomicSynchronizedVariable<int32_t>> IntHandle;
    typedef std::shared_ptr<detail::SpinLockSynchronizedVariable<std::string>> StringHandle;

    FlagRegistry();
    ~FlagRegistry();

    // Returns the flag's live handle, creating the flag with the default when
    // it is new; an existing flag keeps its value and records the default if
    // it had none.
    BoolHandle getBoolFlag(const std::string& name, bool defaultValue);
    IntHandle getIntFlag(const std::string& name, int32_t defaultValue);
    StringHandle getStringFlag(const std::string& name, const std::string& defaultValue);

    // Sets the value (and the default when alsoAsDefault); true when the value
    // changed or the flag was created. A boolean set is ignored while the flag
    // holds a higher priority.
    bool setBoolFlag(const std::string& name, bool value, bool alsoAsDefault, int32_t priority);
    bool setIntFlag(const std::string& name, int32_t value, bool alsoAsDefault);
    bool setStringFlag(const std::string& name, const std::string& value, bool alsoAsDefault);

    // Restores the default (reported in newValue), or removes a flag that
    // never had one (reported in removed); true when something changed.
    bool resetBoolFlag(const std::string& name, bool& removed, bool& newValue, int32_t priority);
    bool resetIntFlag(const std::string& name, bool& removed, int32_t& newValue);
    bool resetStringFlag(const std::string& name, bool& removed, std::string& newValue);

    bool hasBoolFlag(const std::string& name) const;
    bool hasIntFlag(const std::string& name) const;

    // All names of one kind, sorted ascending by byte value.
    std::vector<std::string> listBoolFlagNames() const;
    std::vector<std::string> listIntFlagNames() const;
    std::vector<std::string> listStringFlagNames() const;

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
};

}  // namespace util
