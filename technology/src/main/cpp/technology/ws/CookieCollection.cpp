#include "technology/ws/CookieCollection.h"

#include <algorithm>
#include <cstring>

namespace technology {
namespace ws {

namespace {

// One left-to-right pass over a cookie header; position `size` is the end mark.
class CookieParser {
public:
    explicit CookieParser(const std::string& text) : text_(text), size_(text.size()) {}

    // Fills the cookies and the prefix.
    void run(std::vector<Cookie>& cookies, std::string& prefix) {
        cookies_ = &cookies;
        prefix_ = &prefix;
        State state = NAME;
        size_t i = 0;
        while (state != DONE) state = step(state, i);
    }

private:
    enum State { NAME, VALUE, QUOTED, AFTER_QUOTE, SEPARATOR, ATTRIBUTE, DONE };

    bool atEnd(size_t i) const { return i >= size_; }
    // The first byte at or after i that the test takes, else the end mark:
    // the bytes between decide nothing, so they are passed in one loop.
    template <typename Test>
    size_t next(size_t i, Test takes) const {
        while (i < size_ && !takes(text_[i])) ++i;
        return i;
    }

    // The parts of the header a cookie's texts are: each is copied once,
    // into the cookie, when it is added.
    struct Span {
        size_t start = 0;
        size_t length = 0;
    };

    Span span(size_t start, size_t end) const { return Span{start, end - start}; }

    void add() {
        if (!pending_) return;
        Cookie& cookie = cookies_->emplace_back();
        cookie.name.assign(text_, name_.start, name_.length);
        cookie.value.assign(text_, value_.start, value_.length);
        cookie.quoted = quoted_;
        cookie.bare = bare_;
        cookie.attributes.assign(text_, attributes_.start, attributes_.length);
        attributes_ = Span();
        pending_ = false;
        waiting_ = false;
    }

    void startName(size_t at) {
        nameStart_ = at;
        quoted_ = false;
        bare_ = false;
        attributes_ = Span();
        pending_ = false;
        waiting_ = false;
    }

    // Closes the value [valueStart, valueEnd); attributes would begin at
    // attributesStart (behind a closing quote). The cookie waits for them.
    void closeValue(size_t valueStart, size_t valueEnd, size_t attributesStart) {
        value_ = span(valueStart, valueEnd);
        bare_ = false;
        valueEnd_ = attributesStart;
        pending_ = true;
        waiting_ = true;
    }

    State step(State state, size_t& i) {
        switch (state) {
            case NAME:
                return stepName(i);
            case VALUE:
                return stepValue(i);
            case QUOTED:
                return stepQuoted(i);
            case AFTER_QUOTE:
                return stepAfterQuote(i);
            case SEPARATOR:
                return stepSeparator(i);
            case ATTRIBUTE:
                return stepAttribute(i);
            case DONE:
                break;
        }
        return DONE;
    }

    // A name closed without '=' (by ';' or the end) is a cookie of its own,
    // written back without '='; an empty one is only a stray separator.
    void closeBareName(size_t end) {
        pending_ = end > nameStart_;
        waiting_ = false;
        name_ = span(nameStart_, end);
        value_ = Span();
        bare_ = true;
    }

    State stepName(size_t& i) {
        if (atEnd(i)) {
            closeBareName(i);
            add();
            return DONE;
        }
        const char c = text_[i];
        if (i == nameStart_ && c == ' ') {
            nameStart_ = ++i;
            return NAME;
        }
        if (i == nameStart_ && c == '$') {
            attributeStart_ = i;
            return ATTRIBUTE;
        }
        if (c == '=') {
            name_ = span(nameStart_, i);
            valueStart_ = ++i;
            return VALUE;
        }
        if (c == ';') {
            // Added by the separator, but it takes no attributes.
            closeBareName(i);
            ++i;
            return SEPARATOR;
        }
        i = next(i + 1, [](char b) { return b == '=' || b == ';'; });
        return NAME;
    }

    State stepValue(size_t& i) {
        if (atEnd(i)) {
            closeValue(valueStart_, size_, size_);
            add();
            return DONE;
        }
        const char c = text_[i];
        if (i == valueStart_ && c == '"') {
            quoted_ = true;
            valueStart_ = ++i;
            return QUOTED;
        }
        if (c == ';' || c == '\0') {
            closeValue(valueStart_, i, i);
            ++i;
            return SEPARATOR;
        }
        if (c == ',') {
            if (i + 1 == size_) {
                closeValue(valueStart_, i, i);
                add();
                return DONE;
            }
            if (text_[i + 1] == ' ') {
                closeValue(valueStart_, i, i);
                i += 2;
                return SEPARATOR;
            }
            // The comma and the character behind it belong to the value.
            i += 2;
            return VALUE;
        }
        i = next(i + 1, [](char b) { return b == ';' || b == '\0' || b == ','; });
        return VALUE;
    }

    State stepQuoted(size_t& i) {
        const size_t quote = text_.find('"', i);
        if (quote == std::string::npos) return DONE;  // unterminated: the cookie is dropped
        closeValue(valueStart_, quote, quote + 1);
        i = quote + 1;
        return AFTER_QUOTE;
    }

    State stepAfterQuote(size_t& i) {
        for (; !atEnd(i); ++i) {
            const char c = text_[i];
            if (c == ';' || c == '\0') {
                ++i;
                return SEPARATOR;
            }
            if (c == ',') {
                add();
                startName(++i);
                return NAME;
            }
        }
        add();
        return DONE;
    }

    State stepSeparator(size_t& i) {
        while (!atEnd(i) && text_[i] == ' ') ++i;
        if (atEnd(i)) {
            add();
            return DONE;
        }
        if (text_[i] == '$') {
            attributeStart_ = i;
            return ATTRIBUTE;
        }
        add();
        // The new name's first character is examined like any other, so that
        // "=b" (no name) and ";" (nothing) read as what they are.
        startName(i);
        return NAME;
    }

    State stepAttribute(size_t& i) {
        size_t end = attributeStart_;
        while (end < size_ && text_[end] != ';' && text_[end] != ',' && text_[end] != '\0') ++end;
        if (waiting_) {
            attributes_ = span(valueEnd_, end);
            i = end + 1;
            if (end >= size_) {
                add();
                return DONE;
            }
            return SEPARATOR;
        }
        *prefix_ = text_.substr(0, end);
        pending_ = false;  // a cookie without value before it is not added
        // Cookies added before it stand in the prefix text already; keeping
        // them too would write them twice.
        cookies_->clear();
        if (end >= size_) return DONE;
        startName(end + 1);
        i = end + 1;
        return NAME;
    }

    const std::string& text_;
    const size_t size_;
    std::vector<Cookie>* cookies_ = nullptr;
    std::string* prefix_ = nullptr;

    size_t nameStart_ = 0;
    size_t valueStart_ = 0;
    size_t valueEnd_ = 0;
    size_t attributeStart_ = 0;
    Span name_;
    Span value_;
    bool quoted_ = false;
    bool bare_ = false;
    Span attributes_;
    bool pending_ = false;
    bool waiting_ = false;
};

// Whether a cookie reads back as itself: a name's leading spaces are skipped
// and a leading '$' starts an attribute; a bare cookie needs a name.
bool readsBackAs(const Cookie& cookie) {
    if (cookie.name.empty()) return !cookie.bare;
    return cookie.name[0] != ' ' && cookie.name[0] != '$';
}

}  // namespace

CookieCollection CookieCollection::parse(const std::string& headerValue) {
    CookieCollection collection;
    // One block for the list: a cookie a separator, and room for the one the
    // agent adds to a request. Capped: a header of separators alone would
    // reserve a cookie's room for each (a list of more grows as it fills).
    constexpr std::size_t MOST_RESERVED = 32;
    const std::size_t separators = static_cast<std::size_t>(std::count(headerValue.begin(), headerValue.end(), ';'));
    collection.cookies_.reserve(std::min(separators + 2, MOST_RESERVED));
    CookieParser(headerValue).run(collection.cookies_, collection.prefix_);
    return collection;
}

std::size_t CookieCollection::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < cookies_.size(); ++i) {
        if (cookies_[i].name == name) return i;
    }
    return npos;
}

std::string CookieCollection::getValue(std::string_view name) const {
    const std::size_t i = indexOf(name);
    return i != npos ? cookies_[i].value : std::string();
}

void CookieCollection::setValue(std::string_view name, const std::string& value) {
    const std::size_t i = indexOf(name);
    if (i != npos) {
        cookies_[i].value = value;
        cookies_[i].bare = false;
        return;
    }
    Cookie& cookie = cookies_.emplace_back();
    cookie.name = name;
    cookie.value = value;
}

bool CookieCollection::remove(std::string_view name) {
    const std::size_t i = indexOf(name);
    if (i == npos) return false;
    cookies_.erase(cookies_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

std::string CookieCollection::toHeaderValue() const {
    std::string header;
    writeHeaderValue(header);
    return header;
}

void CookieCollection::writeHeaderValue(std::string& header) const {
    // Written in place into a text of its largest size, cut to what was
    // written: the header is rebuilt for every request that carries the
    // agent's cookies. The prefix leads, and the cookies follow it as they
    // follow one another.
    std::size_t size = prefix_.size();
    for (const Cookie& cookie : cookies_) {
        size += 2 + cookie.name.size() + 3 + cookie.value.size() + cookie.attributes.size();
    }
    header.resize(size);
    char* const start = header.data();
    char* out = start;
    const auto write = [&out](const std::string& text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    write(prefix_);
    for (const Cookie& cookie : cookies_) {
        // A name the header grammar cannot carry at this place would come
        // back as another cookie on the next reading: it is left out, so that
        // what is written reads back to the same header.
        if (!readsBackAs(cookie)) continue;
        if (out != start) {
            *out++ = ';';
            *out++ = ' ';
        }
        write(cookie.name);
        if (!cookie.bare) {
            *out++ = '=';
            if (cookie.quoted) *out++ = '"';
            write(cookie.value);
            if (cookie.quoted) *out++ = '"';
        }
        write(cookie.attributes);
    }
    header.resize(static_cast<std::size_t>(out - start));
}

void CookieCollection::copyTo(std::map<std::string, std::string>& map) const {
    for (const Cookie& cookie : cookies_) map[cookie.name] = cookie.value;
}

}  // namespace ws
}  // namespace technology
