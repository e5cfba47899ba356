/*
 * Keeps named lists of values in a hash map for lookup, with a vector of entry pointers beside it
 * for arrival order. Both add and put reach their list through entry, the one place that creates a
 * name, so map and vector grow together. Masking happens either on the way in, through addHeader,
 * or afterwards over the held values, through maskSecrets; add and put store what they are given.
 */
#include "correlation/attachments/HeaderMap.h"

#include <algorithm>
#include <cstring>

#include "util/AsciiCase.h"
#include "util/Ccsid.h"
#include "util/HashBytes.h"

namespace correlation {

namespace {

const char* const SECRET_HEADERS[] = {"authorization", "cookie", "set-cookie", "proxy-authorization"};

}  // namespace

bool HeaderMap::Name::operator==(const Name& other) const {
    return text.getHash() == other.text.getHash() && text.getCcsid() == other.text.getCcsid() &&
           text.isUnavailable() == other.text.isUnavailable() && text.text() == other.text.text();
}

// Equal names must hash alike: this uses only the stored hash, the bytes and the CCSID, all of
// which operator== compares too. A stored hash of 0 counts as not computed.
uint64_t HeaderMap::NameHash::operator()(const Name& name) const {
    if (name.text.getHash() != 0) return name.text.getHash();
    // The 64-bit hash_combine step over the CCSID.
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    uint64_t h = util::hashBytes(name.text.data(), name.text.length(), util::kHashBytesSeed);
    uint64_t k = static_cast<uint64_t>(name.text.getCcsid()) * m;
    k ^= k >> 47;
    k *= m;
    h = (h ^ k) * m + 0xe6546b64;
    return h;
}

bool HeaderMap::isSecret(const util::HashableString& name) {
    const std::string& text = name.text();
    for (const char* secret : SECRET_HEADERS) {
        const size_t length = std::strlen(secret);
        // The length test demands a whole-name match and keeps the comparison from reading past a
        // shorter name.
        if (text.size() == length && util::asciiEqualsIgnoreCase(text.data(), secret, length)) return true;
    }
    return false;
}

// The mask has the same four characters for any non-empty value, so it does not show the length.
// Masking a masked value changes nothing, so maskSecrets may run over values addHeader stored.
util::HashableString HeaderMap::masked(const util::HashableString& value) {
    if (value.isEmpty()) return value;
    return util::HashableString("****", value.getCcsid() != 0 ? value.getCcsid() : util::ccsid::CCSID_UTF8);
}

HeaderMap::Entry* HeaderMap::entry(const util::HashableString& name) {
    Name key{name};
    Entry* found = map_.find(key);
    if (found != nullptr) return found;
    // Room first, so the push after the insert cannot throw; geometric, so adding names stays linear.
    if (order_.size() == order_.capacity()) order_.reserve(std::max<size_t>(8, 2 * order_.capacity()));
    Entry* created = map_.insert(key);
    // order_ keeps this pointer across later inserts, so the map's entries must keep their
    // addresses when it grows.
    order_.push_back(created);
    return created;
}

void HeaderMap::add(const util::HashableString& name, const util::HashableString& value) {
    // The copy first: a failed copy adds no entry.
    std::list<util::HashableString> added{value};
    Entry* target = entry(name);
    target->values.splice(target->values.end(), added);
}

void HeaderMap::addHeader(const util::HashableString& name, const util::HashableString& value) {
    add(name, isSecret(name) ? masked(value) : value);
}

void HeaderMap::put(const util::HashableString& name, const util::HashableString& value) {
    std::list<util::HashableString> replaced{value};
    Entry* target = entry(name);
    // The old values end up in the local list and are destroyed on return.
    target->values.swap(replaced);
}

void HeaderMap::clear() {
    // Both containers must be emptied together, since the pointers in order_ lead into the map.
    map_.clear();
    order_.clear();
}

void HeaderMap::maskSecrets() {
    for (Entry* held : order_) {
        if (!isSecret(held->key.text)) continue;
        for (util::HashableString& value : held->values) value = masked(value);
    }
}

}  // namespace correlation
