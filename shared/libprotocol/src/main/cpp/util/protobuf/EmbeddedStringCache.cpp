/*
 * Numbers distinct strings in order of first appearance and later turns the table into a
 * protobuf-c message. A put looks the string up by content and stores a heap copy just for a new
 * one, so the index it returns is the copy's position in the entries vector. toMessage walks that
 * vector in order, which is what makes the i-th wire string match index i. It takes its memory
 * from the given allocator and keeps each unfinished piece in an owner until it is handed on.
 */
#include "util/protobuf/EmbeddedStringCache.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/communication/AutoPointer.h"
#include "agent/communication/Message.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/Preconditions.h"

namespace util {
namespace protobuf {

namespace {

// Hashes the text alone; strings that are unequal in some other respect share a hash and are told
// apart by ContentEqual.
struct ContentHash {
    std::size_t operator()(const EncodedString* value) const {
        return std::hash<std::string_view>()(std::string_view(value->data(), value->length()));
    }
};

// Compares the strings behind the pointers, so a caller's own object finds the stored copy.
struct ContentEqual {
    bool operator()(const EncodedString* left, const EncodedString* right) const { return *left == *right; }
};

constexpr std::size_t MAX_ENTRIES = 2147483647;  // APR_INT32_MAX

}  // namespace

class EmbeddedStringCache::Impl {
public:
    std::int32_t put(const EncodedString& encodedString) {
        auto found = stringMap.find(&encodedString);
        if (found != stringMap.end()) {
            return found->second;
        }
        // Keeps the highest index at 2147483646, which fits the signed 32-bit result.
        KESTROVA_ASSERT_TEXT(stringMap.size() < MAX_ENTRIES, "stringMap.size() < APR_INT32_MAX");
        entries.push_back(std::make_unique<EncodedString>(encodedString));
        const auto index = static_cast<std::int32_t>(entries.size() - 1);
        try {
            stringMap.emplace(entries.back().get(), index);
        } catch (...) {
            // Without this the copy would hold a position that no map entry refers to, and a retry
            // of the same string would get a second index.
            entries.pop_back();
            throw;
        }
        return index;
    }

    // Each copy has its own heap block, so the pointers used as map keys stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<EncodedString>> entries;
    std::unordered_map<const EncodedString*, std::int32_t, ContentHash, ContentEqual> stringMap;
};

EmbeddedStringCache::EmbeddedStringCache() : impl_(std::make_unique<Impl>()) {}

EmbeddedStringCache::~EmbeddedStringCache() = default;

std::int32_t EmbeddedStringCache::put(const EncodedString& encodedString) { return impl_->put(encodedString); }

std::size_t EmbeddedStringCache::size() const { return impl_->entries.size(); }

Protocols__Messages__Shared__EmbeddedStringCache* EmbeddedStringCache::toMessage(
    agent::communication::MessageAllocator& allocator) const {
    using namespace agent::communication;
    using CacheMessage = Message<Protocols__Messages__Shared__EmbeddedStringCache,
                                 protocols__messages__shared__embedded_string_cache__init>;
    using StringMessage = Message<Protocols__Dispatching__String, protocols__dispatching__string__init>;

    CacheMessage cache = CacheMessage::create(allocator);
    AutoPointer cacheOwner(allocator, cache.get(), AutoPointer::Kind::MESSAGE);
    for (const auto& entry : impl_->entries) {
        StringMessage string = StringMessage::create(allocator);
        AutoPointer stringOwner(allocator, string.get(), AutoPointer::Kind::MESSAGE);
        // The wire value is the text up to its first NUL byte.
        const std::size_t length = strnlen(entry->data(), entry->length());
        // Text such as "AB", NUL, "C" has length 2 here. With length 0 nothing is allocated, yet
        // has_value still marks the value as present.
        if (length > 0) {
            void* bytes = allocator.alloc(length);
            if (bytes == nullptr) {
                throw OutOfMessageBuffersException();
            }
            std::memcpy(bytes, entry->data(), length);
            // Attached right after the copy, before anything can throw, so the string's owner
            // covers the bytes too.
            string->value.data = static_cast<std::uint8_t*>(bytes);
        }
        string->value.len = length;
        string->has_value = 1;
        string->ccsid = entry->ccsid();
        string->has_ccsid = 1;
        cache.append(allocator, &Protocols__Messages__Shared__EmbeddedStringCache::n_string,
                     &Protocols__Messages__Shared__EmbeddedStringCache::string,
                     static_cast<Protocols__Dispatching__String*>(stringOwner.release()));
    }
    cacheOwner.release();
    return cache.get();
}

}  // namespace protobuf
}  // namespace util
