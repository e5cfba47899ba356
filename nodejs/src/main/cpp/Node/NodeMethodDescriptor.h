// A JavaScript method as the Node.js agent registers it for the tracing
// engine: its key and its class, method and file names in UTF-8; no return
// value, no parameters. Created by registerMethod and shared by the path
// agent's method registry; immutable, so any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instrumentation/core/MethodDescriptor.h"

namespace Node {

// The key of a method: the first 8 bytes, big-endian, of the MD5 digest of
// the class, method and file names in this order (empty texts not fed).
std::uint64_t computeMethodKey(const std::string& className, const std::string& methodName,
                               const std::string& fileName);

class NodeMethodDescriptor : public instrumentation::core::MethodDescriptor {
public:
    NodeMethodDescriptor(std::uint64_t key, const std::string& className, const std::string& methodName,
                         const std::string& fileName);

    std::uint64_t getMethodId() const override { return key_; }
    const util::EncodedString& getClassName() const override { return className_; }
    const util::EncodedString& getMethodName() const override { return methodName_; }
    const util::EncodedString& getFileName() const override { return fileName_; }
    bool hasNoReturnValue() const override { return true; }
    // An empty text without character set.
    util::EncodedString getReturnType() const override { return util::EncodedString(std::string(), 0); }
    bool hasNoParameters() const override { return true; }
    bool isAgentMethod() const override { return false; }
    void getParameterTypes(std::vector<util::EncodedString>& types) const override { types.clear(); }

private:
    const std::uint64_t key_;
    const util::EncodedString className_;
    const util::EncodedString methodName_;
    const util::EncodedString fileName_;
};

}  // namespace Node
