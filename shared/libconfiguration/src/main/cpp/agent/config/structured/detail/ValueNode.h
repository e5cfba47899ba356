// A configuration node holding one value: a string, a signed 64-bit integer or
// a bool, fixed when made. Reading it as another type raises boost::bad_any_cast.
// Immutable, so any thread may read it.
#pragma once

#include <boost/any.hpp>

#include "agent/config/structured/ConfigNode.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

class ValueNode : public ConfigNode {
public:
    explicit ValueNode(const std::string& value) : value_(value) {}
    explicit ValueNode(apr_int64_t value) : value_(static_cast<long>(value)) {}
    explicit ValueNode(bool value) : value_(value) {}

    bool isComposite() const override { return false; }
    bool isScalar() const override { return true; }
    std::string getValueString() const override { return boost::any_cast<const std::string&>(value_); }
    apr_int64_t getValueNumber() const override { return boost::any_cast<long>(value_); }
    bool getValueBool() const override { return boost::any_cast<bool>(value_); }
    bool hasChild(const std::string&) const override { return false; }
    ConfigNodePtr getChild(const std::string& name) const override;
    size_t getChildCount() const override { return 0; }
    std::string getChildName(size_t index) const override;

private:
    boost::any value_;
};

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
