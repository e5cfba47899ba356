// The cookies of one request header, in header order (several of one name all
// stay), and the raw '$' prefix ("$Version=1") that stood before them. Parsed
// leniently; a header of "name=value", bare "name" and nameless "=value"
// cookies joined by "; " is written back unchanged where nothing was set.
// Owned by the request context; one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "technology/ws/Cookie.h"

namespace technology {
namespace ws {

class CookieCollection {
public:
    CookieCollection() = default;
    CookieCollection(CookieCollection&&) = default;
    CookieCollection& operator=(CookieCollection&&) = default;

    // Never fails; malformed text is read by the rules of the header grammar
    // (a quoted value without closing quote drops that one cookie).
    static CookieCollection parse(const std::string& headerValue);

    // Value of the first cookie of exactly this name; empty when none.
    std::string getValue(std::string_view name) const;
    // A cookie of exactly this name came, also with an empty value.
    bool contains(std::string_view name) const { return indexOf(name) != npos; }
    // The first cookie of this name gets the value (quoting and attributes
    // stay); without one, a plain cookie is appended.
    void setValue(std::string_view name, const std::string& value);
    // Removes the first cookie of this name; false when there is none.
    bool remove(std::string_view name);
    std::string toHeaderValue() const;
    // The same text into header, whose room it reuses (its text is replaced).
    void writeHeaderValue(std::string& header) const;
    // No cookies (the prefix does not count).
    bool isEmpty() const { return cookies_.empty(); }
    // map[name] = value in order, so a later duplicate wins.
    void copyTo(std::map<std::string, std::string>& map) const;

    const std::vector<Cookie>& getCookies() const { return cookies_; }
    const std::string& getPrefix() const { return prefix_; }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The position of the first cookie of this name; npos when none.
    std::size_t indexOf(std::string_view name) const;

    // The cookies in place, one block for all: a request's cookies are
    // parsed on every monitored request.
    std::vector<Cookie> cookies_;
    std::string prefix_;
};

}  // namespace ws
}  // namespace technology
