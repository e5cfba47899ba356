/*
 * Keeps each distinct text once in a vector whose index is the id, and a map from text to id that
 * put searches before adding. The map's keys point into the stored texts, so a text must not
 * change or go away while its key exists.
 */
#include "util/StringStore.h"

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

#include <string_view>
#include <vector>

#include "util/Preconditions.h"

namespace util {

// A plain record: the assertion texts name its fields.
struct StringStore16::StringStore16Impl {
    apr_uint16_t put(const std::string& text) {
        if (!stringMap.empty()) {
            const auto found = stringMap.find(std::string_view(text));
            if (found != stringMap.end()) return found->second;
        }
        // Comes after the search, so a full store still answers for texts it holds; the last id
        // given is 65534.
        KESTROVA_ASSERT_TEXT(stringMap.size() < APR_UINT16_MAX, "stringMap.size() < APR_UINT16_MAX");
        const auto id = static_cast<apr_uint16_t>(strings.size());
        // Each text has its own allocation, so when the vector grows only pointers move and the
        // map's views stay valid.
        strings.push_back(std::make_unique<std::string>(text));
        try {
            stringMap.emplace(std::string_view(*strings.back()), id);
        } catch (...) {
            // Takes the text back so that vector and map keep the same size and the next put
            // reuses this id.
            strings.pop_back();
            throw;
        }
        return id;
    }

    const std::string& get(apr_uint16_t id) const {
        KESTROVA_ASSERT_TEXT(id < strings.size(), "id < strings.size()");
        return *strings[id];
    }

    struct TextHash {
        size_t operator()(std::string_view text) const { return boost::hash_range(text.begin(), text.end()); }
    };

    // The map's keys view the texts held in strings: no second copy.
    std::vector<std::unique_ptr<std::string>> strings;
    boost::unordered_map<std::string_view, apr_uint16_t, TextHash> stringMap;
};

StringStore16::StringStore16() : impl_(new StringStore16Impl()) {}

// Defined here because unique_ptr needs the complete StringStore16Impl to delete it.
StringStore16::~StringStore16() = default;

apr_uint16_t StringStore16::put(const std::string& text) { return impl_->put(text); }

const std::string& StringStore16::get(apr_uint16_t id) const { return impl_->get(id); }

}  // namespace util
