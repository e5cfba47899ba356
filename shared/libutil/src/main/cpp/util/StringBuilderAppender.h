// Lets the JSON normaliser write into a StringBuilder window under its bound.
#pragma once

#include "util/JsonNormalizer.h"
#include "util/StringBuilder.h"

namespace util {

class StringBuilderAppender : public JsonNormalizer::IStringAppender {
public:
    explicit StringBuilderAppender(StringBuilder* builder) : builder_(builder) {}
    void append(const char* text, size_t length) override { builder_->append(text, length); }
    void append(char c) override { builder_->append(c); }

private:
    StringBuilder* builder_;
};

}  // namespace util
