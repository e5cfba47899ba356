// The description of a JavaScript function the native interface registers:
// its 64-bit key and its class, method and file names (UTF-8), with no return
// value, no parameters and no base path. Created when JavaScript registers a
// method and shared by the method registry; immutable, any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instrumentation/core/MethodDescriptor.h"

namespace Node {

class NodeMethodDescriptor : public instrumentation::core::MethodDescriptor {
public:
    NodeMethodDescriptor(std::uint64_t key, const std::string& className, const std::string& methodName,
                         const std::string& fileName);
    // A null text counts as empty.
    NodeMethodDescriptor(std::uint64_t key, const char* className, const char* methodName, const char* fileName);

    std::uint64_t getMethodId() const override { return key_; }
    const util::EncodedString& getClassName() const override { return className_; }
    const util::EncodedString& getMethodName() const override { return methodName_; }
    const util::EncodedString& getFileName() const override { return fileName_; }
    bool hasNoReturnValue() const override { return true; }
    util::EncodedString getReturnType() const override { return util::EncodedString(); }
    bool hasNoParameters() const override { return true; }
    bool isAgentMethod() const override { return false; }
    void getParameterTypes(std::vector<util::EncodedString>& types) const override { types.clear(); }

private:
    std::uint64_t key_;
    util::EncodedString className_;
    util::EncodedString methodName_;
    util::EncodedString fileName_;
};

// The key of a JavaScript method: the first 8 bytes, big-endian, of the MD5
// digest of the class, method and file names in this order (empty ones left out).
std::uint64_t computeMethodKey(const std::string& className, const std::string& methodName,
                               const std::string& fileName);

}  // namespace Node
