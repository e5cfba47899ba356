// The exception of the Kubernetes, ECS and Cloud Foundry readers for JSON that
// cannot be parsed or lacks a member. Thrown through util::throwWithLocation,
// so it crosses the detection threads' joins.
#pragma once

#include "util/BaseException.h"

namespace virtualization {
namespace paas {

class JsonException : public util::BaseException {
public:
    using util::BaseException::BaseException;
    const char* getName() const override { return "virtualization::paas::JsonException"; }
};

}  // namespace paas
}  // namespace virtualization
