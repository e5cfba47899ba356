// Finds the automatic injection point of the browser agent tag in an HTML
// body, one byte at a time and with no look-back, so a body may be split
// anywhere: after the head's <meta> and <base> tags and before its first
// other element, else after the <body> start tag; it also recognises bodies
// to leave alone (text first, unknown first tag, AMP, unparsable tags).
// Owned by its injector; one thread at a time.
#pragma once

#include <cstddef>
#include <string>

namespace technology {
namespace ws {
namespace filter {

class HtmlScanner {
public:
    enum State {
        START = 0,
        TEXT = 1,
        TAG_OPEN = 2,
        TAG_NAME = 3,
        DOCTYPE_SPACE = 4,
        DOCTYPE_NAME = 5,
        ATTRIBUTE_NAME = 6,
        ATTRIBUTE_VALUE = 7,
        COMMENT = 8,
        QUOTED_VALUE = 9,
        QUOTED_ESCAPE = 10,
        DONE = 11,
        SCRIPT_START = 12,
        SCRIPT_LT = 13,
        SCRIPT_TEXT = 14,
        SCRIPT_TEXT_LT = 15,
        SCRIPT_END_TAG = 16
    };

    enum Result {
        NONE = 0,
        GIVE_UP = 2,
        MIGHT_INJECT_BEFORE = 5,
        MIGHT_CLOSE_META = 7,
        INJECT_AS_NOTED = 8,
        INJECT_AFTER = 9,
        FORGET_NOTED = 10,
        PARSE_ERROR = 11
    };

    // Processes one byte and answers a Result; `reason` is then the name of
    // the rule that fired, a static text, or "" when none did.
    int scan(unsigned char byte, const char*& reason) {
        reason = "";
        if (takesNameByte(byte)) return NONE;
        int result = NONE;
        while (step(byte, result, reason)) {
        }
        return result;
    }
    // The same with the name copied into a string.
    int scan(unsigned char byte, std::string& reason) {
        const char* rule = "";
        const int result = scan(byte, rule);
        reason = rule;
        return result;
    }

    int getState() const { return state_; }
    // True while every byte but "<" leaves the state unchanged and answers
    // NONE (text between tags, script text), so a caller may skip such bytes.
    [[nodiscard]] bool waitsForTagOpen() const { return state_ == TEXT || state_ == SCRIPT_TEXT; }

private:
    // The first bytes of a tag, doctype or attribute name, in place: names
    // are only compared with short words ("noscript" is the longest), so 32
    // bytes keep every comparison exact while a run of name bytes can grow
    // neither the scanner's memory nor its cost.
    struct Name {
        static constexpr std::size_t capacity = 32;
        char bytes[capacity] = {};
        std::size_t length = 0;

        void clear() { length = 0; }
        bool empty() const { return length == 0; }
        void append(unsigned char byte) {
            if (length < capacity) bytes[length++] = static_cast<char>(byte);
        }
    };

    // The bytes of most of a page's head: a letter or digit that only goes
    // on the name being read (a tag's, a doctype's, an attribute's) or passes
    // inside a value fires nothing, and is taken here without `step`, as
    // `step` would take it. False for any other byte.
    bool takesNameByte(unsigned char byte) {
        if (!((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'))) return false;
        switch (state_) {
            case TAG_NAME:
                // A closing tag after an open <meta> may close it.
                if (closingTag_ && metaOpen_) return false;
                metaOpen_ = false;
                tagName_.append(byte);
                return true;
            case DOCTYPE_NAME:
                doctypeName_.append(byte);
                return true;
            case ATTRIBUTE_NAME:
                attributeName_.append(byte);
                selfClosing_ = false;
                return true;
            case ATTRIBUTE_VALUE:
                selfClosing_ = false;
                return true;
            case QUOTED_VALUE:
                return byte != quoteChar_;
            default:
                return false;
        }
    }
    // Handles the byte in the current state; true when it must be handled
    // again in the state just entered.
    bool step(unsigned char byte, int& result, const char*& reason);
    void tagOpenRules(unsigned char byte, int& result, const char*& reason);
    // Answers false when the rules moved to a state that does not take the byte.
    bool tagRules(int& result, const char*& reason);
    void attributeRules(unsigned char byte, int& result, const char*& reason, bool& redispatch);
    void endOfTagRules(int& result, const char*& reason);

    int state_ = START;
    Name tagName_;
    Name doctypeName_;
    Name attributeName_;
    unsigned char quoteChar_ = 0;
    int commentDashes_ = 0;
    bool inHead_ = false;
    bool inTitle_ = false;
    bool metaOpen_ = false;
    bool closingTag_ = false;
    bool selfClosing_ = false;
    bool scriptHasSrc_ = false;
    bool atDocumentStart_ = true;
    bool bodySeen_ = false;
    bool doctypeOrHtmlSeen_ = false;
    bool html5Doctype_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
