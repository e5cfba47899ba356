/*
 * Rewrites a SQL statement in one pass so that statements differing only in their literals give
 * the same text. Scanner cuts off one token at a time; for each, Normalizer first updates the
 * keyword state and the IN-list state, then writes the token, a marker or nothing. The write step
 * returns where scanning resumes, because a JSON document may consume far more than its opening
 * brace. Output counts only once it is committed after a whole token, so an overflowing builder
 * ends at a token boundary.
 */
#include "util/SqlNormalizer.h"

#include <cstring>
#include <vector>

#include "util/AsciiCase.h"
#include "util/JsonNormalizer.h"
#include "util/StringBuilderAppender.h"

namespace util {

namespace {

const char kLiteralMarker[] = "[L]";
const char kLinqMarker[] = "[P_LINQ]";
// Stands in for the third and later placeholders and the closing parenthesis: "in (?, ?, ?, ?)"
// becomes "in (?, ?, ..., ?)".
const char kFoldedListEnd[] = "..., ?)";
const char kLinqPrefix[] = "p__linq__";

// BLANK covers a whole run of white space and comments, while OTHER is a single byte with no kind
// of its own. BRACE occurs in JSON-aware mode only.
enum TokenKind {
    END = 0,
    BLANK = 1,
    EQUALS = 3,
    WORD = 4,
    SINGLE_QUOTED = 5,
    DOUBLE_QUOTED = 6,
    BACK_QUOTED = 7,
    NUMBER = 8,
    DOT = 9,
    BRACE = 10,
    OTHER = 11,
};

// Decides what happens to a literal: START, PLAIN, XA and CUT copy it, CONDITION, VALUES,
// ASSIGNMENT and CREATE replace it by the marker, and JSON normalises the document inside single
// quotes.
enum KeywordState { START, PLAIN, CONDITION, VALUES, ASSIGNMENT, CREATE, JSON, XA, CUT };

// A view into the statement, with end one past the last byte; it owns nothing, so the text must
// outlive it. A quoted token includes its quotes.
struct Token {
    TokenKind kind;
    const char* start;
    const char* end;
    bool closed;  // a quoted token that found its closing quote

    size_t size() const { return static_cast<size_t>(end - start); }
    bool is(char c) const { return size() == 1 && *start == c; }
};

inline bool isBlankByte(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keywords are lower-case literals; their length is known at compile time.
template <size_t N>
bool equalsIgnoreCase(const Token& token, const char (&keyword)[N]) {
    // N counts the terminating null, so "in" has N 3 and length 2.
    constexpr size_t length = N - 1;
    if (token.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (asciiToLower(token.start[i]) != keyword[i]) return false;
    }
    return true;
}

template <size_t N>
bool startsWithIgnoreCase(const Token& token, const char (&prefix)[N]) {
    constexpr size_t length = N - 1;
    if (token.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (asciiToLower(token.start[i]) != prefix[i]) return false;
    }
    return true;
}

// Splits the statement into tokens. Remembers the last search for a comment's
// end, so that a text full of unclosed "/*" is scanned once, not once per marker.
class Scanner {
public:
    Scanner(const char* end, bool jsonAware) : end_(end), jsonAware_(jsonAware) {}

    // Returns a BLANK when white space or comments stand at p, else the token there. Apart from
    // END, a token has at least one byte, so scanning always advances.
    Token next(const char* p) {
        const char* q = skipBlanks(p);
        if (q > p) return Token{BLANK, p, q, false};
        return nonBlank(p);
    }

    Token first(const char* p) { return nonBlank(skipBlanks(p)); }

private:
    // The first "*/" at or after from, or null.
    const char* findCommentEnd(const char* from) {
        // The remembered answer holds for a start between the earlier start and its hit, or for
        // any later start if there was no hit. After a search from 10 that found 50, a search from
        // 30 is answered at once, and one from 52 scans again.
        if (searchedFrom_ != nullptr && from >= searchedFrom_ && (found_ == nullptr || found_ >= from)) return found_;
        searchedFrom_ = from;
        found_ = nullptr;
        for (const char* q = from; q + 1 < end_; ++q) {
            if (q[0] == '*' && q[1] == '/') {
                found_ = q;
                break;
            }
        }
        return found_;
    }

    const char* skipBlanks(const char* p) {
        const char* q = p;
        while (q < end_) {
            if (isBlankByte(*q)) {
                ++q;
            } else if (q[0] == '/' && q + 1 < end_ && q[1] == '*') {
                const char* close = findCommentEnd(q + 2);
                if (close == nullptr) break;  // no comment: "/" becomes a token of its own
                q = close + 2;
            } else if (q[0] == '-' && q + 1 < end_ && q[1] == '-') {
                // A line comment needs no blank after the dashes and ends at a line feed, a
                // carriage return or the end of the text.
                q += 2;
                while (q < end_ && *q != '\n' && *q != '\r') ++q;
                if (q < end_) ++q;
            } else {
                break;
            }
        }
        return q;
    }

    // A doubled quote or one behind a backslash stays inside the token, so 'it''s' is one literal.
    // Without a closing quote the token takes the rest of the text and closed is false.
    Token quoted(const char* p, TokenKind kind) {
        const char quote = *p;
        const char* q = p + 1;
        while (q < end_) {
            if (*q == quote) {
                if (q + 1 < end_ && q[1] == quote) {
                    q += 2;
                    continue;
                }
                return Token{kind, p, q + 1, true};
            }
            if (*q == '\\' && q + 1 < end_ && q[1] == quote) {
                q += 2;
                continue;
            }
            ++q;
        }
        return Token{kind, p, end_, false};
    }

    // Requires that startsNumber accepted p. Takes hexadecimal digits after 0x, or a decimal with
    // optional sign, fraction and exponent.
    Token number(const char* p) {
        const char* q = p;
        if (*q == '0' && q + 1 < end_ && (q[1] == 'x' || q[1] == 'X')) {
            q += 2;
            while (q < end_ && isHexDigit(*q)) ++q;
            return Token{NUMBER, p, q, false};
        }
        if (*q == '+' || *q == '-') ++q;
        while (q < end_ && isDigit(*q)) ++q;
        if (q < end_ && *q == '.') {
            ++q;
            while (q < end_ && isDigit(*q)) ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            if (q + 1 < end_ && isDigit(q[1])) {
                q += 2;
            } else if (q + 2 < end_ && (q[1] == '+' || q[1] == '-') && isDigit(q[2])) {
                q += 3;
            } else {
                // An "e" without exponent digits makes this no number. Just one byte is consumed
                // and scanning restarts behind it, so "1ex" yields "1" as OTHER and then the word
                // "ex".
                return Token{OTHER, p, p + 1, false};
            }
            while (q < end_ && isDigit(*q)) ++q;
        }
        return Token{NUMBER, p, q, false};
    }

    // A sign directly before a digit belongs to the number even after an operand: "a-1" is the
    // word a and the number -1. Past the end, next reads as a null byte, which is no digit.
    bool startsNumber(const char* p) const {
        const char c = *p;
        const char next = p + 1 < end_ ? p[1] : '\0';
        if (isDigit(c)) return true;
        if (c == '+' || c == '-') {
            if (isDigit(next)) return true;
            return next == '.' && p + 2 < end_ && isDigit(p[2]);
        }
        return c == '.' && isDigit(next);
    }

    Token nonBlank(const char* p) {
        if (p >= end_) return Token{END, p, p, false};
        const char c = *p;
        if (isLetter(c)) {
            const char* q = p + 1;
            while (q < end_ && (isLetter(*q) || isDigit(*q) || *q == '_')) ++q;
            return Token{WORD, p, q, false};
        }
        if (c == '\'') return quoted(p, SINGLE_QUOTED);
        if (c == '"') return quoted(p, DOUBLE_QUOTED);
        if (c == '`') return quoted(p, BACK_QUOTED);
        // Tested before the dot, so that ".5" is a number while the dot in "t.id" becomes a DOT.
        if (startsNumber(p)) return number(p);
        if (c == '=') return Token{EQUALS, p, p + 1, false};
        if (c == '.') return Token{DOT, p, p + 1, false};
        if (c == '{' && jsonAware_) return Token{BRACE, p, p + 1, false};
        return Token{OTHER, p, p + 1, false};
    }

    const char* end_;
    bool jsonAware_;
    // The start and result of the last findCommentEnd scan; a null searchedFrom_ means none was
    // made yet.
    const char* searchedFrom_ = nullptr;
    const char* found_ = nullptr;
};

class Normalizer {
public:
    Normalizer(const char* text, StringBuilder& builder, bool jsonAware)
        : end_(text + std::strlen(text)),
          scanner_(end_, jsonAware),
          builder_(builder),
          appender_(&builder),
          jsonAware_(jsonAware) {}

    // Requires the same text that the constructor measured. Both state updates come before
    // write(), which decides by the state that the current token itself has brought about.
    void run(const char* text) {
        Token token = scanner_.first(text);
        while (token.kind != END && !builder_.overflow) {
            updateKeywordState(token);
            updateFolding(token);
            const char* resume = write(token);
            token = scanner_.next(resume);
            // Checked after the write, so the word that caused the cut is kept: "xa commit 'id'"
            // ends as "xa commit".
            if (state_ == CUT) break;
        }
        // Cuts off what was appended but not committed: a trailing blank or a token that
        // overflowed. The data pointer is then taken again from the resized target.
        builder_.target->resize(builder_.committedLength);
        builder_.capacity = builder_.committedLength;
        builder_.data = &(*builder_.target)[0];
        json_.release();
    }

private:
    // Words other than these keywords leave the state alone, so table and column names between a
    // keyword and its literals do no harm.
    void applyPlainWord(const Token& token) {
        if (equalsIgnoreCase(token, "create")) {
            state_ = CREATE;
        } else if (jsonAware_ && equalsIgnoreCase(token, "json")) {
            state_ = JSON;
        } else if (equalsIgnoreCase(token, "values")) {
            state_ = VALUES;
            depth_ = 0;
        } else if (equalsIgnoreCase(token, "where") || equalsIgnoreCase(token, "keys")) {
            state_ = CONDITION;
        }
    }

    void updateKeywordState(const Token& token) {
        if (token.kind == WORD) {
            switch (state_) {
                case START:
                    if (equalsIgnoreCase(token, "xa")) {
                        state_ = XA;
                    } else {
                        state_ = PLAIN;
                        applyPlainWord(token);
                    }
                    break;
                case PLAIN:
                case VALUES:
                case ASSIGNMENT:
                case JSON:
                    applyPlainWord(token);
                    break;
                case CONDITION:
                    // The words that end a condition: "where a=1 limit 10" becomes "where a=[L]
                    // limit 10", with the limit still readable.
                    if (equalsIgnoreCase(token, "by") || equalsIgnoreCase(token, "limit")) state_ = PLAIN;
                    break;
                case XA:
                    state_ = equalsIgnoreCase(token, "commit") ? CUT : PLAIN;
                    break;
                // No word ends CREATE, so a "where" or "values" within the definition changes
                // nothing; an equals sign still does.
                case CREATE:
                case CUT:
                    break;
            }
            return;
        }
        if (token.kind == EQUALS) {
            // A condition survives its equals signs; as an ASSIGNMENT it would fall back to PLAIN
            // after the first value, and "where a=1 and b > 2" would show the 2.
            if (state_ != CONDITION) state_ = ASSIGNMENT;
            return;
        }
        if (state_ == VALUES &&
            (token.kind == SINGLE_QUOTED || token.kind == DOUBLE_QUOTED || token.kind == BACK_QUOTED ||
             token.kind == NUMBER || token.kind == DOT || token.kind == OTHER)) {
            // the closing parenthesis is judged at its own depth before it lowers it
            if (token.is('(')) {
                ++depth_;
            } else {
                // Outside the parentheses only a comma, or an opening parenthesis handled above,
                // continues the list. In "values (1), (2);" the depth goes 1, 0, 1, 0, and the
                // semicolon at depth 0 returns to PLAIN.
                if (depth_ == 0 && *token.start != ',') state_ = PLAIN;
                if (token.is(')')) --depth_;
            }
        }
    }

    // Follows a list of placeholders after "in", one step per token and ignoring blanks. Steps 1
    // to 6 cover "in (?, ?," and are written as they stand, 7 and 8 alternate over the further
    // placeholders and commas, and 9 is the closing parenthesis. Two placeholders end at step 5
    // and stay unfolded; a number in the list sets the step back to 0.
    void updateFolding(const Token& token) {
        if (token.kind == BLANK) return;
        if (equalsIgnoreCase(token, "in")) {
            folding_ = folding_ == 0 ? 1 : 0;
            return;
        }
        int next = 0;
        if (token.kind == OTHER) {
            switch (folding_) {
                case 1:
                    next = token.is('(') ? 2 : 0;
                    break;
                case 2:
                    next = token.is('?') ? 3 : 0;
                    break;
                case 3:
                    next = token.is(',') ? 4 : 0;
                    break;
                case 4:
                    next = token.is('?') ? 5 : 0;
                    break;
                case 5:
                    next = token.is(',') ? 6 : 0;
                    break;
                case 6:
                    next = token.is('?') ? 7 : 0;
                    break;
                case 7:
                    next = token.is(',') ? 8 : (token.is(')') ? 9 : 0);
                    break;
                case 8:
                    next = token.is('?') ? 7 : 0;
                    break;
                default:
                    next = 0;
                    break;
            }
        }
        folding_ = next;
    }

    bool isPatternLiteral(const Token& token) const {
        if (token.kind != SINGLE_QUOTED) return false;
        const size_t size = token.size();
        if (size == 0 || size > 3) return false;
        // Keeps '%' and '_', which tell about the statement's form, and their unclosed beginnings.
        // The comparison is bounded by size because a token has no terminating null; an empty ''
        // does not match and is replaced.
        return std::strncmp(token.start, "'%'", size) == 0 || std::strncmp(token.start, "'_'", size) == 0;
    }

    void writeLiteral(const Token& token) {
        switch (state_) {
            case START:
            case PLAIN:
            case XA:
            case CUT:
                builder_.append(token.start, token.size());
                break;
            case CONDITION:
            case VALUES:
            case ASSIGNMENT:
            case CREATE:
                if (isPatternLiteral(token)) {
                    builder_.append(token.start, token.size());
                } else {
                    builder_.append(kLiteralMarker, sizeof(kLiteralMarker) - 1);
                }
                break;
            case JSON:
                if (token.kind == SINGLE_QUOTED && token.size() >= 3) {
                    builder_.append('\'');
                    // The normaliser gets only the text between the quotes, and an unclosed
                    // literal has no closing quote to leave out. The quotes are written here, with
                    // the marker before the second one if normalising fails.
                    const char* innerEnd = token.closed ? token.end - 1 : token.end;
                    const char* documentEnd = nullptr;
                    if (json_.normalize(token.start + 1, static_cast<size_t>(innerEnd - token.start - 1), documentEnd,
                                        appender_, kLiteralMarker) != JsonNormalizer::SUCCESS) {
                        builder_.append(kLiteralMarker, sizeof(kLiteralMarker) - 1);
                    }
                    builder_.append('\'');
                }
                break;
        }
    }

    // A brace hands the rest of the statement to the JSON normaliser; returns
    // where scanning goes on.
    const char* writeBrace(const Token& token) {
        if (!knownToFail(token.start)) {
            const char* documentEnd = nullptr;
            // Success counts only if the document end lies behind the brace; resuming at the brace
            // itself would scan it for ever.
            if (json_.normalize(token.start, static_cast<size_t>(end_ - token.start), documentEnd, appender_,
                                kLiteralMarker) == JsonNormalizer::SUCCESS &&
                documentEnd > token.start) {
                return documentEnd;
            }
            // Keeps the brackets that the failed document left open, for knownToFail to look up.
            // The cursor starts afresh because it belonged to the previous set.
            json_.takeOpenAtFailure(failedOpen_);
            failedCursor_ = JsonNormalizer::OpenBrackets::Cursor();
        }
        // Copies just the brace, and what follows is scanned as ordinary SQL.
        builder_.append('{');
        return token.end;
    }

    // A brace left open by an earlier failed document fails the same way; this
    // keeps a statement of many unclosed braces linear.
    bool knownToFail(const char* brace) { return failedOpen_.contains(brace, failedCursor_); }

    const char* write(const Token& token) {
        const char* resume = token.end;
        if (token.kind == BLANK) {
            // Any run of white space and comments shrinks to one blank, and blanks between
            // swallowed placeholders vanish with them. The early return leaves the blank
            // uncommitted until a token follows.
            if (folding_ != 7 && folding_ != 8) builder_.append(' ');
            return resume;
        }
        if (folding_ == 7 || folding_ == 8) {
            // swallowed: part of a folded IN list
        } else if (folding_ == 9) {
            builder_.append(kFoldedListEnd, sizeof(kFoldedListEnd) - 1);
        } else {
            switch (token.kind) {
                case WORD:
                    // The whole word is replaced, number included, so p__linq__0 and p__linq__1
                    // give the same text.
                    if (startsWithIgnoreCase(token, kLinqPrefix)) {
                        builder_.append(kLinqMarker, sizeof(kLinqMarker) - 1);
                    } else {
                        builder_.append(token.start, token.size());
                    }
                    break;
                case SINGLE_QUOTED:
                case DOUBLE_QUOTED:
                case NUMBER:
                    writeLiteral(token);
                    break;
                case BRACE:
                    resume = writeBrace(token);
                    break;
                // Back-quoted names, dots, operators and other single bytes are copied unchanged.
                default:
                    builder_.append(token.start, token.size());
                    break;
            }
        }
        if (!builder_.overflow) builder_.committedLength = builder_.length;
        // An assignment covers one token after the equals sign: in "set a = 5, b = 6" each value
        // is replaced and the state returns to PLAIN in between. Blanks returned earlier, so they
        // do not end it.
        if (state_ == ASSIGNMENT && token.kind != EQUALS) state_ = PLAIN;
        return resume;
    }

    // Must stay declared before scanner_, whose initialiser reads it, as members are initialised
    // in declaration order.
    const char* end_;
    Scanner scanner_;
    StringBuilder& builder_;
    StringBuilderAppender appender_;
    JsonNormalizer json_;  // used in JSON-aware mode only; no allocation up to 32 tokens
    bool jsonAware_;
    KeywordState state_ = START;
    // Open parentheses since the last "values"; meaningful in state VALUES only.
    int depth_ = 0;
    int folding_ = 0;
    JsonNormalizer::OpenBrackets failedOpen_;
    JsonNormalizer::OpenBrackets::Cursor failedCursor_;
};

}  // namespace

void normalizeSqlStatement(const char* text, StringBuilder& builder, bool jsonAware) {
    // A null text counts as an empty statement, so the builder is still trimmed and left
    // consistent.
    if (text == nullptr) text = "";
    Normalizer(text, builder, jsonAware).run(text);
}

// Copies the raw statement, literals included, but only into an empty target, so a normalised
// result is never overwritten. At most n bytes are read, so text needs no terminating null within
// them.
void normalizeSqlStatementFallback(const char* text, size_t n, std::string& target) {
    if (!target.empty() || text == nullptr) return;
    target.assign(text, strnlen(text, n));
}

}  // namespace util
