// The history of the artifacts (entries of the memory-dump directory) that the
// memory-dump handling has taken up, and its store on disk. The memory-dump
// handler owns the one implementation; the set operations may be called from
// any thread, loading and saving from the handler's thread only.
#pragma once

#include <cstddef>
#include <string>

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace supportalert {

class ISupportAlertManager {
public:
    virtual ~ISupportAlertManager() = default;
    virtual void addArtifact(const std::string& name) = 0;
    virtual void removeArtifact(const std::string& name) = 0;
    virtual bool containsArtifact(const std::string& name) const = 0;
    virtual std::size_t artifactCount() const = 0;
    // Writes the store when the history changed since the last save.
    virtual void saveState(communication::MessageAllocator& allocator) = 0;
    // Replaces the history by the stored names whose entries still exist.
    virtual void loadState(communication::MessageAllocator& allocator) = 0;
};

}  // namespace supportalert
}  // namespace agent
