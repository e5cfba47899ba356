// One directive of a parsed directive file: its key and value and its place in
// the tree (children in file order). A node owns its children and its next
// sibling; the tree is built by one thread and read afterwards.
#pragma once

#include <memory>

#include "util/String.h"

namespace agent {
namespace config {

class Directive {
public:
    Directive(const util::String& key, const util::String& value);
    ~Directive();
    Directive(const Directive&) = delete;
    Directive& operator=(const Directive&) = delete;

    const util::String& getKey() const { return key_; }
    const util::String& getValue() const { return value_; }
    const Directive* getParent() const { return parent_; }
    const Directive* getFirstChild() const { return firstChild_.get(); }
    const Directive* getNextSibling() const { return nextSibling_.get(); }

    // Appends a new last child and returns it.
    Directive* addChild(const util::String& key, const util::String& value);
    // The first child whose key equals name without regard to case, or null.
    const Directive* find(const char* name) const;

private:
    util::String key_;
    util::String value_;
    Directive* parent_ = nullptr;
    std::unique_ptr<Directive> firstChild_;
    Directive* lastChild_ = nullptr;
    std::unique_ptr<Directive> nextSibling_;
};

}  // namespace config
}  // namespace agent
