#include "tunnel/cli/input/StringInput.h"

#include <fmt/format.h>

#include <optional>

#include "tunnel/console/Width.h"

namespace ravlin::cli {

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isQuote(char c) { return c == '"' || c == '\''; }
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the quoted string at `at`, or 0 when there is none. A backslash takes the next byte unless it is a
// line feed.
std::size_t quotedLength(std::string_view text, std::size_t at) {
    if (at >= text.size() || !isQuote(text[at])) return 0;
    char quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == quote) return i + 1 - at;
        if (text[i] == '\\') {
            if (i + 1 >= text.size() || text[i + 1] == '\n') return 0;
            ++i;
        }
    }
    return 0;
}

// Removes the pairs "' '" '' "" in one left-to-right pass, which joins adjacent quoted strings.
std::string joinQuotedStrings(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && isQuote(text[i]) && isQuote(text[i + 1])) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string stripcslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            if (i + 1 < text.size() && hexValue(text[i + 1]) >= 0) {
                int value = hexValue(text[++i]);
                if (i + 1 < text.size() && hexValue(text[i + 1]) >= 0) value = value * 16 + hexValue(text[++i]);
                out += char(value);
            } else {
                out += 'x';
            }
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                    value = value * 8 + (text[++i] - '0');
                out += char(value & 0xFF);
            } else {
                out += e;
            }
        }
    }
    return out;
}

std::expected<std::vector<std::string>, Exception> tokenizeStringInput(std::string_view text) {
    std::vector<std::string> tokens;
    std::optional<std::string> token;
    std::size_t cursor = 0;
    while (cursor < text.size()) {
        char c = text[cursor];
        if (c == '\\') {
            if (!token) token.emplace();
            if (cursor + 1 < text.size()) *token += text[cursor + 1];
            cursor += 2;
            continue;
        }
        if (isSpace(c)) {
            while (cursor < text.size() && isSpace(text[cursor])) ++cursor;
            if (token) tokens.push_back(std::move(*token));
            token.reset();
            continue;
        }
        // A word, an optional "=", and one or more quoted strings in a row.
        std::size_t wordEnd = cursor;
        while (wordEnd < text.size() && text[wordEnd] != '=' && !isQuote(text[wordEnd]) && !isSpace(text[wordEnd]))
            ++wordEnd;
        if (wordEnd > cursor) {
            std::size_t quotedStart = wordEnd < text.size() && text[wordEnd] == '=' ? wordEnd + 1 : wordEnd;
            std::size_t end = quotedStart;
            while (std::size_t n = quotedLength(text, end)) end += n;
            if (end > quotedStart) {
                if (!token) token.emplace();
                token->append(text.substr(cursor, quotedStart - cursor));
                *token += stripcslashes(joinQuotedStrings(text.substr(quotedStart + 1, end - quotedStart - 2)));
                cursor = end;
                continue;
            }
        }
        if (std::size_t n = quotedLength(text, cursor)) {
            if (!token) token.emplace();
            *token += stripcslashes(text.substr(cursor + 1, n - 2));
            cursor += n;
            continue;
        }
        console::MbUnit unit = console::mbDecode(text.substr(cursor));
        std::size_t length = unit.valid ? unit.length : 1;
        if (length == 0) {
            Exception e =
                consoleException("InvalidArgumentException",
                                 fmt::format("Unable to parse input near \"... {} ...\".", text.substr(cursor, 10)),
                                 "StringInput.php", 74);
            return std::unexpected(e);
        }
        if (!token) token.emplace();
        token->append(text.substr(cursor, length));
        cursor += length;
    }
    if (token) tokens.push_back(std::move(*token));
    return tokens;
}

std::expected<Input, Exception> NewStringInput(std::string_view text) {
    auto tokens = tokenizeStringInput(text);
    if (!tokens) return std::unexpected(tokens.error());
    return NewArgvInput(std::move(*tokens));
}

}  // namespace ravlin::cli
