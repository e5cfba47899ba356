/*
 * Keeps named flags in three independent tables, one for each value type, and forwards each public
 * call to the matching one. A table maps a name to an entry holding a shared variable, an optional
 * default and a priority. The table's lock covers the map and the entry's bookkeeping, while
 * readers use the shared variable through their handle without that lock. Because the tables are
 * separate, one name can exist as a boolean, an integer and a text flag at once.
 */
#include "util/FlagRegistry.h"

#include <algorithm>
#include <unordered_map>

#include "util/CompactSpinLock.h"
#include "util/LockGuard.h"

namespace util {

namespace {

// One kind of flag: a spin word over the map from name to entry. Integer and
// text flags always carry priority -1, so the one priority rule serves all
// kinds: a set or reset goes through unless the entry holds a higher priority.
template <class Value, class Variable>
class Table {
public:
    typedef std::shared_ptr<Variable> Handle;

    // The 1 is a minimum bucket count, not an entry.
    Table() : entries_(1) {}

    // The first default wins: a later call with another default changes neither it nor the value.
    // An entry whose variable has been handed out therefore has a default from then on.
    Handle get(const std::string& name, const Value& defaultValue) {
        LockGuard guard(word_);
        auto found = entries_.find(name);
        if (found != entries_.end()) {
            Entry& entry = found->second;
            if (!entry.hasDefault) {
                entry.defaultValue = defaultValue;
                entry.hasDefault = true;
            }
            return entry.variable;
        }
        Entry& entry = entries_.emplace(name, Entry(defaultValue, -1)).first->second;
        entry.defaultValue = defaultValue;
        entry.hasDefault = true;
        return entry.variable;
    }

    // Equal priority is enough to overwrite. With an entry at priority 2, a set at 1 returns false
    // and changes nothing, while a set at 2 goes through. False also comes back when the value was
    // already the same, even though priority and default may have been updated.
    bool set(const std::string& name, const Value& value, bool alsoAsDefault, int32_t priority) {
        LockGuard guard(word_);
        auto found = entries_.find(name);
        if (found == entries_.end()) {
            Entry& entry = entries_.emplace(name, Entry(value, priority)).first->second;
            if (alsoAsDefault) {
                entry.defaultValue = value;
                entry.hasDefault = true;
            }
            return true;
        }
        Entry& entry = found->second;
        if (priority < entry.priority) return false;
        // Exchanges inside the existing variable instead of replacing it, so that handles already
        // given out see the new value.
        const Value previous = entry.variable->exchange(value);
        entry.priority = priority;
        if (alsoAsDefault) {
            entry.defaultValue = value;
            entry.hasDefault = true;
        }
        return !(previous == value);
    }

    // A name that is unknown or held at a higher priority returns false and leaves newValue
    // untouched, as does a removal. Restoring a default keeps the entry's priority, so a later set
    // below it is still refused.
    bool reset(const std::string& name, bool& removed, Value& newValue, int32_t priority) {
        removed = false;
        LockGuard guard(word_);
        auto found = entries_.find(name);
        if (found == entries_.end() || priority < found->second.priority) return false;
        Entry& entry = found->second;
        if (entry.hasDefault) {
            // Reported even when the value already equals the default and the result is false.
            newValue = entry.defaultValue;
            return !(entry.variable->exchange(entry.defaultValue) == entry.defaultValue);
        }
        // Without a default the entry was made by set and get has never handed out its variable,
        // so no reader is left holding a detached flag.
        entries_.erase(found);
        removed = true;
        return true;
    }

    bool has(const std::string& name) const {
        LockGuard guard(word_);
        return entries_.find(name) != entries_.end();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        {
            LockGuard guard(word_);
            result.reserve(entries_.size());
            for (const auto& entry : entries_) result.push_back(entry.first);
        }
        // Sorted after the lock is released, to keep other threads from spinning meanwhile.
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    // The priority is that of the last successful set, or -1 for an entry created by get. The
    // value in defaultValue means nothing until hasDefault is true.
    struct Entry {
        Entry(const Value& initial, int32_t entryPriority)
            : variable(std::make_shared<Variable>(initial)),
              defaultValue(),
              hasDefault(false),
              priority(entryPriority) {}
        Handle variable;
        Value defaultValue;
        bool hasDefault;
        int32_t priority;
    };

    // Mutable so that the const queries can lock it.
    mutable CompactSpinLock word_;
    std::unordered_map<std::string, Entry> entries_ KESTROVA_GUARDED_BY(word_);
};

}  // namespace

// Text flags need a variable with a lock of its own, since a std::string cannot be exchanged
// atomically.
struct FlagRegistry::Storage {
    Table<bool, detail::AtomicSynchronizedVariable<bool>> bools;
    Table<int32_t, detail::AtomicSynchronizedVariable<int32_t>> ints;
    Table<std::string, detail::SpinLockSynchronizedVariable<std::string>> texts;
};

FlagRegistry::FlagRegistry() : storage_(new Storage) {}

// Defined here because the unique_ptr needs the complete Storage type to delete it.
FlagRegistry::~FlagRegistry() = default;

FlagRegistry::BoolHandle FlagRegistry::getBoolFlag(const std::string& name, bool defaultValue) {
    return storage_->bools.get(name, defaultValue);
}

FlagRegistry::IntHandle FlagRegistry::getIntFlag(const std::string& name, int32_t defaultValue) {
    return storage_->ints.get(name, defaultValue);
}

FlagRegistry::StringHandle FlagRegistry::getStringFlag(const std::string& name, const std::string& defaultValue) {
    return storage_->texts.get(name, defaultValue);
}

bool FlagRegistry::setBoolFlag(const std::string& name, bool value, bool alsoAsDefault, int32_t priority) {
    return storage_->bools.set(name, value, alsoAsDefault, priority);
}

bool FlagRegistry::setIntFlag(const std::string& name, int32_t value, bool alsoAsDefault) {
    return storage_->ints.set(name, value, alsoAsDefault, -1);
}

bool FlagRegistry::setStringFlag(const std::string& name, const std::string& value, bool alsoAsDefault) {
    return storage_->texts.set(name, value, alsoAsDefault, -1);
}

bool FlagRegistry::resetBoolFlag(const std::string& name, bool& removed, bool& newValue, int32_t priority) {
    return storage_->bools.reset(name, removed, newValue, priority);
}

bool FlagRegistry::resetIntFlag(const std::string& name, bool& removed, int32_t& newValue) {
    return storage_->ints.reset(name, removed, newValue, -1);
}

bool FlagRegistry::resetStringFlag(const std::string& name, bool& removed, std::string& newValue) {
    return storage_->texts.reset(name, removed, newValue, -1);
}

bool FlagRegistry::hasBoolFlag(const std::string& name) const { return storage_->bools.has(name); }

bool FlagRegistry::hasIntFlag(const std::string& name) const { return storage_->ints.has(name); }

std::vector<std::string> FlagRegistry::listBoolFlagNames() const { return storage_->bools.names(); }

std::vector<std::string> FlagRegistry::listIntFlagNames() const { return storage_->ints.names(); }

std::vector<std::string> FlagRegistry::listStringFlagNames() const { return storage_->texts.names(); }

}  // namespace util
