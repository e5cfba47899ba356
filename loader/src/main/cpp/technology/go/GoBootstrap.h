// The Go program's bootstrap: a Bootstrap that keeps the Go loader
// configuration after the load, since the Go agent starts itself later from
// its own constructors. One per process (getGoBootstrap); the library
// constructor uses it on the loading thread.
#pragma once

#include <memory>

#include "Bootstrap.h"

namespace agent {
class Configuration;
}

namespace technology {
namespace go {

class GoBootstrap : public Bootstrap {
public:
    GoBootstrap();
    ~GoBootstrap() override;

    // Builds the Go configuration from the option text (null: environment
    // only) and loads the Go agent library. False, after a warning line, when
    // the library cannot be loaded or anything on the way throws.
    [[nodiscard]] bool loadAgent(const char* options);

private:
    std::shared_ptr<agent::Configuration> configuration_;
};

// The process's one GoBootstrap, created on first use and destroyed at exit.
GoBootstrap& getGoBootstrap();

}  // namespace go
}  // namespace technology
