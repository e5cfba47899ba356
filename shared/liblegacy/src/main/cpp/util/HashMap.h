// A map from util::String keys to values over an APR hash table, with an
// optional re-entrant lock. The map owns its pool (a child of the pool given),
// its entries and its lock. A map created thread-safe may be used from any
// thread; otherwise by one thread at a time.
#pragma once

#include <apr_hash.h>
#include <apr_pools.h>
#include <apr_thread_mutex.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/String.h"

namespace util {

template <class Key, class Value, apr_hashfunc_t Hash>
class HashMap {
public:
    HashMap(apr_pool_t* parent, bool threadSafe)
        : pool_(AprPool::createThreadSafe(parent, 0)), table_(apr_hash_make_custom(pool_.get(), Hash)) {
        if (threadSafe) lock_.reset(new Mutex(pool_.get(), APR_THREAD_MUTEX_NESTED));
    }

    virtual ~HashMap() {
        {
            std::unique_lock<Mutex> guard = hold();
            for (apr_hash_index_t* index = apr_hash_first(nullptr, table_); index != nullptr;) {
                Entry* entry = static_cast<Entry*>(apr_hash_this_val(index));
                index = apr_hash_next(index);
                apr_hash_set(table_, entry->key.c_str(), APR_HASH_KEY_STRING, nullptr);
                delete entry;
            }
        }
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    // Replaces the value of a present key (sharing the text); otherwise enters
    // copies of both. Always true.
    bool put(const Key& key, const Value& value) {
        std::unique_lock<Mutex> guard = hold();
        Entry* entry = find(key);
        if (entry != nullptr) {
            entry->value = value;
        } else {
            entry = new Entry{key, value};
            apr_hash_set(table_, entry->key.c_str(), APR_HASH_KEY_STRING, entry);
        }
        return true;
    }

    // The stored value, or null. The pointer stays valid until the entry's
    // value is replaced or the map destroyed.
    const Value* get(const Key& key) {
        std::unique_lock<Mutex> guard = hold();
        Entry* entry = find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }

    // The stored text of the value, or exactly the given default. The text
    // stays valid until the entry's value is replaced or the map destroyed.
    const char* getString(const Key& key, const char* defaultValue) {
        std::unique_lock<Mutex> guard = hold();
        Entry* entry = find(key);
        return entry != nullptr ? entry->value.c_str() : defaultValue;
    }

    // "true" or "false" in any case; anything else gives the default.
    bool getBool(const Key& key, bool defaultValue) {
        std::unique_lock<Mutex> guard = hold();
        Entry* entry = find(key);
        if (entry == nullptr) return defaultValue;
        String lower(entry->value);
        lower.toLowerCase();
        if (lower.equals("true")) return true;
        if (lower.equals("false")) return false;
        return defaultValue;
    }

    // A whole decimal, hexadecimal (0x) or octal (0) number within 32 bits;
    // anything else gives the default.
    int getInt(const Key& key, int defaultValue) {
        std::unique_lock<Mutex> guard = hold();
        Entry* entry = find(key);
        if (entry == nullptr) return defaultValue;
        const char* text = entry->value.c_str();
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(text, &end, 0);
        if (errno == ERANGE || *end != '\0' || number < INT_MIN || number > INT_MAX) return defaultValue;
        return static_cast<int>(number);
    }

    // Calls visit(key, value) for every entry, in the table's order, under
    // the map's lock; visit must not change the map.
    template <class Visitor>
    void forEach(Visitor visit) {
        std::unique_lock<Mutex> guard = hold();
        for (apr_hash_index_t* index = apr_hash_first(nullptr, table_); index != nullptr;
             index = apr_hash_next(index)) {
            const Entry* entry = static_cast<const Entry*>(apr_hash_this_val(index));
            visit(entry->key, entry->value);
        }
    }

    unsigned int size() {
        std::unique_lock<Mutex> guard = hold();
        return apr_hash_count(table_);
    }

private:
    struct Entry {
        Key key;
        Value value;
    };

    // Holds the map's lock, when it has one, until the guard goes.
    std::unique_lock<Mutex> hold() { return lock_ ? std::unique_lock<Mutex>(*lock_) : std::unique_lock<Mutex>(); }

    Entry* find(const Key& key) { return static_cast<Entry*>(apr_hash_get(table_, key.c_str(), APR_HASH_KEY_STRING)); }

    // Declared first: the table and the lock live in the pool.
    AprPool pool_;
    apr_hash_t* table_;
    std::unique_ptr<Mutex> lock_;
};

}  // namespace util
