// The support-alert history of the memory-dump handler: the names of the
// memory-dump directory's entries already taken up, kept in the store
// "<storedDir>/supportalertstore" (a packed diskserialization.CrushArtifactsList)
// across restarts. Owned by the memory-dump handler; the set operations from
// any thread, loadState, saveState and printing on the handler's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include <boost/noncopyable.hpp>

#include "agent/supportalert/ISupportAlertManager.h"
#include "util/AtomicReadWriteLock.h"
#include "util/FlagRegistry.h"
#include "util/ThreadAnnotations.h"

namespace util {
class Log;
}

namespace agent {
namespace supportalert {

class SupportAlertManager : public ISupportAlertManager, private boost::noncopyable {
public:
    static constexpr const char* STORE_NAME = "supportalertstore";
    // A larger store is not read.
    static constexpr std::uint64_t MAX_STORE_BYTES = 10485760;

    SupportAlertManager(util::Log* log, util::FlagRegistry::BoolHandle debugFlag, std::string storedDir,
                        std::string supportAlertLogDir);

    void addArtifact(const std::string& name) override;
    void removeArtifact(const std::string& name) override;
    bool containsArtifact(const std::string& name) const override;
    std::size_t artifactCount() const override;
    // Writes a temporary file (O_EXCL, mode 0600) beside the store and
    // renames it over the store; a failure keeps the history marked changed.
    // Throws communication::OutOfMessageBuffersException (nothing written).
    void saveState(communication::MessageAllocator& allocator) override;
    // Reads only a regular file of this user, at most MAX_STORE_BYTES; a
    // missing, refused or broken store leaves the history as it was. Throws
    // util::AprException when the artifact directory cannot be listed (the
    // history unchanged).
    void loadState(communication::MessageAllocator& allocator) override;

    bool isChanged() const;

    friend std::ostream& operator<<(std::ostream& out, const SupportAlertManager& manager);

private:
    bool isDebug() const { return debugFlag_->get(); }
    [[nodiscard]] bool writeStore(const std::string& bytes) const;

    std::set<std::string> artifacts_ KESTROVA_GUARDED_BY(artifactsLock_);
    bool changed_ KESTROVA_GUARDED_BY(artifactsLock_) = false;
    mutable util::AtomicReadWriteLock artifactsLock_;
    util::Log* log_;
    util::FlagRegistry::BoolHandle debugFlag_;
    const std::string storedDir_;
    const std::string supportAlertLogDir_;
};

}  // namespace supportalert
}  // namespace agent
