// Collects every sub-path message that is due at once, with a copy of its
// send context, for a synchronous send before a possible suspension of the
// process. A short-lived object of the path agent's synchronous road, used on
// the calling (JavaScript) thread; the engine's send lock keeps its runs
// apart from the sub-path sender thread's.
#pragma once

#include <vector>

#include "agent/communication/SendContext.h"
#include "correlation/SubPathMessageVisitor.h"

namespace agent {
namespace communication {
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace correlation {

class Correlation;

class SyncSubPathMessageProcessor : public SubPathMessageVisitor {
public:
    // One collected message; whoever consumes it takes the bytes over and
    // hands them back to the allocator.
    struct Entry {
        agent::communication::SendContext sendContext;
        Data data;
    };

    // The allocator is not owned.
    explicit SyncSubPathMessageProcessor(agent::communication::MessageAllocator* messageAllocator)
        : messageAllocator_(messageAllocator), entries_(nullptr) {}

    // Empties `entries` and fills it with every message the engine produces
    // now (finished and updating sub-paths, then finished ones again); true
    // when there is at least one. Throws util::AssertionErrorException
    // "messageAllocator!=nullptr" without an allocator; exceptions of the
    // engine pass, the entries collected so far stay.
    [[nodiscard]] bool serializePaths(Correlation& correlation, std::vector<Entry>& entries);

    void visit(const agent::communication::SendContext& sendContext, const Data& data) override;

private:
    agent::communication::MessageAllocator* messageAllocator_;
    std::vector<Entry>* entries_;
};

}  // namespace correlation
