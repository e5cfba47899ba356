// How the browser agent tag goes into a page: not at all (noop), at the
// automatic point, before or after a given text, or blocked. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace uem {

class InjectionBehavior {
public:
    enum Kind : int32_t { NOOP = 0, AUTO = 1, BEFORE = 2, AFTER = 3, BLOCK = 4 };

    InjectionBehavior() = default;
    InjectionBehavior(int32_t kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    // Kinds 1, 2 and 3 install an injector.
    bool isInjecting() const { return kind_ == AUTO || kind_ == BEFORE || kind_ == AFTER; }
    // "noop", "auto", "before '<text>'", "after '<text>'", "block", else
    // "(faulty InjectionBehavior)".
    std::string toString() const;

    int32_t getKind() const { return kind_; }
    const std::string& getText() const { return text_; }

private:
    int32_t kind_ = NOOP;
    std::string text_;
};

}  // namespace uem
