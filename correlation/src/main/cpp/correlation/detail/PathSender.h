// The engine's sending side: takes the ended and the due sub-paths, encodes
// one message per sub-path and run into blocks of the caller's allocator for
// the visitor, keeps the sub-paths whose last message went out until nobody
// uses them, and runs the time-out sweep. Owned by the engine. Its lock keeps
// the runs of any callers (the sender thread, a synchronous serialisation)
// and the sweep apart; the encoders get its scratch space as an argument from
// the run that holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "correlation/detail/EncoderScratch.h"
#include "util/OccurrenceThrottle.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace protostream {
class ProtobufOutputStream;
}

namespace correlation {

class Correlation;
class PathAccessor;
class SubPath;
class SubPathMessageVisitor;
struct NodeProcessingState;

class PathSender {
public:
    // The encode buffer's size, kept between messages.
    static constexpr size_t ENCODE_BUFFER_SIZE = 131072;

    // Requires: engine and paths outlive the sender.
    PathSender(Correlation& engine, PathAccessor& paths);
    ~PathSender();
    PathSender(const PathSender&) = delete;
    PathSender& operator=(const PathSender&) = delete;

    // See Correlation::sendPaths.
    void sendPaths(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor, uint32_t state)
        KESTROVA_EXCLUDES(lock_);
    // See Correlation::timedOutEnd.
    void timedOutEnd(bool refreshClock) KESTROVA_EXCLUDES(lock_);
    // Releases the sub-paths kept after their last message; at the engine's end.
    void releaseKeptPaths() KESTROVA_EXCLUDES(lock_);
    uint32_t getKeptPathCount() KESTROVA_EXCLUDES(lock_);

private:
    void sendFinished(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor)
        KESTROVA_REQUIRES(lock_);
    void sendUpdating(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor)
        KESTROVA_REQUIRES(lock_);
    // Moves the kept sub-paths nobody uses any more into workPaths_ and releases them.
    void releaseUnusedKeptPaths() KESTROVA_REQUIRES(lock_);
    void collectUpdatingPaths() KESTROVA_REQUIRES(lock_);
    void mergeSubPathAggregations() KESTROVA_REQUIRES(lock_);
    // The sub-paths not thrown away; notProcessed null: the due sub-paths of a
    // run that sends intermediate messages. The number thrown away.
    uint32_t processPathVector(std::vector<SubPath*>& paths, agent::communication::MessageAllocator& allocator,
                               SubPathMessageVisitor& visitor, std::vector<SubPath*>* notProcessed)
        KESTROVA_REQUIRES(lock_);
    // Whether the sub-path goes without a message (dropped, ignored, already done or merged).
    bool isThrownAway(SubPath& path, bool subPathDropping, bool asyncAggregation) KESTROVA_REQUIRES(lock_);
    // Encodes one message of the sub-path and hands it to the visitor.
    void sendMessage(SubPath& path, agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor,
                     NodeProcessingState& context) KESTROVA_REQUIRES(lock_);
    void reportNotSent(SubPath& path, const char* what) KESTROVA_REQUIRES(lock_);

    Correlation& engine_;
    PathAccessor& paths_;

    // Runs of several callers and the time-out sweep, which share everything below.
    util::StdMutex lock_;
    std::unique_ptr<protostream::ProtobufOutputStream> encodeBuffer_ KESTROVA_GUARDED_BY(lock_);
    EncoderScratch scratch_ KESTROVA_GUARDED_BY(lock_);
    std::vector<SubPath*> scratchPaths_ KESTROVA_GUARDED_BY(lock_);
    std::vector<SubPath*> workPaths_ KESTROVA_GUARDED_BY(lock_);
    std::vector<SubPath*> notProcessedPaths_ KESTROVA_GUARDED_BY(lock_);
    // Sub-paths whose last message went out, until nobody uses them.
    std::vector<SubPath*> keptPaths_ KESTROVA_GUARDED_BY(lock_);
    util::OccurrenceThrottle pathDroppingLimiter_ KESTROVA_GUARDED_BY(lock_);
    util::OccurrenceThrottle notSendingLimiter_ KESTROVA_GUARDED_BY(lock_);
    uint64_t notSentCount_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation
