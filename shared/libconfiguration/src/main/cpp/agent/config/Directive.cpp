#include "agent/config/Directive.h"

namespace agent {
namespace config {

Directive::Directive(const util::String& key, const util::String& value) : key_(key), value_(value) {}

Directive::~Directive() {
    // A file of many lines makes a long sibling chain: freed in a loop, since
    // destroying it link by link would recurse once per line.
    std::unique_ptr<Directive> next = std::move(nextSibling_);
    while (next) next = std::move(next->nextSibling_);
}

Directive* Directive::addChild(const util::String& key, const util::String& value) {
    std::unique_ptr<Directive> child(new Directive(key, value));
    child->parent_ = this;
    Directive* added = child.get();
    if (lastChild_ == nullptr) {
        firstChild_ = std::move(child);
    } else {
        lastChild_->nextSibling_ = std::move(child);
    }
    lastChild_ = added;
    return added;
}

const Directive* Directive::find(const char* name) const {
    for (const Directive* child = firstChild_.get(); child != nullptr; child = child->nextSibling_.get()) {
        if (child->key_.equalsIgnoreCase(name)) return child;
    }
    return nullptr;
}

}  // namespace config
}  // namespace agent
