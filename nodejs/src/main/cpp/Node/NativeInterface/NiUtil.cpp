#include "Node/NativeInterface/NiUtil.h"

#include <node.h>
#include <node_buffer.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "util/BaseException.h"
#include "util/ThrowWithLocation.h"

namespace Node {
namespace NativeInterface {
namespace NiUtil {

namespace {

// True when every byte is below 0x80, eight bytes a step.
bool isAsciiText(const char* bytes, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof(word));
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) return false;
    }
    return true;
}

// What the isolate's calls keep between them; released by node's cleanup of
// the isolate's environment, while the isolate still lives (a worker's
// thread outlives its isolate, so its objects cannot wait for the thread's
// end).
struct IsolateHandles {
    explicit IsolateHandles(v8::Isolate* owner) : isolate(owner) {}

    v8::Isolate* isolate;
    // Weak: they keep no context alive.
    v8::Global<v8::Context> prototypeContext;
    v8::Global<v8::Value> objectPrototype;
    // The slab carvedBuffer carves, its bytes and how many of them are taken.
    v8::Global<v8::ArrayBuffer> slab;
    char* slabBytes = nullptr;
    std::size_t slabTaken = 0;
};

// The handles of the isolate running on this thread.
thread_local IsolateHandles* threadHandles = nullptr;

void releaseHandles(void* handles) {
    IsolateHandles* released = static_cast<IsolateHandles*>(handles);
    if (threadHandles == released) threadHandles = nullptr;
    delete released;
}

// Null where no node environment is current (a context node did not make):
// nothing is kept then.
IsolateHandles* handlesOf(v8::Isolate* current) {
    if (threadHandles == nullptr || threadHandles->isolate != current) {
        v8::Local<v8::Context> here = current->GetCurrentContext();
        if (here.IsEmpty() || node::GetCurrentEnvironment(here) == nullptr) return nullptr;
        // One isolate runs on a thread at a time; another's handles stay its cleanup's to release.
        threadHandles = new IsolateHandles(current);
        node::AddEnvironmentCleanupHook(current, releaseHandles, threadHandles);
    }
    return threadHandles;
}

// Object.prototype of the context, read once while the context stays the same.
v8::Local<v8::Value> objectPrototype(v8::Isolate* current, v8::Local<v8::Context> here) {
    IsolateHandles* kept = handlesOf(current);
    if (kept == nullptr) return v8::Object::New(current)->GetPrototype();
    IsolateHandles& handles = *kept;
    if (handles.prototypeContext.IsEmpty() || handles.objectPrototype.IsEmpty() || handles.prototypeContext != here) {
        handles.prototypeContext.Reset(current, here);
        handles.prototypeContext.SetWeak();
        handles.objectPrototype.Reset(current, v8::Object::New(current)->GetPrototype());
        handles.objectPrototype.SetWeak();
    }
    return handles.objectPrototype.Get(current);
}

// A message V8 cannot make leaves an empty one.
v8::Local<v8::String> messageString(const char* message) {
    v8::Local<v8::String> text = newString(message != nullptr ? message : "");
    return text.IsEmpty() ? v8::String::Empty(isolate()) : text;
}

void addText(StringMapI& target, std::string key, std::string text) {
    const auto found = target.lower_bound(key);
    if (found != target.end() && !target.key_comp()(key, found->first)) {
        found->second.push_back(std::move(text));
    } else {
        // Not a braced list: its elements would be copied, not moved.
        StringMapI::mapped_type values;
        values.push_back(std::move(text));
        target.emplace_hint(found, std::move(key), std::move(values));
    }
}

bool isStringLike(v8::Local<v8::Value> value) { return value->IsString() || value->IsStringObject(); }

std::string textOf(v8::Local<v8::Value> value) {
    if (!value->IsString()) return Utf8Value(value).str();
    std::string text;
    toStdString(value.As<v8::String>(), text);
    return text;
}

// The string properties of one or two header-like objects in one text, made
// by a small JavaScript function (for-in, as GetPropertyNames enumerates):
// each name and value as "<length in UTF-16 units>:<text>", and a second
// object's after a lone ':'. Reading the objects property by property through
// the API costs several times more, and each call into JavaScript about a
// kilobyte of instructions more. The function answers undefined for what only
// the generic reading decides (array values, index names), and the caller
// then takes that way.
const char flattenSource[] =
    "(function () {\n"
    "  function add(o) {\n"
    "    let t = '';\n"
    "    for (const k in o) {\n"
    "      const c = k.charCodeAt(0);\n"
    "      if (c >= 48 && c <= 57 && String(k >>> 0) === k && k !== '4294967295') return undefined;\n"
    "      const v = o[k];\n"
    "      if (typeof v === 'string') t += k.length + ':' + k + v.length + ':' + v;\n"
    "      else if (Array.isArray(v)) return undefined;\n"
    "    }\n"
    "    return t;\n"
    "  }\n"
    "  return function (o, q) {\n"
    "    const t = add(o);\n"
    "    if (q === undefined || t === undefined) return t;\n"
    "    const u = add(q);\n"
    "    return u === undefined ? undefined : t + ':' + u;\n"
    "  };\n"
    "})()";

// The function of the thread's isolate, made on first use in the context then
// current (it serves objects of any context of the isolate); empty when it
// cannot be made.
v8::Local<v8::Function> flattenFunction(v8::Isolate* current, v8::Local<v8::Context> here) {
    struct Holder {
        v8::Isolate* isolate = nullptr;
        bool failed = false;
        v8::Eternal<v8::Function> function;
    };
    // One isolate per thread: a thread's function belongs to its isolate.
    static thread_local Holder holder;
    if (holder.isolate != current) {
        holder.isolate = current;
        holder.failed = true;
        v8::TryCatch tryCatch(current);
        v8::Local<v8::String> source = newString(flattenSource);
        v8::Local<v8::Script> script;
        v8::Local<v8::Value> made;
        if (!source.IsEmpty() && v8::Script::Compile(here, source).ToLocal(&script) &&
            script->Run(here).ToLocal(&made) && made->IsFunction()) {
            holder.function.Set(current, made.As<v8::Function>());
            holder.failed = false;
        }
    }
    return holder.failed ? v8::Local<v8::Function>() : holder.function.Get(current);
}

// Appends the UTF-8 form of UTF-16 units, lone surrogates as U+FFFD (as
// toStdString writes them).
void appendUtf8(std::string& out, const std::uint16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
}

// The same for Latin-1 bytes (a one-byte string's characters).
void appendUtf8(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    if (isAsciiText(reinterpret_cast<const char*>(bytes), count)) {
        out.append(reinterpret_cast<const char*>(bytes), count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

// addText for keys that mostly come in order: a key past the map's last one
// is added at the end without a search or moving entries.
void appendText(StringMapI& target, std::string key, std::string text) {
    if (!target.empty()) {
        auto& last = *(target.end() - 1);
        const int order = MapComparator::compare(last.first.c_str(), key.c_str());
        if (order == 0) {
            last.second.push_back(std::move(text));
            return;
        }
        if (order > 0) {
            addText(target, std::move(key), std::move(text));
            return;
        }
    }
    StringMapI::mapped_type values;
    values.push_back(std::move(text));
    target.emplace_hint(target.end(), std::move(key), std::move(values));
}

// Sorts stably by before: an insertion sort for the few dozen names of a
// usual header object (often near their order already, and no buffer to
// allocate), n log n for more (node takes up to 2,000 headers).
template <typename Item, typename Before>
void sortStably(Item* items, std::size_t count, Before before) {
    constexpr std::size_t FEW = 64;
    if (count > FEW) {
        std::stable_sort(items, items + count, before);
        return;
    }
    for (std::size_t i = 1; i < count; ++i) {
        const Item moving = items[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = moving;
    }
}

// A name or a text of the function's text: its first unit and its length.
struct FlatSlice {
    std::size_t at;
    std::size_t count;
};
struct FlatPair {
    FlatSlice key;
    FlatSlice text;
    // The name's first eight units in the map's order, packed so that
    // comparing the numbers compares them; zero for two-byte text.
    std::uint64_t prefix;
};

// The map's order over the units of two names: ASCII letters folded, and a
// name ends at its first NUL, as MapComparator has it.
template <typename Unit>
Unit foldedUnit(const Unit* units, const FlatSlice& slice, std::size_t i) {
    const Unit c = i < slice.count ? units[slice.at + i] : Unit(0);
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c + 32) : c;
}

template <typename Unit>
std::uint64_t keyPrefix(const Unit* units, const FlatSlice& key) {
    if (sizeof(Unit) != 1) return 0;
    std::uint64_t prefix = 0;
    const std::size_t count = std::min<std::size_t>(key.count, 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = static_cast<std::uint8_t>(units[key.at + i]);
        if (c == 0) break;
        prefix |= static_cast<std::uint64_t>(c >= 'A' && c <= 'Z' ? c + 32 : c) << (56 - 8 * i);
    }
    return prefix;
}

template <typename Unit>
bool keyBefore(const Unit* units, const FlatPair& left, const FlatPair& right) {
    if (left.prefix != right.prefix) return left.prefix < right.prefix;
    std::size_t i = 0;
    if (sizeof(Unit) == 1) {
        // Equal names of eight units or fewer; or the rest decides.
        if ((left.prefix & 0xFF) == 0) return false;
        i = 8;
    }
    for (;; ++i) {
        const Unit x = foldedUnit(units, left.key, i);
        const Unit y = foldedUnit(units, right.key, i);
        if (x != y) return x < y;
        if (x == 0) return false;
    }
}

// Adds pairs to target sorted by name first (stable, so a name's values keep
// their order), then in that order: a sorted insert per pair moved the
// entries behind it every time. Where the units' order is not the map's (a
// NUL in a name, texts beyond the Basic Multilingual Plane) appendText
// still places the pair right.
template <typename Unit>
void addFlatPairs(StringMapI& target, const Unit* units, FlatPair* pairs, std::size_t pairCount) {
    sortStably(pairs, pairCount,
               [units](const FlatPair& left, const FlatPair& right) { return keyBefore(units, left, right); });
    for (std::size_t i = 0; i < pairCount; ++i) {
        std::string name = HeaderTexts::room(pairs[i].key.count);
        appendUtf8(name, units + pairs[i].key.at, pairs[i].key.count);
        // The text is written where the map keeps it; a name out of order
        // (see above) takes the sorted insert.
        const int order = target.empty() ? -1 : MapComparator::compare((target.end() - 1)->first.c_str(), name.c_str());
        if (order > 0) {
            std::string text = HeaderTexts::room(pairs[i].text.count);
            appendUtf8(text, units + pairs[i].text.at, pairs[i].text.count);
            addText(target, std::move(name), std::move(text));
            continue;
        }
        StringMapI::mapped_type& values = order == 0 ? (target.end() - 1)->second : target.append(std::move(name));
        appendUtf8(values.addEmpty(pairs[i].text.count), units + pairs[i].text.at, pairs[i].text.count);
    }
}

// Splits the function's text (see flattenSource) into the targets, the
// first object's pairs into targets[0], the second's into targets[1]; false
// when it is not of that form (nothing is added then).
template <typename Unit>
bool addFlatText(StringMapI* const* targets, std::size_t targetCount, const Unit* units, std::size_t length) {
    constexpr std::size_t STACK_PAIRS = 64;
    FlatPair stackPairs[STACK_PAIRS];
    std::vector<FlatPair> heapPairs;
    FlatPair* pairs = stackPairs;
    std::size_t pairCount = 0;
    // Where the second object's pairs start; pairCount while there is none.
    std::size_t secondStart = SIZE_MAX;
    std::size_t at = 0;
    FlatSlice key{0, 0};
    bool wantKey = true;
    while (at < length) {
        if (wantKey && units[at] == ':' && targetCount == 2 && secondStart == SIZE_MAX) {
            secondStart = pairCount;
            ++at;
            continue;
        }
        std::size_t count = 0;
        std::size_t digits = 0;
        while (at < length && units[at] >= '0' && units[at] <= '9' && digits < 10) {
            count = count * 10 + (units[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= length || units[at] != ':' || count > length - at - 1) return false;
        ++at;
        const FlatSlice slice{at, count};
        at += count;
        if (wantKey) {
            key = slice;
        } else {
            if (pairCount == STACK_PAIRS) {
                heapPairs.assign(stackPairs, stackPairs + STACK_PAIRS);
                pairs = nullptr;
            }
            const FlatPair pair{key, slice, keyPrefix(units, key)};
            if (pairs == nullptr) {
                heapPairs.push_back(pair);
            } else {
                pairs[pairCount] = pair;
            }
            ++pairCount;
        }
        wantKey = !wantKey;
    }
    if (!wantKey || (targetCount == 2 && secondStart == SIZE_MAX)) return false;
    if (pairs == nullptr) pairs = heapPairs.data();
    const std::size_t firstPairs = targetCount == 2 ? secondStart : pairCount;
    addFlatPairs(*targets[0], units, pairs, firstPairs);
    if (targetCount == 2) addFlatPairs(*targets[1], units, pairs + firstPairs, pairCount - firstPairs);
    return true;
}

// One name and text of a header object, in the order they were read.
struct HeaderPair {
    std::string name;
    std::string text;
};

// The pairs of one header object: the usual count on the stack, the rest on
// the heap.
struct HeaderPairs {
    static constexpr std::size_t STACK_PAIRS = 32;
    HeaderPair stack[STACK_PAIRS];
    std::vector<HeaderPair> heap;
    std::size_t count = 0;

    HeaderPair& add() {
        if (count < STACK_PAIRS) return stack[count++];
        ++count;
        heap.emplace_back();
        return heap.back();
    }
    HeaderPair& operator[](std::size_t at) { return at < STACK_PAIRS ? stack[at] : heap[at - STACK_PAIRS]; }
};

// Adds the pairs to target sorted by name first (stable, so that a name's
// texts keep their order), then appended: a sorted insert per pair moved the
// entries behind it every time.
void addSortedPairs(StringMapI& target, HeaderPairs& pairs) {
    constexpr std::size_t STACK_ORDER = HeaderPairs::STACK_PAIRS;
    std::uint32_t stackOrder[STACK_ORDER];
    std::vector<std::uint32_t> heapOrder;
    std::uint32_t* order = stackOrder;
    if (pairs.count > STACK_ORDER) {
        heapOrder.resize(pairs.count);
        order = heapOrder.data();
    }
    for (std::size_t i = 0; i < pairs.count; ++i) order[i] = static_cast<std::uint32_t>(i);
    sortStably(order, pairs.count, [&pairs](std::uint32_t left, std::uint32_t right) {
        return MapComparator::compare(pairs[left].name.c_str(), pairs[right].name.c_str()) < 0;
    });
    for (std::size_t i = 0; i < pairs.count; ++i) {
        HeaderPair& pair = pairs[order[i]];
        appendText(target, std::move(pair.name), std::move(pair.text));
    }
}

// Reads the object's enumerable string-keyed properties, inherited ones too
// (for-in's names), into pairs; false at an index name, a throwing getter or
// an array element that is no text. Values that are no text nor an array are
// skipped.
bool readHeaderPairs(HeaderPairs& pairs, v8::Local<v8::Context> here, v8::Local<v8::Object> object) {
    v8::Local<v8::Array> names;
    if (!object->GetPropertyNames(here).ToLocal(&names)) return false;
    const std::uint32_t count = names->Length();
    for (std::uint32_t i = 0; i < count; ++i) {
        v8::Local<v8::Value> name;
        // Index names come as numbers: such an object is no header object.
        if (!names->Get(here, i).ToLocal(&name) || !name->IsString()) return false;
        v8::Local<v8::Value> property;
        if (!object->Get(here, name).ToLocal(&property)) return false;
        if (property->IsString()) {
            HeaderPair& pair = pairs.add();
            toStdString(name.As<v8::String>(), pair.name);
            toStdString(property.As<v8::String>(), pair.text);
        } else if (property->IsArray()) {
            v8::Local<v8::Array> array = property.As<v8::Array>();
            for (std::uint32_t j = 0; j < array->Length(); ++j) {
                v8::Local<v8::Value> element;
                if (!array->Get(here, j).ToLocal(&element) || !isStringLike(element)) return false;
                HeaderPair& pair = pairs.add();
                toStdString(name.As<v8::String>(), pair.name);
                pair.text = textOf(element);
            }
        }
    }
    return true;
}

// The fast way of unmarshallStringMap for one or two objects: false when
// the generic reading must decide (nothing is added then).
bool addFlattened(StringMapI* const* targets, const v8::Local<v8::Value>* objects, std::size_t count,
                  v8::Isolate* current, v8::Local<v8::Context> here) {
    for (std::size_t i = 0; i < count; ++i) {
        if (objects[i]->IsProxy()) return false;
    }
    v8::Local<v8::Function> flatten = flattenFunction(current, here);
    if (flatten.IsEmpty()) return false;
    v8::Local<v8::Value> result;
    {
        v8::TryCatch tryCatch(current);
        // A throwing getter or a stack at its limit: the generic reading decides.
        if (!flatten
                 ->Call(here, v8::Undefined(current), static_cast<int>(count),
                        const_cast<v8::Local<v8::Value>*>(objects))
                 .ToLocal(&result)) {
            return false;
        }
    }
    if (!result->IsString()) return false;
    v8::Local<v8::String> text = result.As<v8::String>();
    const int length = text->Length();
    if (text->IsOneByte()) {
        std::unique_ptr<std::uint8_t[]> heap;
        std::uint8_t stack[2048];
        std::uint8_t* bytes = stack;
        if (static_cast<std::size_t>(length) > sizeof(stack)) {
            heap.reset(new std::uint8_t[static_cast<std::size_t>(length)]);
            bytes = heap.get();
        }
        text->WriteOneByte(current, bytes, 0, length, v8::String::NO_NULL_TERMINATION);
        return addFlatText(targets, count, bytes, static_cast<std::size_t>(length));
    }
    std::vector<std::uint16_t> units(static_cast<std::size_t>(length));
    text->Write(current, units.data(), 0, length, v8::String::NO_NULL_TERMINATION);
    return addFlatText(targets, count, units.data(), units.size());
}

}  // namespace

v8::Local<v8::String> newString(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(v8::String::kMaxLength)) return v8::Local<v8::String>();
    // ASCII is its own Latin-1: no UTF-8 decoding.
    v8::MaybeLocal<v8::String> result =
        isAsciiText(text, length)
            ? v8::String::NewFromOneByte(isolate(), reinterpret_cast<const std::uint8_t*>(text),
                                         v8::NewStringType::kNormal, static_cast<int>(length))
            : v8::String::NewFromUtf8(isolate(), text, v8::NewStringType::kNormal, static_cast<int>(length));
    v8::Local<v8::String> string;
    return result.ToLocal(&string) ? string : v8::Local<v8::String>();
}

v8::Local<v8::String> marshall(const char* text) {
    v8::Local<v8::String> result = newString(text != nullptr ? text : "");
    if (result.IsEmpty()) KESTROVA_THROW(util::BaseException, "error marshaling string");
    return result;
}

void throwTypeError(const char* message) {
    v8::HandleScope scope(isolate());
    isolate()->ThrowException(v8::Exception::TypeError(messageString(message)));
}

void throwSyntaxError(const char* message) {
    v8::HandleScope scope(isolate());
    isolate()->ThrowException(v8::Exception::SyntaxError(messageString(message)));
}

void throwError(const char* message) {
    v8::HandleScope scope(isolate());
    isolate()->ThrowException(v8::Exception::Error(messageString(message)));
}

v8::Local<v8::External> newExternal(void* pointer) { return v8::External::New(isolate(), pointer); }

v8::Local<v8::Object> newObject(const v8::Local<v8::Name>* names, const v8::Local<v8::Value>* values,
                                std::size_t count) {
    v8::Isolate* current = isolate();
    v8::EscapableHandleScope scope(current);
    v8::Local<v8::Value> prototype = objectPrototype(current, current->GetCurrentContext());
    // The API takes non-const arrays but only reads them.
    return scope.Escape(v8::Object::New(current, prototype, const_cast<v8::Local<v8::Name>*>(names),
                                        const_cast<v8::Local<v8::Value>*>(values), count));
}

v8::Local<v8::Object> adoptBytes(std::unique_ptr<std::uint8_t[]>& bytes, std::size_t length) {
    v8::Local<v8::Object> buffer =
        node::Buffer::New(
            isolate(), reinterpret_cast<char*>(bytes.get()), length,
            [](char* data, void*) { delete[] reinterpret_cast<std::uint8_t*>(data); }, nullptr)
            .ToLocalChecked();
    bytes.release();
    return buffer;
}

v8::Local<v8::Object> carvedBuffer(const char* bytes, std::size_t length) {
    // Large enough for several answers of a few kilobytes each.
    constexpr std::size_t SLAB_BYTES = 64 * 1024;
    static_assert(CARVED_BUFFER_MAXIMUM <= SLAB_BYTES, "a carved buffer fits a slab");
    if (length > CARVED_BUFFER_MAXIMUM) throw std::length_error("text too long for a carved buffer");
    v8::Isolate* current = isolate();
    v8::EscapableHandleScope scope(current);
    IsolateHandles* kept = handlesOf(current);
    if (kept == nullptr) {
        v8::Local<v8::Object> own;
        if (!node::Buffer::Copy(current, bytes, length).ToLocal(&own)) {
            throw std::runtime_error("Fragment buffer could not be made");
        }
        return scope.Escape(own);
    }
    IsolateHandles& handles = *kept;
    v8::Local<v8::ArrayBuffer> slab;
    if (!handles.slab.IsEmpty()) slab = handles.slab.Get(current);
    if (slab.IsEmpty() || slab->WasDetached() || SLAB_BYTES - handles.slabTaken < length) {
        // Zeroed once: a carved Buffer's ArrayBuffer is the whole slab, and
        // the heap's old bytes must not show through it.
        std::unique_ptr<char[]> block(new char[SLAB_BYTES]());
        std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
            block.get(), SLAB_BYTES, [](void* data, std::size_t, void*) { delete[] static_cast<char*>(data); },
            nullptr);
        handles.slabBytes = block.release();
        handles.slabTaken = 0;
        slab = v8::ArrayBuffer::New(current, std::move(store));
        handles.slab.Reset(current, slab);
    }
    if (length > 0) std::memcpy(handles.slabBytes + handles.slabTaken, bytes, length);
    v8::Local<v8::Object> buffer;
    if (!node::Buffer::New(current, slab, handles.slabTaken, length).ToLocal(&buffer)) {
        throw std::runtime_error("Fragment buffer could not be made");
    }
    handles.slabTaken += length;
    return scope.Escape(buffer);
}

Utf8Value::Utf8Value(v8::Local<v8::Value> value) : data_(inline_), heap_(nullptr), length_(0) {
    inline_[0] = '\0';
    if (value.IsEmpty()) return;
    v8::HandleScope scope(isolate());
    v8::Local<v8::String> string;
    if (!value->ToString(context()).ToLocal(&string)) return;
    const std::size_t needed = 3 * static_cast<std::size_t>(string->Length()) + 1;
    if (needed > INLINE_SIZE) {
        heap_ = static_cast<char*>(std::malloc(needed));
        if (heap_ == nullptr) throw std::bad_alloc();
        data_ = heap_;
    }
    const int written = string->WriteUtf8(isolate(), data_, static_cast<int>(needed), nullptr,
                                          v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
    length_ = written > 0 ? static_cast<std::size_t>(written) : 0;
    data_[length_] = '\0';
}

Utf8Value::~Utf8Value() { std::free(heap_); }

void toStdString(v8::Local<v8::String> value, std::string& target) {
    if (value.IsEmpty()) {
        target.clear();
        return;
    }
    v8::Isolate* current = isolate();
    const int length = value->Length();
    // Most texts are one-byte and ASCII: copied as they are into a buffer of
    // their exact length (no allocation up to the short-string size).
    if (value->IsOneByte()) {
        target.resize(static_cast<std::size_t>(length));
        if (length == 0) return;
        value->WriteOneByte(current, reinterpret_cast<std::uint8_t*>(&target[0]), 0, length,
                            v8::String::NO_NULL_TERMINATION);
        if (isAsciiText(target.data(), target.size())) return;
    }
    // Otherwise UTF-8, measured first so that the buffer is made once.
    target.resize(static_cast<std::size_t>(value->Utf8Length(current)));
    if (target.empty()) return;
    const int written = value->WriteUtf8(current, &target[0], static_cast<int>(target.size()), nullptr,
                                         v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
    target.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
}

std::string toHex(std::uint64_t value) {
    char buffer[16];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
    return std::string(buffer, result.ptr);
}

std::string attachmentToString(const NiInternal::AttachmentRef& value) {
    std::string text;
    text.reserve(74);
    text += toHex(value.path);
    text += ':';
    text += toHex(value.attachment);
    if (value.direct != 0) {
        text += ':';
        text += toHex(value.direct);
    }
    return text;
}

std::ostream& writeValue(std::ostream& out, v8::Local<v8::Value> value) {
    if (value.IsEmpty()) return out << "null";
    Utf8Value text(value);
    return out.write(text.c_str(), static_cast<std::streamsize>(text.length()));
}

std::ostream& writeStringValue(std::ostream& out, v8::Local<v8::Value> value) { return writeValue(out, value); }

std::ostream& writeConstructorName(std::ostream& out, v8::Local<v8::Object> value) {
    if (value.IsEmpty()) return out << "null";
    return writeValue(out, value->GetConstructorName());
}

std::ostream& writeFunctionName(std::ostream& out, v8::Local<v8::Function> value) {
    if (value.IsEmpty()) return out << "null";
    return writeStringValue(out, value->GetName());
}

std::ostream& writeArray(std::ostream& out, v8::Local<v8::Array> value) {
    if (value.IsEmpty()) return out << "null";
    return out << "Array[" << value->Length() << ']';
}

std::ostream& writeStringMap(std::ostream& out, const StringMapI& map) {
    for (const auto& entry : map) {
        for (const auto& text : entry.second) out << std::endl << "  " << entry.first << '=' << text;
    }
    return out << std::endl;
}

namespace {

// Header names repeat from request to request, and an object's property names
// are internalized strings: each name is made so once per thread and kept (up
// to a bound), which spares making it and looking it up in V8's string table
// for every object.
v8::Local<v8::String> propertyName(v8::Isolate* current, const std::string& name) {
    struct Cache {
        v8::Isolate* isolate = nullptr;
        std::unordered_map<std::string, v8::Eternal<v8::String>> names;
    };
    constexpr std::size_t MAXIMUM_NAMES = 256;
    // One isolate per thread: a thread's names belong to its isolate.
    static thread_local Cache cache;
    if (cache.isolate != current) {
        cache.isolate = current;
        cache.names.clear();
    }
    // A name with a NUL ends there, as newString makes it: such names are not kept.
    if (name.find('\0') != std::string::npos) return newString(name.c_str());
    const auto found = cache.names.find(name);
    if (found != cache.names.end()) return found->second.Get(current);
    if (name.size() > static_cast<std::size_t>(v8::String::kMaxLength)) return v8::Local<v8::String>();
    const int length = static_cast<int>(name.size());
    v8::MaybeLocal<v8::String> made =
        isAsciiText(name.data(), name.size())
            ? v8::String::NewFromOneByte(current, reinterpret_cast<const std::uint8_t*>(name.data()),
                                         v8::NewStringType::kInternalized, length)
            : v8::String::NewFromUtf8(current, name.data(), v8::NewStringType::kInternalized, length);
    v8::Local<v8::String> string;
    if (!made.ToLocal(&string)) return v8::Local<v8::String>();
    if (cache.names.size() < MAXIMUM_NAMES) cache.names.emplace(name, v8::Eternal<v8::String>(current, string));
    return string;
}

}  // namespace

v8::Local<v8::Object> marshallStringMap(const StringMapI& map) {
    v8::Isolate* current = isolate();
    v8::EscapableHandleScope scope(current);
    v8::Local<v8::Context> here = context();
    // The object is made in one step from its names and values: setting the
    // properties one by one costs a map transition each. The usual header
    // count fits the arrays on the stack.
    constexpr std::size_t STACK_ENTRIES = 48;
    v8::Local<v8::Name> stackNames[STACK_ENTRIES];
    v8::Local<v8::Value> stackValues[STACK_ENTRIES];
    std::vector<v8::Local<v8::Name>> heapNames;
    std::vector<v8::Local<v8::Value>> heapValues;
    v8::Local<v8::Name>* names = stackNames;
    v8::Local<v8::Value>* values = stackValues;
    if (map.size() > STACK_ENTRIES) {
        heapNames.resize(map.size());
        heapValues.resize(map.size());
        names = heapNames.data();
        values = heapValues.data();
    }
    std::size_t count = 0;
    for (const auto& entry : map) {
        v8::Local<v8::String> name = propertyName(current, entry.first);
        if (name.IsEmpty()) continue;
        v8::Local<v8::Value> value;
        if (entry.second.size() == 1) {
            value = newString(entry.second.front().c_str());
        } else {
            v8::Local<v8::Array> array = v8::Array::New(current, static_cast<int>(entry.second.size()));
            for (std::size_t i = 0; i < entry.second.size(); ++i) {
                array->Set(here, static_cast<std::uint32_t>(i), newString(entry.second[i].c_str())).Check();
            }
            value = array;
        }
        if (value.IsEmpty()) continue;
        names[count] = name;
        values[count] = value;
        ++count;
    }
    return scope.Escape(newObject(names, values, count));
}

bool unmarshallStringMap(StringMapI& target, v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !value->IsObject()) return false;
    v8::Isolate* current = isolate();
    v8::HandleScope scope(current);
    // A throwing getter or proxy trap makes the value unusable; its exception
    // does not stay pending.
    v8::TryCatch tryCatch(current);
    // Looked up once: every property read below needs it.
    const v8::Local<v8::Context> here = context();
    StringMapI* const targets[] = {&target};
    if (addFlattened(targets, &value, 1, current, here)) return true;
    HeaderPairs pairs;
    const bool complete = readHeaderPairs(pairs, here, value.As<v8::Object>());
    addSortedPairs(target, pairs);
    return complete;
}

bool unmarshallStringMaps(StringMapI& first, v8::Local<v8::Value> firstValue, StringMapI& second,
                          v8::Local<v8::Value> secondValue) {
    if (firstValue.IsEmpty() || !firstValue->IsObject() || secondValue.IsEmpty() || !secondValue->IsObject()) {
        return false;
    }
    v8::Isolate* current = isolate();
    v8::HandleScope scope(current);
    StringMapI* const targets[] = {&first, &second};
    const v8::Local<v8::Value> objects[] = {firstValue, secondValue};
    return addFlattened(targets, objects, 2, current, context());
}

v8::Local<v8::String> internalizedName(const char* text) {
    v8::Local<v8::String> name;
    if (!v8::String::NewFromUtf8(isolate(), text, v8::NewStringType::kInternalized).ToLocal(&name)) {
        KESTROVA_THROW(util::BaseException, "error marshaling string");
    }
    return name;
}

}  // namespace NiUtil
}  // namespace NativeInterface
}  // namespace Node
