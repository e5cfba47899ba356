// Connection URLs as they may be kept, logged and sent: the password of the
// user information ("scheme://user:secret@host") and the values of password
// and pwd parameters ("?password=..", ";pwd=..") replaced by "****". Plain
// function over any bytes; any thread.
#pragma once

#include <string>

namespace util {

// What stands in a URL for a masked password.
extern const char* const MASKED_PASSWORD;

// The URL with its passwords masked; the same text when it carries none.
std::string maskUrlPasswords(const std::string& url);

}  // namespace util
