#include "util/SecretValues.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "util/Base64.h"
#include "util/CredentialShape.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace util {
namespace secrets {

const char* const HIDDEN_TEXT = "<hidden>";

namespace {

// A form of a value to look for. A percent-tolerant one also matches where
// any of its bytes stands as "%XX" (either case of hex digits) and any of its
// blanks as "\\ " (a command line's escaped blank: "pass\\ phrase").
struct Pattern {
    std::string bytes;
    bool percentTolerant;
};

// An immutable set of patterns: the patterns longest first, for each first
// byte the patterns a match may begin with there, and the bytes that may
// follow it in a match (most positions of a line end at these two tests).
struct Table {
    std::vector<Pattern> patterns;
    std::vector<std::uint16_t> byFirstByte[256];
    std::bitset<256> secondBytes[256];
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The base64 characters that depend on value alone when it stands offset
// bytes into the encoded data (its neighbours change the others), in the
// standard and the URL alphabet; none shorter than six characters.
void addBase64Cores(const std::string& value, std::vector<Pattern>& patterns) {
    static const std::size_t SKIPPED[] = {0, 2, 3};
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string data = std::string(offset, '\0') + value;
        const std::string encoded = Base64::encode(data);
        const std::size_t fullGroups = data.size() / 3;
        if (fullGroups * 4 < SKIPPED[offset] + 6) continue;
        std::string core = encoded.substr(SKIPPED[offset], fullGroups * 4 - SKIPPED[offset]);
        patterns.push_back(Pattern{core, false});
        std::string urlForm = core;
        std::replace(urlForm.begin(), urlForm.end(), '+', '-');
        std::replace(urlForm.begin(), urlForm.end(), '/', '_');
        if (urlForm != core) patterns.push_back(Pattern{urlForm, false});
    }
}

std::unique_ptr<Table> buildTable(const std::vector<std::string>& values) {
    std::unique_ptr<Table> table(new Table());
    for (const std::string& value : values) {
        table->patterns.push_back(Pattern{value, true});
        addBase64Cores(value, table->patterns);
    }
    std::stable_sort(table->patterns.begin(), table->patterns.end(),
                     [](const Pattern& a, const Pattern& b) { return a.bytes.size() > b.bytes.size(); });
    for (std::size_t i = 0; i < table->patterns.size(); ++i) {
        const Pattern& pattern = table->patterns[i];
        const auto index = static_cast<std::uint16_t>(i);
        const auto first = static_cast<unsigned char>(pattern.bytes[0]);
        const auto second = static_cast<unsigned char>(pattern.bytes[1]);
        table->byFirstByte[first].push_back(index);
        table->secondBytes[first].set(second);
        if (pattern.percentTolerant) {
            // The second byte may come escaped; an escaped first byte goes on with a hex digit.
            table->secondBytes[first].set('%');
            if (second == ' ') table->secondBytes[first].set('\\');
            if (first == ' ') {
                table->byFirstByte['\\'].push_back(index);
                table->secondBytes['\\'].set(' ');
            }
            if (first != '%') table->byFirstByte['%'].push_back(index);
            for (const char digit : std::string("0123456789abcdefABCDEF")) {
                table->secondBytes['%'].set(static_cast<unsigned char>(digit));
            }
        }
    }
    return table;
}

// The byte that the escape "%XX" at position stands for, or -1.
int escapedByte(const char* text, std::size_t length, std::size_t position) {
    if (position + 2 >= length || text[position] != '%') return -1;
    const int high = hexValue(text[position + 1]);
    const int low = hexValue(text[position + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Where a match of pattern's bytes from index on, beginning at position,
// ends, or 0 for none. A '%' that may be the byte itself or begin its escape
// ("%25") tries both.
std::size_t matchEnd(const char* text, std::size_t length, std::size_t position, const Pattern& pattern,
                     std::size_t index = 0) {
    for (; index < pattern.bytes.size(); ++index) {
        const char wanted = pattern.bytes[index];
        const bool escaped =
            pattern.percentTolerant && escapedByte(text, length, position) == static_cast<unsigned char>(wanted);
        const bool literal = position < length && text[position] == wanted;
        if (pattern.percentTolerant && wanted == ' ' && !literal && position + 1 < length && text[position] == '\\' &&
            text[position + 1] == ' ') {
            position += 2;
            continue;
        }
        if (escaped && literal) {
            if (const std::size_t end = matchEnd(text, length, position + 3, pattern, index + 1)) return end;
            ++position;
        } else if (escaped) {
            position += 3;
        } else if (literal) {
            ++position;
        } else {
            return 0;
        }
    }
    return position;
}

// The tables ever published: a reader may still scan an earlier one, so none
// is destroyed. Values are few and registered rarely.
class Registry {
public:
    const Table* current() const { return current_.load(std::memory_order_acquire); }

    void add(const std::vector<std::string>& given) {
        util::LockGuard guard(mutex_);
        std::vector<std::string>& values = values_;
        bool added = false;
        for (const std::string& value : given) {
            for (const std::string& form : {value, percentDecoded(value)}) {
                if (!isCredentialShaped(form) || std::find(values.begin(), values.end(), form) != values.end()) {
                    continue;
                }
                // The table's first-byte lists hold 16-bit indexes: a bound far above any real use.
                if (values.size() >= 4096) break;
                values.push_back(form);
                added = true;
            }
        }
        if (!added) return;
        tables_.push_back(buildTable(values));
        current_.store(tables_.back().get(), std::memory_order_release);
    }

    std::size_t tables() {
        util::LockGuard guard(mutex_);
        return tables_.size();
    }

    // Forgets every value and frees every table, with no reader left (the
    // callers' requirement).
    void release() {
        util::LockGuard guard(mutex_);
        current_.store(nullptr, std::memory_order_release);
        std::vector<std::string>().swap(values_);
        std::vector<std::unique_ptr<Table>>().swap(tables_);
    }

private:
    util::StdMutex mutex_;
    std::vector<std::string> values_ KESTROVA_GUARDED_BY(mutex_);
    std::vector<std::unique_ptr<Table>> tables_ KESTROVA_GUARDED_BY(mutex_);
    std::atomic<const Table*> current_{nullptr};
};

// Never destroyed, as threads may log while the process exits; in static
// storage, so that a library that is unloaded leaves no registry on the heap
// (its tables go with freeWithLibrary).
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const instance = new (storage) Registry();
    return *instance;
}

// Its destructor runs when the library that made it is unloaded, or at exit.
struct LibraryRelease {
    LibraryRelease() = default;
    LibraryRelease(const LibraryRelease&) = delete;
    LibraryRelease& operator=(const LibraryRelease&) = delete;
    ~LibraryRelease() { registry().release(); }
};

}  // namespace

void add(const std::string& value) { registry().add(std::vector<std::string>{value}); }

void add(const std::vector<std::string>& values) { registry().add(values); }

bool any() { return registry().current() != nullptr; }

bool redactInto(const char* text, std::size_t length, std::string& out) {
    const Table* table = registry().current();
    if (table == nullptr || text == nullptr) return false;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < length;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (i + 1 >= length || !table->secondBytes[byte][static_cast<unsigned char>(text[i + 1])]) {
            ++i;
            continue;
        }
        std::size_t end = 0;
        for (const std::uint16_t index : table->byFirstByte[byte]) {
            end = matchEnd(text, length, i, table->patterns[index]);
            if (end != 0) break;
        }
        if (end == 0) {
            ++i;
            continue;
        }
        if (!changed) out.clear();
        changed = true;
        out.append(text + copied, i - copied);
        out += HIDDEN_TEXT;
        copied = i = end;
    }
    if (changed) out.append(text + copied, length - copied);
    return changed;
}

bool redact(std::string& text) {
    std::string out;
    if (!redactInto(text.data(), text.size(), out)) return false;
    text.swap(out);
    return true;
}

void freeWithLibrary() { static LibraryRelease release; }

void clearForTest() { registry().release(); }

std::size_t publishedTablesForTest() { return registry().tables(); }

}  // namespace secrets
}  // namespace util
