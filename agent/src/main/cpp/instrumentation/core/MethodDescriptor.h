// The description of one method the agent reports to the server: its 64-bit
// id, class, method and file names, base path, return and parameter types.
// Created on the heap and shared (boost::shared_ptr) by the method registry,
// its listeners and request handlers; immutable, so any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/EncodedString.h"

namespace instrumentation {
namespace core {

class MethodDescriptor {
public:
    MethodDescriptor() = default;
    virtual ~MethodDescriptor() = default;
    MethodDescriptor(const MethodDescriptor&) = delete;
    MethodDescriptor& operator=(const MethodDescriptor&) = delete;

    virtual std::uint64_t getMethodId() const = 0;
    virtual const util::EncodedString& getClassName() const = 0;
    virtual const util::EncodedString& getMethodName() const = 0;
    virtual const util::EncodedString& getFileName() const = 0;
    // Unset (empty, CCSID 0) unless a derived descriptor gives it a value.
    virtual const util::EncodedString& getBasePath() const { return basePath_; }
    virtual bool hasNoReturnValue() const = 0;
    virtual util::EncodedString getReturnType() const = 0;
    virtual bool hasNoParameters() const = 0;
    virtual bool isAgentMethod() const = 0;
    // Replaces the whole content of types (callers reuse one vector).
    virtual void getParameterTypes(std::vector<util::EncodedString>& types) const = 0;

protected:
    util::EncodedString basePath_;
};

// A text counts as set when it has a CCSID or bytes.
inline bool isSet(const util::EncodedString& text) { return text.ccsid() != 0 || text.length() != 0; }

// The first 8 bytes of the MD5 digest of the class-name bytes, big-endian.
std::uint64_t computeClassId(const MethodDescriptor& descriptor);

// "Class.method" for logs, the method name alone when the class name is not set.
std::string qualifiedName(const MethodDescriptor& descriptor);

}  // namespace core
}  // namespace instrumentation
