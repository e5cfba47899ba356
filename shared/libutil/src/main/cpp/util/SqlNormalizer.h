// Normalises database statements so that statements differing only in literal
// values fall together: literals become "[L]", long IN lists of placeholders
// fold, "p__linq__" names unify, comments and white space become one blank.
// Pure functions of their input; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "util/StringBuilder.h"

namespace util {

// Writes the normalised text through the builder; on return the builder's
// target holds the result (cut back to the last complete token that fitted).
// jsonAware also reduces JSON documents in the statement to their shape.
void normalizeSqlStatement(const char* text, StringBuilder& builder, bool jsonAware);

// When target is empty, gives it the first min(n, strlen(text)) bytes of text.
void normalizeSqlStatementFallback(const char* text, size_t n, std::string& target);

}  // namespace util
