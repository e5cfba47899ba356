// A method as a worker described it in command 1: the companion's method
// registry keeps it and answers the server's method-metadata requests from
// it. Immutable once built, so any thread may read it.
#pragma once

#include <cstdint>
#include <vector>

#include "instrumentation/core/MethodDescriptor.h"
#include "util/EncodedString.h"

namespace agent {
namespace multiprocess {

class CompanionMethodDescriptor : public instrumentation::core::MethodDescriptor {
public:
    struct Fields {
        std::uint64_t methodId = 0;
        bool noParameters = false;
        bool noReturnValue = false;
        bool agentMethod = false;
        util::EncodedString className;
        util::EncodedString methodName;
        util::EncodedString fileName;
        util::EncodedString basePath;
        util::EncodedString returnType;
        std::vector<util::EncodedString> parameterTypes;
    };

    explicit CompanionMethodDescriptor(Fields fields) : fields_(std::move(fields)) {}

    std::uint64_t getMethodId() const override { return fields_.methodId; }
    const util::EncodedString& getClassName() const override { return fields_.className; }
    const util::EncodedString& getMethodName() const override { return fields_.methodName; }
    const util::EncodedString& getFileName() const override { return fields_.fileName; }
    const util::EncodedString& getBasePath() const override { return fields_.basePath; }
    bool hasNoReturnValue() const override { return fields_.noReturnValue; }
    util::EncodedString getReturnType() const override { return fields_.returnType; }
    bool hasNoParameters() const override { return fields_.noParameters; }
    bool isAgentMethod() const override { return fields_.agentMethod; }
    void getParameterTypes(std::vector<util::EncodedString>& types) const override { types = fields_.parameterTypes; }

private:
    const Fields fields_;
};

}  // namespace multiprocess
}  // namespace agent
