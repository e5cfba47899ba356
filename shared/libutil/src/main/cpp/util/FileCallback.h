// The hook that file and directory operations run on a path they have just
// produced (a created directory, a written file); the returned APR status is
// used only where an operation says so.
#pragma once

namespace util {
namespace file {

typedef int (*callback)(const char* path);

// Does nothing; for callers that must pass a hook but want none.
int noopCallback(const char* path);

}  // namespace file
}  // namespace util
