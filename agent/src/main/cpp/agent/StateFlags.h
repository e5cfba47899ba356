// The four state flags as bytes, wherever they live (the object or shared
// memory): every access is one relaxed atomic byte load or store, so readers
// on other threads and processes see whole values. Not owning.
#pragma once

#include <cstdint>

#include "agent/IAgentState.h"

namespace agent {

class StateFlags : public IAgentState {
public:
    void setActive(bool active) override { store(0, active); }
    bool isActive() const override { return load(0); }
    void setDeactivated(bool deactivated) override { store(1, deactivated); }
    bool isDeactivated() const override { return load(1); }
    void setUninstalled(bool uninstalled) override { store(2, uninstalled); }
    bool isUninstalled() const override { return load(2); }
    void setDisabled(bool disabled) override { store(3, disabled); }
    bool isDisabled() const override { return load(3); }

protected:
    // Requires: bytes points to four bytes that outlive this object.
    void attach(std::uint8_t* bytes) {
        bytes_ = bytes;
        store(0, true);
        store(1, false);
        store(2, false);
        store(3, false);
    }

private:
    void store(int index, bool value) { __atomic_store_n(&bytes_[index], value ? 1 : 0, __ATOMIC_RELAXED); }
    bool load(int index) const { return __atomic_load_n(&bytes_[index], __ATOMIC_RELAXED) != 0; }

    std::uint8_t* bytes_ = nullptr;
};

}  // namespace agent
