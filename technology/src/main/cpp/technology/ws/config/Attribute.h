// An attribute holding one value of type T; the concrete attribute classes
// give its byte layout. The owning collection reads the value and replaces it
// as a whole; requests read it through the configuration they started with.
#pragma once

#include <utility>

#include "technology/ws/config/AttributeBase.h"

namespace technology {
namespace ws {
namespace config {

template <class T>
class Attribute : public AttributeBase {
public:
    using Value = T;

    const T& get() const { return value_; }
    T& get() { return value_; }
    void set(const T& value) { value_ = value; }
    void set(T&& value) { value_ = std::move(value); }

protected:
    Attribute() : value_() {}
    explicit Attribute(T value) : value_(std::move(value)) {}

    T value_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
