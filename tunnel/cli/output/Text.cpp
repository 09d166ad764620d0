#include "tunnel/cli/output/Text.h"

#include "tunnel/console/Formatter.h"

namespace ravlin::cli {

namespace {

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed. Bytes of multi-byte
// UTF-8 characters fall outside it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string replaceLineBreaks(std::string_view text, std::string_view replacement) {
    // The leftmost match of "[\t\n\v\f\r ]*[\r\n][\t\n\v\f\r ]*" always spans the whole white-space run around the
    // line break, so a scan over runs gives the same result as the pattern.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isSpace(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        bool lineBreak = false;
        while (end < text.size() && isSpace(text[end])) {
            if (text[end] == '\n' || text[end] == '\r') lineBreak = true;
            ++end;
        }
        // With a single space as the replacement, "a \r\n  b" becomes "a b", while the two spaces
        // in "a  b" hold no line break and stay.
        if (lineBreak)
            out += replacement;
        else
            out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string formatterEscape(std::string_view text) { return console::Escape(text); }

std::string phpStripTags(std::string_view text) {
    // Text is the only state that produces output, so a tag that is never closed swallows the rest
    // of the input.
    enum { Text, Tag, Pi, Declaration, Comment } state = Text;
    int depth = 0;
    char quote = 0;
    std::string out;
    out.reserve(text.size());
    // Past the end this gives NUL, which is not white space, so a "<" as the last character opens
    // a tag and is dropped.
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char prev = i > 0 ? text[i - 1] : '\0';
        switch (state) {
        case Text:
            if (c == '\0') break;
            if (c == '<') {
                if (quote) break;
                // A "<" before white space is literal, which keeps "a < b" whole.
                if (isSpace(at(i + 1))) {
                    out += c;
                } else {
                    state = Tag;
                }
                break;
            }
            if (c == '>') {
                if (depth > 0) {
                    --depth;
                } else if (!quote) {
                    out += c;
                }
                break;
            }
            out += c;
            break;
        case Tag:
            if (c == '!') {
                if (prev == '<') state = Declaration;
            } else if (c == '"' || c == '\'') {
                // A quote is closed only by the same character, and ">" does not end the tag while
                // one is open: <a title=">">x gives "x".
                if (i != 0 && !quote)
                    quote = c;
                else if (c == quote)
                    quote = 0;
            } else if (c == '<') {
                // Nested "<" are counted so that each needs its own ">": "<a<b>c>d" gives "d".
                if (!quote && !isSpace(at(i + 1))) ++depth;
            } else if (c == '>') {
                if (depth > 0)
                    --depth;
                else if (!quote)
                    state = Text;
            } else if (c == '?') {
                if (prev == '<') state = Pi;
            }
            break;
        case Pi:
            if (c == '>' && !quote && prev == '?') state = Text;
            break;
        case Declaration:
            if (c == '-') {
                // The state became Declaration at "!", so the second dash of "<!--" is where a
                // comment is recognised.
                if (prev == '-' && i >= 2 && text[i - 2] == '!') state = Comment;
            } else if (c == '>') {
                if (depth > 0)
                    --depth;
                else if (!quote)
                    state = Text;
            }
            break;
        case Comment:
            // Only "-->" ends a comment; quotes and tags inside it have no effect.
            if (c == '>' && i >= 2 && text[i - 1] == '-' && text[i - 2] == '-') state = Text;
            break;
        }
    }
    return out;
}

std::string replaceControlBytes(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not pass for control bytes. A
    // carriage return is replaced too.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            clean += "\xEF\xBF\xBD";
        else
            clean += char(c);
    }
    return clean;
}

std::string escapeOutside(std::string_view text) { return console::Escape(replaceControlBytes(text)); }

// Matches do not overlap and inserted text is not searched again: replacing "aa" by "b" in "aaa"
// gives "ba". `from` must not be empty, since the search moves on by its length.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
        out.append(text.substr(start, at - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace ravlin::cli
