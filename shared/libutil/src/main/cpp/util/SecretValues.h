// The secret values the agent holds (its tenant token, the passwords of the
// URLs it reads, its server and proxy URLs whole, the values of secret-named
// options, variables and arguments), registered as they are read, and the one
// redaction the outputs apply: the log's lines, free texts for the server, the
// support archive's files. Any thread may register and redact; a registered
// value stays for the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace util {
namespace secrets {

// What stands in an output for a hidden value.
extern const char* const HIDDEN_TEXT;

// Registers value (and, where it holds percent escapes, its decoded form) to
// be hidden in every text. Only a form that isCredentialShaped is held: a
// shorter or word-like secret is for its reader to hide where it stands
// (util/CredentialShape.h). Ones known already change nothing.
void add(const std::string& value);

// Registers each of values as add does, publishing one table for them all:
// a reader of several values collects them first.
void add(const std::vector<std::string>& values);

// Whether any value is registered.
bool any();

// Replaces in text every occurrence of a registered value by HIDDEN_TEXT: as
// it stands, with any of its bytes percent-encoded or its blanks escaped by a
// backslash, and in base64 (at any alignment). True when text changed. With nothing registered it costs one
// atomic load.
bool redact(std::string& text);

// The text of length bytes at text, redacted into out: true when anything was
// hidden (out then holds the result), false when the text stays as it is.
bool redactInto(const char* text, std::size_t length, std::string& out);

// For a library that is unloaded again (the technology loader), from its
// constructor: this copy of the registry frees its values and tables when the
// library is unloaded or the process exits, so that nothing of it stays in the
// host. Elsewhere they stay for the life of the process, as threads may log
// while it exits. Requires: no thread of the library redacts by then.
void freeWithLibrary();

// Forgets every value; tests only, with no other thread redacting.
void clearForTest();

// How many tables were published since the last clearForTest; tests only.
std::size_t publishedTablesForTest();

}  // namespace secrets
}  // namespace util
