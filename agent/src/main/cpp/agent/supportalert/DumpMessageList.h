// The support-alert requests of new memory dumps between the memory-dump
// check and the sender; owns them while they wait. Owned by the memory-dump
// handler; append and takeAll from any thread.
#pragma once

#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/communication/GenericUniqueMessage.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace supportalert {

class DumpMessageList : private boost::noncopyable {
public:
    using Messages = std::vector<communication::DispatchableUniqueMessage>;

    // Appends in order; the list owns them from now on.
    void append(Messages&& messages) {
        util::LockGuard guard(lock_);
        for (communication::DispatchableUniqueMessage& message : messages) messages_.push_back(std::move(message));
        messages.clear();
    }

    // Everything waiting; the list is empty afterwards.
    Messages takeAll() {
        util::LockGuard guard(lock_);
        Messages taken;
        taken.swap(messages_);
        return taken;
    }

private:
    util::SpinLock lock_;
    Messages messages_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace supportalert
}  // namespace agent
