// The public-suffix rules (normal, wildcard "*." and exception "!" rules, as
// the Public Suffix List writes them) and the cookie domain they give a host:
// the domain right below its public suffix. Owned by the webserver
// configuration; load runs on the thread that applies a configuration, while
// request threads call getCookieDomain, each seeing the old or the new rules.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace technology {
namespace ws {
namespace config {

class ToplevelDomainRegistry {
public:
    ToplevelDomainRegistry();
    ~ToplevelDomainRegistry();
    ToplevelDomainRegistry(const ToplevelDomainRegistry&) = delete;
    ToplevelDomainRegistry& operator=(const ToplevelDomainRegistry&) = delete;

    // Replaces every rule by those of the text, one per line: the line is cut
    // at its first blank; empty lines, "//" comments and "*" lines other than
    // "*." ones are skipped. A rule that is a key of punycode adds the value
    // (its ASCII form) to the same kind of rule. Rules are kept as written, so
    // they must be lower case to match.
    void load(const std::string& text, const std::map<std::string, std::string>& punycode);

    // The registrable domain of the host (compared lower-cased), or the empty
    // text for "localhost", an IP address, a public suffix itself and any host
    // with a byte other than letters, digits, '.' and '-'. A host that no rule
    // covers gets its last two labels.
    std::string getCookieDomain(const std::string& host) const;

private:
    struct Rules;

    util::AprPool pool_;
    mutable util::Mutex mutex_;
    std::shared_ptr<const Rules> rules_ KESTROVA_GUARDED_BY(mutex_);
};

}  // namespace config
}  // namespace ws
}  // namespace technology
