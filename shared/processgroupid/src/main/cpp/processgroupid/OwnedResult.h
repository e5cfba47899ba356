// Owns one classification result and frees its item values when it goes or
// takes another, so that no caller calls processgroupid_freeResult by hand.
// Movable, not copyable (the item values have one owner); one thread at a time.
#pragma once

#include <utility>

#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace processgroupid {

class OwnedResult {
public:
    // All zero: no items.
    OwnedResult() : result_() {}
    // Takes the item values of a result the library returned.
    explicit OwnedResult(const ProcessGroupIdResult& taken) : result_(taken) {}
    ~OwnedResult() { processgroupid_freeResult(&result_); }
    OwnedResult(OwnedResult&& other) noexcept : OwnedResult() { std::swap(result_, other.result_); }
    OwnedResult& operator=(OwnedResult&& other) noexcept {
        std::swap(result_, other.result_);
        return *this;
    }
    OwnedResult(const OwnedResult&) = delete;
    OwnedResult& operator=(const OwnedResult&) = delete;

    // Frees the held values, then takes those of a result the library returned.
    void reset(const ProcessGroupIdResult& taken = ProcessGroupIdResult()) {
        processgroupid_freeResult(&result_);
        result_ = taken;
    }
    const ProcessGroupIdResult& get() const { return result_; }
    const ProcessGroupIdResult* operator->() const { return &result_; }

private:
    ProcessGroupIdResult result_;
};

}  // namespace processgroupid
