// Translates between numeric code pages (IBM coded character set ids such as
// 37, 1208, 367) and charset names ("CP037", "UTF-8", "US-ASCII"). The agent
// builds one at start and asks it for the process's code page. Filled by the
// constructor and only read afterwards, so any thread may look up at once.
#pragma once

#include <apr.h>

#include <initializer_list>
#include <map>
#include <string>

namespace util {

class CharsetHelper {
public:
    // Registers the built-in charsets.
    CharsetHelper();

    // Maps the primary and the further code pages to the charset, and the
    // upper-cased charset to the primary. Requires: charset not null, primary
    // not 0.
    void add(const char* charset, apr_int32_t primary_codepage, std::initializer_list<apr_int32_t> further = {});
    // Maps the code page to the primary charset, and the upper-cased primary
    // and further names to the code page. Requires: codepage not 0, primary
    // not null.
    void add(apr_int32_t codepage, const char* primary_charset, std::initializer_list<const char*> further);

    // The registered name, else "CP" and the number in at least three digits.
    std::string codepage2charset(apr_int32_t codepage) const;
    // The primary code page of a registered name (any letter case), else the
    // number a name is or that follows "CP", "CP-", "IBM" or "IBM-"; throws
    // std::out_of_range "unknown charset: <NAME>" otherwise.
    apr_int32_t charset2codepage(const std::string& charset) const;
    // The code page of the current locale's codeset.
    apr_int32_t getSystemCodepage() const;

    size_t charsetCount() const { return cs2cp_.size(); }
    size_t codepageCount() const { return cp2cs_.size(); }

private:
    std::map<std::string, apr_int32_t> cs2cp_;
    std::map<apr_int32_t, std::string> cp2cs_;
};

}  // namespace util
