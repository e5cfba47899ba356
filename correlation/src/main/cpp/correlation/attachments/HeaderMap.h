// The headers of one request or response (and the other keyed lists of the web
// request kinds): a name, with its CCSID and hash, mapped to its values in
// arrival order; names are exact (case and CCSID count); entries keep the order
// of their first arrival. As a header map it stores the values of secret
// headers (Authorization, Cookie, Set-Cookie, Proxy-Authorization) masked. Owned by one attachment
// (or, handed over whole, by the value carrying it); used under its lock.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "correlation/attachments/AttachmentObject.h"
#include "util/HashableString.h"
#include "util/RobinHoodMap.h"

namespace correlation {

class HeaderMap : public AttachmentObject {
public:
    // Same stored hash, CCSID, bytes and unavailable mark (truncation is not compared).
    struct Name {
        util::HashableString text;
        bool operator==(const Name& other) const;
    };
    // The stored hash, else hashBytes of the text combined with the CCSID.
    struct NameHash {
        uint64_t operator()(const Name& name) const;
    };
    struct Entry {
        Name key;
        std::list<util::HashableString> values;
    };

    HeaderMap() = default;

    // Appends a value to the name's list (a new entry for a new name).
    // Throws std::overflow_error or std::bad_alloc; nothing is added then.
    void add(const util::HashableString& name, const util::HashableString& value);
    // add for an HTTP header: a secret header's value is stored masked.
    void addHeader(const util::HashableString& name, const util::HashableString& value);
    // The name's only value becomes this one.
    void put(const util::HashableString& name, const util::HashableString& value);
    // Destroys every entry; the table and its memory stay for reuse.
    void clear();
    // Masks the values of secret headers already held (a map handed over whole).
    void maskSecrets();

    uint64_t size() const { return map_.size(); }
    bool empty() const { return map_.size() == 0; }
    uint64_t bucketCount() const { return map_.bucketCount(); }
    // The entries in the order of their first value.
    const std::vector<Entry*>& entries() const { return order_; }

    // Authorization, Cookie, Set-Cookie and Proxy-Authorization, in any letter case.
    static bool isSecret(const util::HashableString& name);
    // What a secret header's value becomes ("****"; an empty value stays empty).
    static util::HashableString masked(const util::HashableString& value);

private:
    Entry* entry(const util::HashableString& name);

    util::RobinHood::Map<Name, Entry, NameHash> map_;
    std::vector<Entry*> order_;
};

}  // namespace correlation
