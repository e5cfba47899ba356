/*
 * Reads HTML as a state machine, one byte per scan call, and reports where in the page something
 * may be inserted. scan repeats step while it answers true, so the byte that ends a name is judged
 * again by the state just entered. Rules run at the turning points of a tag: tagOpenRules at its
 * first byte, tagRules when its name ends, attributeRules when an attribute name ends and
 * endOfTagRules at the '>'. They share flags about the page so far, such as atDocumentStart_,
 * inHead_ and metaOpen_, which outlive the single tag.
 */
#include "technology/ws/filter/HtmlScanner.h"

#include <cstring>

namespace technology {
namespace ws {
namespace filter {

namespace {

// The range from '\t' to '\r' also takes in vertical tab and form feed, which isAttributeSpace
// leaves out; within a tag those two become part of an attribute name.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tab, line feed, carriage return and space: the white space of attributes.
bool isAttributeSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool isAttributeSeparator(unsigned char c) {
    return isAttributeSpace(c) || c == '"' || c == '\'' || c == '/' || c == '=' || c == '>';
}

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Whether the bytes are the lower-case word's letters in either case: a
// letter's bit 0x20 tells its case apart, and no byte a name holds (a tag's
// or a doctype's letters, digits, '!' and '-'; an attribute's, compared with
// letters only) gets another word byte by it.
bool sameLetters(const char* bytes, const char* word, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // 'H' is 0x48 and becomes 0x68, which is 'h'. Digits, '!' and '-' already carry the bit,
        // so "!DOCTYPE" matches "!doctype". Only the page's byte is folded, so the word must be
        // lower case.
        if ((static_cast<unsigned char>(bytes[i]) | 0x20) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// Case-insensitive equality with a lower-case word; the lengths decide most,
// at the call.
template <typename Name, std::size_t size>
inline bool nameIs(const Name& name, const char (&word)[size]) {
    // size counts the terminating zero: "html" has size 5 and is compared over 4 bytes.
    return name.length == size - 1 && sameLetters(name.bytes, word, size - 1);
}

// Byte-for-byte equality.
template <typename Name, std::size_t size>
bool nameEquals(const Name& name, const char (&word)[size]) {
    return name.length == size - 1 && std::memcmp(name.bytes, word, size - 1) == 0;
}

// Needs nameEquals: sameLetters would turn the middle byte 0x9A into 0xBA and never match.
const char ampSign[] = "\xE2\x9A\xA1";

// A later rule within one scan call replaces an earlier one. Once bodySeen_ is set, the '>' of
// "<base>" first gives FORGET_NOTED in tagRules and then INJECT_AFTER in endOfTagRules; the caller
// gets the latter.
void fire(int& result, const char*& reason, int value, const char* rule) {
    result = value;
    reason = rule;
}

}  // namespace

bool HtmlScanner::step(unsigned char byte, int& result, const char*& reason) {
    switch (state_) {
        case START:
            // The three bytes of a UTF-8 byte order mark are skipped one by one, since no earlier
            // byte is kept to check their order.
            if (isSpace(byte) || byte == 0xEF || byte == 0xBB || byte == 0xBF) return false;
            if (byte == '<') {
                tagName_.clear();
                state_ = TAG_OPEN;
                return false;
            }
            fire(result, reason, GIVE_UP, "(initial tag rule), not a '<'");
            state_ = DONE;
            return false;

        case TEXT:
            if (byte == '<') {
                tagName_.clear();
                state_ = TAG_OPEN;
            }
            return false;

        case TAG_OPEN:
            if (isSpace(byte)) return false;
            // Sees only the first byte of the tag, which for a closing tag is the '/' and not yet
            // a letter of its name.
            tagOpenRules(byte, result, reason);
            state_ = TAG_NAME;
            if (byte == '/') {
                closingTag_ = true;
                return false;
            }
            closingTag_ = false;
            return true;

        case TAG_NAME:
            if (isAlphanumeric(byte) || byte == '!') {
                // After "<meta charset=x>" the '/' of a closing tag decides nothing yet; its first
                // letter does. "</head>" fires at the 'h', while "</meta>" stays quiet. Clearing
                // metaOpen_ below keeps the following letters from firing again.
                if (closingTag_ && metaOpen_ && upper(byte) != 'M') {
                    fire(result, reason, MIGHT_CLOSE_META, "(unclosed <meta> rule)");
                }
                // The '!' of a comment leaves the flag alone, so a comment between <meta> and
                // </meta> does not count as another tag.
                if (byte != '!') metaOpen_ = false;
                tagName_.append(byte);
                return false;
            }
            if (byte == '-') {
                tagName_.append(byte);
                // A comment is entered without tagRules, so one before <html> leaves
                // atDocumentStart_ set. In a name such as "my-tag" the dash is just appended.
                if (nameEquals(tagName_, "!--")) {
                    commentDashes_ = 0;
                    state_ = COMMENT;
                }
                return false;
            }
            // Skips tagRules, so a leading "<?xml ...?>" is not given up as an unknown first tag.
            if (byte == '?' && tagName_.empty()) {
                state_ = ATTRIBUTE_NAME;
                return false;
            }
            if (byte == '"' || byte == '\'') {
                fire(result, reason, PARSE_ERROR, "(parse error rule), unexpected quotation in tag");
                state_ = DONE;
                return false;
            }
            // Any other byte ends the name. The '>' of "<p>" is then handled again in
            // ATTRIBUTE_NAME and ATTRIBUTE_VALUE, and so reaches endOfTagRules within the same
            // scan call.
            return tagRules(result, reason);

        case DOCTYPE_SPACE:
            if (isSpace(byte)) return false;
            state_ = DOCTYPE_NAME;
            return true;

        case DOCTYPE_NAME:
            if (isAlphanumeric(byte)) {
                doctypeName_.append(byte);
                return false;
            }
            // From here on tagRules takes no further doctype; a second one before <html> ends as
            // an unknown tag.
            doctypeOrHtmlSeen_ = true;
            if (nameIs(doctypeName_, "html")) {
                state_ = ATTRIBUTE_NAME;
                return true;
            }
            fire(result, reason, GIVE_UP, "(<!DOCTYPE> rule)");
            state_ = DONE;
            return false;

        case ATTRIBUTE_NAME:
            // Every separator, and '<' too, is at or below '>' in ASCII, so the first test alone
            // settles letters and non-ASCII bytes.
            if (byte > '>' || (!isAttributeSeparator(byte) && byte != '<')) {
                attributeName_.append(byte);
                selfClosing_ = false;
                return false;
            }
            if (byte == '<') {
                fire(result, reason, PARSE_ERROR, "(parse error rule), '<' within tag");
                state_ = DONE;
                return false;
            }
            {
                bool redispatch = false;
                attributeRules(byte, result, reason, redispatch);
                return redispatch;
            }

        case ATTRIBUTE_VALUE:
            if (isAttributeSpace(byte)) {
                selfClosing_ = false;
                // The next attribute's name starts afresh, also after an
                // unquoted value.
                attributeName_.clear();
                state_ = ATTRIBUTE_NAME;
            } else if (byte == '"' || byte == '\'') {
                selfClosing_ = false;
                quoteChar_ = byte;
                state_ = QUOTED_VALUE;
            } else if (byte == '/') {
                // Holds only if the '>' comes next, as the other branches reset it: "/>" is
                // self-closing, "/ >" is not. The '/' also ends an open <meta>, so a closing tag
                // after it is judged by tagOpenRules at once.
                selfClosing_ = true;
                metaOpen_ = false;
            } else if (byte == '=') {
                selfClosing_ = false;
            } else if (byte == '<') {
                fire(result, reason, PARSE_ERROR, "(parse error rule), '<' within tag");
                state_ = DONE;
            } else if (byte == '>') {
                endOfTagRules(result, reason);
            } else {
                // Values decide nothing but where they end.
                selfClosing_ = false;
            }
            return false;

        case COMMENT:
            if (byte == '-') {
                // Capped at two, so that "--->" ends the comment as "-->" does.
                if (commentDashes_ < 2) ++commentDashes_;
            } else if (byte == '>' && commentDashes_ == 2) {
                state_ = TEXT;
            } else {
                commentDashes_ = 0;
            }
            return false;

        case QUOTED_VALUE:
            // The byte after a backslash is swallowed by QUOTED_ESCAPE, so an escaped quote does
            // not end the value.
            if (byte == '\\') {
                state_ = QUOTED_ESCAPE;
            } else if (byte == '\n') {
                // The "tag" was text.
                attributeName_.clear();
                state_ = TEXT;
            } else if (byte == quoteChar_) {
                attributeName_.clear();
                state_ = ATTRIBUTE_VALUE;
            }
            return false;

        case QUOTED_ESCAPE:
            state_ = QUOTED_VALUE;
            return false;

        case SCRIPT_START:
            if (isSpace(byte)) return false;
            state_ = byte == '<' ? SCRIPT_LT : SCRIPT_TEXT;
            return false;

        case SCRIPT_LT:
            // "<!" opens script text, as in a script wrapped in an HTML comment. Anything else,
            // such as the "</script>" of an empty script, goes through TAG_OPEN like an ordinary
            // tag.
            if (byte == '!') {
                state_ = SCRIPT_TEXT;
                return false;
            }
            // A tag follows the script start tag directly.
            tagName_.clear();
            state_ = TAG_OPEN;
            return true;

        case SCRIPT_TEXT:
            if (byte == '<') state_ = SCRIPT_TEXT_LT;
            return false;

        case SCRIPT_TEXT_LT:
            if (byte == '/') {
                // This path goes round TAG_OPEN, which sets the flag for other tags, so it is set
                // here and taken back below when the name does not begin with s.
                closingTag_ = true;
                state_ = SCRIPT_END_TAG;
            } else {
                state_ = SCRIPT_TEXT;
            }
            return false;

        case SCRIPT_END_TAG:
            if (byte == 'S' || byte == 's') {
                // Any closing tag whose name begins with s ends the script text.
                tagName_.clear();
                state_ = TAG_NAME;
                return true;
            }
            closingTag_ = false;
            // A '<' may start the real end tag, so "</</script>" is still recognised.
            state_ = byte == '<' ? SCRIPT_TEXT_LT : SCRIPT_TEXT;
            return false;

        case DONE:
        default:
            return false;
    }
}

void HtmlScanner::tagOpenRules(unsigned char byte, int& result, const char*& reason) {
    selfClosing_ = false;
    scriptHasSrc_ = false;
    // Clearing bit 0x20 makes letters upper case but also alters '/' and '!', which is why those
    // are compared through byte.
    const unsigned char u = byte & static_cast<unsigned char>(~0x20u);
    if (!inHead_) {
        // Names beginning with B or H may be <body>, <base>, <html> or <head>; they wait for
        // tagRules, which knows the whole name.
        if (!atDocumentStart_ && u != 'B' && u != 'H' && byte != '!') {
            fire(result, reason, MIGHT_INJECT_BEFORE, "(non-<head> tag rule)");
        }
    } else if (!inTitle_) {
        if (u == 'M' || u == 'N' || u == 'T' || byte == '!') {
            // <meta>, <noscript>, <title> and comments may stay before the tag.
        } else if (byte != '/') {
            fire(result, reason, MIGHT_INJECT_BEFORE, "(non-<meta> tag rule), opening tag");
        } else if (!metaOpen_) {
            fire(result, reason, MIGHT_INJECT_BEFORE, "(non-<meta> tag rule), closing tag");
        }
    }
}

bool HtmlScanner::tagRules(int& result, const char*& reason) {
    // At the document start only the names accepted below pass. A branch that ends this phase with
    // a head or body tag switches laterRules on, so the same tag also gets the ordinary rules.
    bool laterRules = !atDocumentStart_;
    bool keepAttributeName = false;
    if (atDocumentStart_) {
        if (nameIs(tagName_, "html")) {
            if (closingTag_) {
                fire(result, reason, GIVE_UP, "(initial tag rule), '</html>'");
                state_ = DONE;
                return false;
            }
            doctypeOrHtmlSeen_ = true;
            atDocumentStart_ = false;
            fire(result, reason, INJECT_AS_NOTED, "(<html> tag rule)");
            keepAttributeName = true;
        } else if (nameIs(tagName_, "link") || nameIs(tagName_, "meta") || nameIs(tagName_, "script") ||
                   nameIs(tagName_, "style")) {
            // These four leave atDocumentStart_ set, so several of them may come before <html>.
            keepAttributeName = true;
        } else if (nameIs(tagName_, "!doctype") && !doctypeOrHtmlSeen_) {
            doctypeName_.clear();
            state_ = DOCTYPE_SPACE;
            return false;
        } else if (html5Doctype_ && nameIs(tagName_, "head")) {
            // "<!DOCTYPE html><head>" is accepted without <html>; the same <head> with no such
            // doctype gives up.
            inHead_ = true;
            atDocumentStart_ = false;
            laterRules = true;
        } else if (html5Doctype_ && (nameIs(tagName_, "title") || nameIs(tagName_, "noscript"))) {
            inTitle_ = !closingTag_;
            atDocumentStart_ = false;
            laterRules = true;
        } else if (html5Doctype_ && nameIs(tagName_, "body")) {
            atDocumentStart_ = false;
            laterRules = true;
        } else {
            fire(result, reason, GIVE_UP, "(initial tag rule), unknown tag");
            state_ = DONE;
            return false;
        }
    }
    if (laterRules) {
        if (nameIs(tagName_, "head")) {
            if (!closingTag_) {
                inHead_ = true;
            } else {
                fire(result, reason, INJECT_AS_NOTED, "(</head> tag rule)");
            }
        } else if (nameIs(tagName_, "body")) {
            // Not reset by any later tag, so a caller that scans on can get INJECT_AFTER again at
            // later tag ends.
            bodySeen_ = true;
        } else if (nameIs(tagName_, "base")) {
            fire(result, reason, FORGET_NOTED, "(<base>/<meta> tag rule)");
        } else if (nameIs(tagName_, "title") || nameIs(tagName_, "noscript")) {
            inTitle_ = !closingTag_;
            // A <title> or <noscript> without <head> opens the head implicitly. The reason is
            // empty although a rule fired, so a caller must go by the result.
            if (html5Doctype_ && !inHead_) {
                inHead_ = true;
                fire(result, reason, INJECT_AS_NOTED, "");
            }
        } else if (nameIs(tagName_, "meta")) {
            // The first letter of this tag's own name cleared the flag in TAG_NAME, so it can be
            // set only now that the name is complete.
            metaOpen_ = !closingTag_;
            fire(result, reason, FORGET_NOTED, "(<base>/<meta> tag rule)");
        }
    }
    if (!keepAttributeName) attributeName_.clear();
    state_ = ATTRIBUTE_NAME;
    return true;
}

void HtmlScanner::attributeRules(unsigned char byte, int& result, const char*& reason, bool& redispatch) {
    // Noted on any tag, but endOfTagRules asks for it only on a script; tagOpenRules resets it.
    if (nameIs(attributeName_, "src")) {
        scriptHasSrc_ = true;
    } else if (nameIs(attributeName_, "amp") || nameEquals(attributeName_, ampSign)) {
        fire(result, reason, GIVE_UP, "(amp rule)");
        state_ = DONE;
        return;
    }
    // The state stays ATTRIBUTE_NAME: in "src = x" the name is judged at the space, and '=' then
    // arrives with an empty name.
    if (isAttributeSpace(byte)) {
        attributeName_.clear();
        return;
    }
    if (byte == '>' && atDocumentStart_ && doctypeOrHtmlSeen_ && !html5Doctype_ && attributeName_.empty()) {
        // Only the ">" of a doctype that names html and nothing more.
        html5Doctype_ = true;
    }
    // The separator itself means something there ('=', '/', '>' or a quote), so it is handled
    // again.
    state_ = ATTRIBUTE_VALUE;
    redispatch = true;
}

void HtmlScanner::endOfTagRules(int& result, const char*& reason) {
    if (bodySeen_) fire(result, reason, INJECT_AFTER, "(<body> tag rule)");
    if (nameIs(tagName_, "script") && !closingTag_) {
        if (inHead_ && scriptHasSrc_) fire(result, reason, INJECT_AS_NOTED, "(<script src> tag rule");
        // A self-closing script is taken to have no text. Otherwise its text must be passed over,
        // or a '<' in the code would be read as a tag.
        state_ = selfClosing_ ? TEXT : SCRIPT_START;
    } else {
        state_ = TEXT;
    }
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
