// The lock-file process mutex over flock(2). One thread at a time.
#pragma once

#include "util/processmutex/FileProcessMutex.h"

namespace util {
namespace processmutex {

class FLockProcessMutex final : public FileProcessMutex {
public:
    explicit FLockProcessMutex(const std::string& path) : FileProcessMutex(path) {}
    ~FLockProcessMutex() override { close(); }

protected:
    [[nodiscard]] bool lockFile() override;
    [[nodiscard]] bool tryLockFile() override;
    [[nodiscard]] bool unlockFile() override;
    bool isWouldBlock() const override;
};

}  // namespace processmutex
}  // namespace util
