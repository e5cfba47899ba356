/*
 * Gives a held access back once: path_ is cleared, so a second release, by the destructor, does
 * nothing.
 */
#include "correlation/SubPathAccess.h"

#include "correlation/SubPath.h"

namespace correlation {

void SubPathAccess::release() {
    if (path_ == nullptr) return;
    path_->setLastOperation("leaving ...");
    path_->removeAccess(shared_ ? SubPath::SHARED_ACCESS : SubPath::EXCLUSIVE_ACCESS);
    path_ = nullptr;
}

}  // namespace correlation
