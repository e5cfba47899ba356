#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Eventually.h"
#include "util/AtomicReadWriteLock.h"
#include "util/Sleep.h"
#include "util/TypedReadWriteLock.h"

namespace {

// Who entered, in order.
class Journal {
public:
    void note(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Time for a thread that would wrongly go ahead to do so; a busy machine only
// makes the check weaker, never wrong.
void settle() { util::sleepMicroseconds(50000); }

std::thread writer(util::Lock& lock, Journal& journal) {
    return std::thread([&lock, &journal] {
        lock.lock();
        journal.note("writer");
        settle();
        journal.note("writer out");
        lock.unlock();
    });
}

std::thread reader(util::Lock& lock, Journal& journal, const std::string& name) {
    return std::thread([&lock, &journal, name] {
        lock.lockRead();
        journal.note(name);
        lock.unlockRead();
    });
}

}  // namespace

// Writer preference: with readers inside, an arriving writer claims the lock;
// a later reader waits until the writer has left.
TEST(ReadWriteLockTest, waitingWriterGoesBeforeNewReaders) {
    util::AtomicReadWriteLock atomicLock;
    util::TypedReadWriteLock<util::WRITER_PRIORITY> typedLock;
    struct Case {
        util::Lock* lock;
        std::function<bool()> writerClaimed;
    };
    for (const Case& c : std::vector<Case>{{&atomicLock, [&] { return atomicLock.writerClaimed(); }},
                                           {&typedLock, [&] { return typedLock.writersClaiming() == 1; }}}) {
        Journal journal;
        c.lock->lockRead();
        c.lock->lockRead();  // two readers inside
        std::thread w = writer(*c.lock, journal);
        // The reader comes only once the writer has claimed the lock.
        EXPECT_TRUE(testsupport::eventually(c.writerClaimed));
        std::thread r = reader(*c.lock, journal, "late reader");
        settle();
        EXPECT_TRUE(journal.get().empty());
        c.lock->unlockRead();
        settle();
        EXPECT_TRUE(journal.get().empty());  // one reader is still inside
        c.lock->unlockRead();
        w.join();
        r.join();
        EXPECT_EQ((std::vector<std::string>{"writer", "writer out", "late reader"}), journal.get());
    }
}

// Writer priority: a reader waiting behind a writer also waits for a writer
// that arrives later (the atomic lock leaves that race open).
TEST(ReadWriteLockTest, waitingReaderLetsEveryWaitingWriterGoFirst) {
    util::TypedReadWriteLock<util::WRITER_PRIORITY> lock;
    Journal journal;
    lock.lock();
    std::thread r = reader(lock, journal, "reader");
    settle();
    std::thread w = writer(lock, journal);
    // The lock is released only once the second writer waits for it.
    EXPECT_TRUE(testsupport::eventually([&] { return lock.writersClaiming() == 2; }));
    EXPECT_TRUE(journal.get().empty());
    lock.unlock();
    w.join();
    r.join();
    EXPECT_EQ((std::vector<std::string>{"writer", "writer out", "reader"}), journal.get());
}

TEST(ReadWriteLockTest, readerPriorityLetsReadersPassAWaitingWriter) {
    util::TypedReadWriteLock<util::READER_PRIORITY> lock;
    Journal journal;
    lock.lockRead();
    std::thread w = writer(lock, journal);
    settle();
    std::thread r = reader(lock, journal, "late reader");
    r.join();  // enters although the writer waits
    EXPECT_EQ((std::vector<std::string>{"late reader"}), journal.get());
    lock.unlockRead();
    w.join();
    EXPECT_EQ((std::vector<std::string>{"late reader", "writer", "writer out"}), journal.get());
}

TEST(ReadWriteLockTest, writersExcludeEveryoneUnderLoad) {
    util::AtomicReadWriteLock atomicLock;
    util::TypedReadWriteLock<util::WRITER_PRIORITY> writerFirst;
    util::TypedReadWriteLock<util::READER_PRIORITY> readerFirst;
    for (util::Lock* lock : std::vector<util::Lock*>{&atomicLock, &writerFirst, &readerFirst}) {
        int64_t left = 0;
        int64_t right = 0;
        std::atomic<bool> mismatch(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5000; ++i) {
                    if ((i + t) % 4 == 0) {
                        lock->lock();
                        ++left;
                        ++right;
                        lock->unlock();
                    } else {
                        lock->lockRead();
                        if (left != right) mismatch = true;
                        lock->unlockRead();
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_FALSE(mismatch);
        EXPECT_EQ(5000, left);
        EXPECT_EQ(left, right);
    }
}
