#include "technology/ws/config/ToplevelDomainRegistry.h"

#include <apr_thread_mutex.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/AsciiCase.h"
#include "util/IpRange.h"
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
// digits and dots.
bool isIpAddress(const std::string& host) {
    for (char c : host) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    unsigned char address[16];
    unsigned char mask[16];
    return util::parseIpAddressText(host, address, mask);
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

    // Start of every suffix, longest first; a final dot adds no empty suffix.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < lowered.size(); ++i) {
        if (lowered[i] == '.') starts.push_back(i + 1);
    }
    const std::string_view name(lowered);
    const auto suffix = [&](std::size_t index) { return name.substr(starts[index]); };

    std::shared_ptr<const Rules> rules;
    {
        util::ScopedLock guard(mutex_);
        rules = rules_;
    }
    // The longest suffix that some rule names decides: a normal rule makes it
    // public, so the suffix one label longer is the domain; an exception makes
    // it the domain itself; a wildcard makes it and every suffix one label
    // longer public, so the suffix two labels longer is the domain.
    const std::size_t count = starts.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view candidate = suffix(i);
        if (rules->normal.count(candidate) != 0) return i < 1 ? std::string() : std::string(suffix(i - 1));
        if (rules->exceptions.count(candidate) != 0) return std::string(candidate);
        if (rules->wildcards.count(candidate) != 0) return i < 2 ? std::string() : std::string(suffix(i - 2));
    }
    return count < 2 ? std::string() : std::string(suffix(count - 2));
}

}  // namespace config
}  // namespace ws
}  // namespace technology
