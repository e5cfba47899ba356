// The agent's string properties ("os.name", "runtime.processors", ...): a
// string-to-string map with typed getters. Thread-safe when created so.
#pragma once

#include "util/HashMap.h"

namespace util {

class Properties : public HashMap<String, String, &apr_hashfunc_default> {
public:
    Properties(apr_pool_t* parent, bool threadSafe) : HashMap(parent, threadSafe) {}
    ~Properties() override = default;
};

}  // namespace util
