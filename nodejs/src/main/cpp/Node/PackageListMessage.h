// The application's package list as custom properties of the process group
// instance: built entry by entry in the dispatcher's message allocator and sent
// by sendPackageList. One list per report, on the JavaScript thread.
#pragma once

#include "agent/communication/AutoPointer.h"

struct Customprops__CustomEntityProperties;

namespace agent {
namespace communication {
class MessageAllocator;
}
}  // namespace agent

namespace Node {

class NodeAgent;

class PackageListMessage {
public:
    // A dependency: a versioned module. Null texts leave their String out.
    // Nothing without a Node agent or dispatcher. Throws
    // agent::communication::OutOfMessageBuffersException; the list stays as it was.
    void addPackage(const char* name, const char* version);
    // The application's own package: an application version.
    void addSpecialPackage(const char* name, const char* version);

    // The dispatcher's allocator, with the list's message created first.
    agent::communication::MessageAllocator& ensureMessage(NodeAgent& agent);
    bool isEmpty() const { return message_.get() == nullptr; }
    Customprops__CustomEntityProperties* get() const {
        return static_cast<Customprops__CustomEntityProperties*>(message_.get());
    }
    Customprops__CustomEntityProperties* release() {
        return static_cast<Customprops__CustomEntityProperties*>(message_.release());
    }

private:
    void add(const char* name, const char* version, bool special);

    agent::communication::AutoPointer message_;
};

// Sends the list's message (one CustomProperties with its one entity); the
// list is empty afterwards. Nothing without agent, dispatcher or entries.
void sendPackageList(PackageListMessage& list);

}  // namespace Node
