/*
 * Forwards locking to an owned FLockProcessMutex; the destructor is defined here because
 * unique_ptr needs the complete implementation type to delete it.
 */
#include "util/ProcessMutex.h"

#include "util/processmutex/FLockProcessMutex.h"

namespace util {

ProcessMutex::ProcessMutex(const std::string& path) : implementation_(new processmutex::FLockProcessMutex(path)) {}

ProcessMutex::~ProcessMutex() = default;

void ProcessMutex::lock() { implementation_->lock(); }

void ProcessMutex::unlock() { implementation_->unlock(); }

bool ProcessMutex::tryLock() { return implementation_->tryLock(); }

}  // namespace util
