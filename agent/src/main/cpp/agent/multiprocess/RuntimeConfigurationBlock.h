// The runtime configuration that the processes of a cluster share: the
// revision and JSON text that the companion received from the server (or a
// worker last applied), in one block of shared memory made before the fork.
// Its lock word holds the pid of the process inside, so that a process that
// dies there does not block the others for good; a publication never
// replaces a newer revision. Owned by the multi-process handler; any thread
// of any process of the cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace agent {

namespace configuration {
class RuntimeConfiguration;
}

namespace multiprocess {

class SharedMemoryBlock;

class RuntimeConfigurationBlock {
public:
    // The block: revision (8 bytes), lock word (4), then the text and its NUL.
    static constexpr std::size_t BLOCK_BYTES = 262160;
    static constexpr std::size_t MAXIMUM_TEXT_BYTES = 262142;
    // Stored while nothing was published.
    static constexpr std::int64_t NO_REVISION = -1;

    // Makes the shared memory. Throws util::AprException.
    RuntimeConfigurationBlock();
    ~RuntimeConfigurationBlock();
    RuntimeConfigurationBlock(const RuntimeConfigurationBlock&) = delete;
    RuntimeConfigurationBlock& operator=(const RuntimeConfigurationBlock&) = delete;

    // Stores revision and text (up to length bytes, or the first NUL). False,
    // and the block unchanged, for a null or empty text or one longer than
    // MAXIMUM_TEXT_BYTES. A revision older than the stored one is not
    // stored (true: the block holds a newer one).
    [[nodiscard]] bool publish(std::int64_t revision, const char* text, std::size_t length);
    // Whether a revision other than the given one was published; takes no lock.
    bool hasNewRevision(std::int64_t revision) const;
    // Copies the stored revision and text into configuration; false while
    // nothing was published.
    [[nodiscard]] bool read(configuration::RuntimeConfiguration& configuration);
    std::int64_t getRevision() const;

    // The lock protocol over a word in shared memory: the word holds the pid of
    // the process inside (0: free); a waiter that finds that process gone
    // takes the lock over. Exclusive, not re-entrant.
    static void lock(std::int32_t* word);
    static void unlock(std::int32_t* word);

private:
    struct Layout;
    Layout* layout() const;

    std::unique_ptr<SharedMemoryBlock> block_;
};

}  // namespace multiprocess
}  // namespace agent
