// The last filter of a chain whose request injects nothing: every piece
// passes through unchanged. Owned by the request's chain.
#pragma once

#include "technology/ws/filter/DataStreamFilter.h"

namespace technology {
namespace ws {
namespace filter {

class NoopInjector : public DataStreamFilter {
public:
    int process(DataFragment&) override { return PASS_THROUGH; }
    std::string getName() const override { return "Injector(noop)"; }
    bool isInjected() const override { return false; }
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
