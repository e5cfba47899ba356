// Environment variables set (through the agent's environment copy) for one
// scope of a test, removed again at its end. One thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/Environment.h"

namespace loadertest {

class ScopedEnvironment {
public:
    using Variables = std::vector<std::pair<const char*, std::string>>;

    explicit ScopedEnvironment(const Variables& variables) : variables_(variables) {
        for (const auto& variable : variables_) util::environment::setenv(variable.first, variable.second.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (const auto& variable : variables_) util::environment::unsetenv(variable.first);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    Variables variables_;
};

}  // namespace loadertest
