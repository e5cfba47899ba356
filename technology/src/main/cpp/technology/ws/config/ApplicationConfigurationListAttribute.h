// The configured web or mobile applications: an owned list of collections,
// written as their count and then each collection in list order. Reading
// clears the list and builds each application with its defaults before it
// reads it; a count that cannot fit is refused before any is built. Owned by
// the configuration (see AttributeBase).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

// Requires: T is an AttributeCollection with a default constructor.
template <class T>
class ApplicationConfigurationListAttribute : public Attribute<std::vector<std::unique_ptr<T> > > {
public:
    ApplicationConfigurationListAttribute() = default;
    // Copies every application.
    ApplicationConfigurationListAttribute(const ApplicationConfigurationListAttribute& other)
        : Attribute<std::vector<std::unique_ptr<T> > >() {
        *this = other;
    }
    ApplicationConfigurationListAttribute& operator=(const ApplicationConfigurationListAttribute& other) {
        if (this == &other) return *this;
        std::vector<std::unique_ptr<T> > copy;
        copy.reserve(other.value_.size());
        for (const auto& element : other.value_) copy.push_back(std::make_unique<T>(*element));
        this->value_.swap(copy);
        return *this;
    }

    void syncToBuffer(ByteBuffer& buffer) const override {
        writeCount(buffer, this->value_.size());
        for (const auto& element : this->value_) element->syncToBuffer(buffer);
    }

    void syncFromBuffer(ByteBuffer& buffer) override {
        clear();
        // Each collection starts with its own count.
        const std::int32_t count = readCount(buffer, 4);
        for (std::int32_t i = 0; i < count; ++i) {
            auto element = std::make_unique<T>();
            element->syncFromBuffer(buffer);
            this->value_.push_back(std::move(element));
        }
    }

    virtual void clear() { this->value_.clear(); }
};

}  // namespace config
}  // namespace ws
}  // namespace technology
