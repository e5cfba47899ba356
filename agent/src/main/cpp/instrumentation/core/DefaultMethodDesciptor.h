// The simplest method descriptor: one text serves as class, method and file
// name and as return type; no parameters, no return value. The registry's
// fixed answers for unknown ids are of this kind. Immutable; any thread.
#pragma once

#include <string>
#include <utility>

#include "instrumentation/core/MethodDescriptor.h"

namespace instrumentation {
namespace core {

class DefaultMethodDesciptor : public MethodDescriptor {
public:
    DefaultMethodDesciptor(std::string name, std::uint16_t ccsid, std::uint64_t methodId)
        : name_(std::move(name), ccsid), methodId_(methodId) {}

    std::uint64_t getMethodId() const override { return methodId_; }
    const util::EncodedString& getClassName() const override { return name_; }
    const util::EncodedString& getMethodName() const override { return name_; }
    const util::EncodedString& getFileName() const override { return name_; }
    bool hasNoReturnValue() const override { return true; }
    util::EncodedString getReturnType() const override { return name_; }
    bool hasNoParameters() const override { return true; }
    bool isAgentMethod() const override { return false; }
    void getParameterTypes(std::vector<util::EncodedString>& types) const override { types.clear(); }

private:
    const util::EncodedString name_;
    const std::uint64_t methodId_;
};

}  // namespace core
}  // namespace instrumentation
