// A robin-hood map with a size limit that keeps its 64-bit keys in insertion
// (or, with touch, recency) order and evicts the front one, with shared values
// and optional insertion and last-use times; the string caches and the
// host-name resolver use it. Not synchronised: the owner serialises every call.
#pragma once

#include <apr_time.h>

#include <cstdint>
#include <list>
#include <memory>

#include "util/RobinHoodMap.h"

namespace util {
namespace RobinHood {

template <class Value>
class BoundedMap {
public:
    struct Node {
        std::uint64_t key;
        std::list<std::uint64_t>::iterator position;
        std::shared_ptr<Value> value;
        std::int64_t firstTime;
        std::int64_t lastTime;
    };

    BoundedMap(std::uint64_t limit, bool withTimes) : limit_(limit), withTimes_(withTimes) {}

    // True when the key was new; false when its entry was replaced (and moved
    // to the back of the order).
    bool put(std::uint64_t key, const std::shared_ptr<Value>& value) {
        const bool replaced = erase(key);
        if (map_.size() >= limit_ && !order_.empty()) erase(order_.front());
        order_.push_back(key);
        auto position = std::prev(order_.end());
        const std::int64_t now = withTimes_ ? static_cast<std::int64_t>(apr_time_now()) : 0;
        Node* node;
        try {
            node = map_.insert(key);
        } catch (...) {
            order_.erase(position);
            throw;
        }
        node->position = position;
        node->value = value;
        node->firstTime = now;
        node->lastTime = now;
        return !replaced;
    }

    const Node* find(std::uint64_t key) const { return map_.find(key); }
    std::uint64_t size() const { return map_.size(); }
    const std::list<std::uint64_t>& getOrder() const { return order_; }

    // Moves the key to the back of the order and, with times, sets its
    // last-use time to now; null when the key is absent.
    const Node* touch(std::uint64_t key) {
        Node* node = map_.find(key);
        if (node == nullptr) return nullptr;
        order_.splice(order_.end(), order_, node->position);
        if (withTimes_) node->lastTime = static_cast<std::int64_t>(apr_time_now());
        return node;
    }

    // True when the key was there.
    bool erase(std::uint64_t key) {
        const std::size_t bucket = map_.findBucket(key);
        if (bucket == Map<std::uint64_t, Node>::NOT_FOUND) return false;
        order_.erase(map_.atBucket(bucket)->position);
        map_.erase(bucket);
        return true;
    }

    void clear() {
        while (!order_.empty()) erase(order_.front());
    }

private:
    std::uint64_t limit_;
    bool withTimes_;
    std::list<std::uint64_t> order_;
    Map<std::uint64_t, Node> map_;
};

}  // namespace RobinHood
}  // namespace util
