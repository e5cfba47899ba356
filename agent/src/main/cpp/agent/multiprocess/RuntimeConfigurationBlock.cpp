#include "agent/multiprocess/RuntimeConfigurationBlock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/multiprocess/SharedLockWord.h"
#include "agent/multiprocess/SharedMemoryBlock.h"
#include "util/SpinLock.h"

namespace agent {
namespace multiprocess {

struct RuntimeConfigurationBlock::Layout {
    std::int64_t revision;
    std::int32_t lockWord;
    char text[BLOCK_BYTES - 12];
};

namespace {

// Waits this many back-off steps (spins and yields) before a holder is checked.
constexpr unsigned CHECK_HOLDER_AFTER_ATTEMPTS = 40;

// A holder that exited but was not reaped yet (the companion is the host's
// child) still answers kill(): its state in /proc tells it is dead.
bool processGone(std::int32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char stat[512];
    const ssize_t length = ::read(fd, stat, sizeof(stat) - 1);
    static_cast<void>(::close(fd));
    if (length <= 0) return false;
    stat[length] = '\0';
    // The state follows the command name, which ends at the last ')'.
    const char* end = std::strrchr(stat, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

using WordHold = LockWordHold<RuntimeConfigurationBlock::lock, RuntimeConfigurationBlock::unlock>;

}  // namespace

RuntimeConfigurationBlock::RuntimeConfigurationBlock() : block_(new SharedMemoryBlock(BLOCK_BYTES)) {
    static_assert(sizeof(Layout) == BLOCK_BYTES, "the cluster's shared layout");
    // The memory is zeroed: only the revision needs its start value.
    __atomic_store_n(&layout()->revision, NO_REVISION, __ATOMIC_SEQ_CST);
}

RuntimeConfigurationBlock::~RuntimeConfigurationBlock() = default;

RuntimeConfigurationBlock::Layout* RuntimeConfigurationBlock::layout() const {
    return static_cast<Layout*>(block_->getAddress());
}

void RuntimeConfigurationBlock::lock(std::int32_t* word) {
    const std::int32_t self = static_cast<std::int32_t>(::getpid());
    unsigned attempt = 0;
    while (true) {
        std::int32_t holder = 0;
        if (__atomic_compare_exchange_n(word, &holder, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
        if (attempt >= CHECK_HOLDER_AFTER_ATTEMPTS && holder != self && processGone(holder)) {
            // The holder died inside: its lock is broken, once, by whoever sees it first.
            static_cast<void>(__atomic_compare_exchange_n(word, &holder, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
            continue;
        }
        util::detail::spinBackOffStep(attempt);
    }
}

void RuntimeConfigurationBlock::unlock(std::int32_t* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }

bool RuntimeConfigurationBlock::publish(std::int64_t revision, const char* text, std::size_t length) {
    if (text == nullptr || length == 0 || length > MAXIMUM_TEXT_BYTES) return false;
    Layout* shared = layout();
    WordHold hold(&shared->lockWord);
    const std::int64_t stored = __atomic_load_n(&shared->revision, __ATOMIC_ACQUIRE);
    // A worker writing back what it applied must not undo a newer publication.
    if (stored != NO_REVISION && revision < stored) return true;
    const std::size_t copied = ::strnlen(text, length);
    std::memcpy(shared->text, text, copied);
    shared->text[copied] = '\0';
    __atomic_store_n(&shared->revision, revision, __ATOMIC_RELEASE);
    return true;
}

bool RuntimeConfigurationBlock::hasNewRevision(std::int64_t revision) const {
    const std::int64_t stored = getRevision();
    return stored != NO_REVISION && stored != revision;
}

std::int64_t RuntimeConfigurationBlock::getRevision() const {
    return __atomic_load_n(&layout()->revision, __ATOMIC_ACQUIRE);
}

bool RuntimeConfigurationBlock::read(configuration::RuntimeConfiguration& configuration) {
    Layout* shared = layout();
    std::int64_t revision;
    std::string text;
    {
        WordHold hold(&shared->lockWord);
        revision = __atomic_load_n(&shared->revision, __ATOMIC_ACQUIRE);
        if (revision == NO_REVISION) return false;
        // Bounded: the text is another process's writing.
        text.assign(shared->text, ::strnlen(shared->text, MAXIMUM_TEXT_BYTES));
    }
    configuration.update(revision, text);
    return true;
}

}  // namespace multiprocess
}  // namespace agent
