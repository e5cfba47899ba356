#include "technology/ws/config/ToplevelDomainRegistry.h"

#include <apr_thread_mutex.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/AsciiCase.h"
#include "util/ScopedLock.h"

namespace technology {
namespace ws {
namespace config {

// One immutable generation of rules: the sets view texts that the deque owns
// (a deque never moves what it holds), so lookups need no copies.
struct ToplevelDomainRegistry::Rules {
    using Set = std::unordered_set<std::string_view>;

    std::deque<std::string> texts;
    Set normal;
    Set exceptions;
    Set wildcards;

    void add(Set& set, std::string text) {
        if (set.count(text) != 0) return;
        texts.push_back(std::move(text));
        set.insert(texts.back());
    }
};

namespace {

// Letters, digits, '.' and '-' only: anything else could end up in a
// Set-Cookie header's Domain attribute.
bool isPlainHostName(const std::string& host) {
    for (char c : host) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// IPv6 texts hold ':' and are refused as unplain already; an IPv4 text is
// four parts of digits, each at most 255 (leading zeros allowed), as the
// agent's address parser reads it. Read here in one pass: every request's
// host passes.
bool isIpAddress(const std::string& host) {
    int dots = 0;
    int value = 0;
    bool digits = false;
    for (char c : host) {
        if (c == '.') {
            if (!digits) return false;
            ++dots;
            value = 0;
            digits = false;
            continue;
        }
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 255) return false;
        digits = true;
    }
    return digits && dots == 3;
}

}  // namespace

ToplevelDomainRegistry::ToplevelDomainRegistry()
    : mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED), rules_(std::make_shared<const Rules>()) {}

ToplevelDomainRegistry::~ToplevelDomainRegistry() = default;

void ToplevelDomainRegistry::load(const std::string& text, const std::map<std::string, std::string>& punycode) {
    // Parsed outside the lock: requests wait only for the swap.
    auto fresh = std::make_shared<Rules>();
    const auto insert = [&](Rules::Set& set, std::string rule) {
        const auto ascii = punycode.find(rule);
        if (ascii != punycode.end()) fresh->add(set, ascii->second);
        fresh->add(set, std::move(rule));
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::size_t blank =
            static_cast<std::size_t>(std::find(text.begin() + static_cast<std::ptrdiff_t>(start),
                                               text.begin() + static_cast<std::ptrdiff_t>(end), ' ') -
                                     text.begin());
        std::string line = text.substr(start, blank - start);
        start = end + 1;
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        if (line[0] == '!') {
            insert(fresh->exceptions, line.substr(1));
        } else if (line.compare(0, 2, "*.") == 0) {
            insert(fresh->wildcards, line.substr(2));
        } else if (line[0] != '*') {
            insert(fresh->normal, std::move(line));
        }
    }
    std::shared_ptr<const Rules> published = std::move(fresh);
    {
        util::ScopedLock guard(mutex_);
        rules_.swap(published);
    }
    // The replaced rules (now in published) are freed outside the lock.
}

std::string ToplevelDomainRegistry::getCookieDomain(const std::string& host) const {
    if (host.empty() || !isPlainHostName(host)) return std::string();
    const std::string lowered = util::asciiToLower(host);
    if (lowered == "localhost" || isIpAddress(lowered)) return std::string();

    const std::string_view name(lowered);
    std::shared_ptr<const Rules> rules;
    {
        util::ScopedLock guard(mutex_);
        rules = rules_;
    }
    // The longest suffix that some rule names decides: a normal rule makes it
    // public, so the suffix one label longer is the domain; an exception makes
    // it the domain itself; a wildcard makes it and every suffix one label
    // longer public, so the suffix two labels longer is the domain. The
    // suffixes start at 0 and after each dot but a final one, longest first;
    // the two longer ones are kept by their starts.
    std::size_t start = 0;
    std::size_t longer = 0;
    std::size_t twoLonger = 0;
    for (std::size_t index = 0;; ++index) {
        const std::string_view candidate = name.substr(start);
        if (rules->normal.count(candidate) != 0) return index < 1 ? std::string() : std::string(name.substr(longer));
        if (rules->exceptions.count(candidate) != 0) return std::string(candidate);
        if (rules->wildcards.count(candidate) != 0) {
            return index < 2 ? std::string() : std::string(name.substr(twoLonger));
        }
        const std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos || dot + 1 >= name.size()) {
            return index < 1 ? std::string() : std::string(name.substr(longer));
        }
        twoLonger = longer;
        longer = start;
        start = dot + 1;
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
