// Holds one access to a sub-path for the duration of an engine call: shared
// (several may overlap with one exclusive) or exclusive. Releasing it records
// "leaving ..." and takes the access back. Lives on the calling thread's stack.
#pragma once

#include <boost/noncopyable.hpp>

namespace correlation {

class SubPath;

class SubPathAccess : private boost::noncopyable {
public:
    explicit SubPathAccess(bool shared) : path_(nullptr), shared_(shared) {}
    ~SubPathAccess() { release(); }

    void release();
    SubPath* getPath() const { return path_; }
    bool isShared() const { return shared_; }
    // Requires: no sub-path held yet.
    void hold(SubPath* path) { path_ = path; }

private:
    SubPath* path_;
    const bool shared_;
};

}  // namespace correlation
