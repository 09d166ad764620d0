// The lexer follows PHP's lexical grammar as far as configuration files use it. It never decodes: literal values
// come from the token texts later, so a token is only a kind, a view and a line.
#include <algorithm>
#include <array>
#include <cstring>

#include "tunnel/config/phpconfig/Literals.h"
#include "tunnel/config/phpconfig/PhpConfig.h"

namespace ravlin::phpconfig {

namespace {

using K = tokenKind;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isBinDigit(char c) { return c == '0' || c == '1'; }
bool isOctDigit(char c) { return c >= '0' && c <= '7'; }
bool isNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
bool isNameByte(char c) { return isNameStart(c) || isDigit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (lower(s[k]) != prefix[k]) return false;
    return true;
}

constexpr std::array<std::string_view, 58> operators = {
    "<=>", "===", "!==", "**=", "...", "<<=", ">>=", "?\?=", "?->", "==", "!=", "<>", "<=", ">=", "=>",
    "->",  "::",  "&&",  "||",  "++",  "--",  "+=",  "-=",   "*=",  "/=", ".=", "%=", "&=", "|=", "^=",
    "<<",  ">>",  "??",  "**",  ";",   ",",   ".",   "(",    ")",   "[",  "]",  "+",  "-",  "*",  "/",
    "%",   "=",   "<",   ">",   "!",   "?",   ":",   "&",    "|",   "^",  "~",  "@",  "$"};

std::size_t runOf(std::string_view s, bool (*cls)(char)) {
    std::size_t n = 0;
    while (n < s.size() && cls(s[n])) ++n;
    return n;
}

std::size_t digitsLen(std::string_view s, bool (*cls)(char)) {
    std::size_t n = runOf(s, cls);
    while (n > 0 && n + 1 < s.size() && s[n] == '_' && cls(s[n + 1])) n += 1 + runOf(s.substr(n + 1), cls);
    return n;
}

std::size_t qualifiedLen(std::string_view s) {
    std::size_t n = runOf(s, isNameByte);
    while (n + 1 < s.size() && s[n] == '\\' && isNameStart(s[n + 1])) n += 1 + runOf(s.substr(n + 1), isNameByte);
    return n;
}

std::size_t prefixedIntLen(std::string_view s) {
    if (s.size() <= 2 || s[0] != '0') return 0;
    bool (*cls)(char) = nullptr;
    switch (s[1]) {
    case 'x':
    case 'X': cls = isHexDigit; break;
    case 'b':
    case 'B': cls = isBinDigit; break;
    case 'o':
    case 'O': cls = isOctDigit; break;
    default: return 0;
    }
    if (!cls(s[2])) return 0;
    return 2 + digitsLen(s.substr(2), cls);
}

std::size_t lineBreakLen(std::string_view s) {
    if (s.starts_with("\r\n")) return 2;
    if (!s.empty() && (s[0] == '\n' || s[0] == '\r')) return 1;
    return 0;
}

std::size_t heredocStart(std::string_view s) {
    if (!s.starts_with("<<<")) return 0;
    std::size_t n = 3;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    char quote = 0;
    if (n < s.size() && (s[n] == '\'' || s[n] == '"')) quote = s[n++];
    if (n >= s.size() || !isNameStart(s[n])) return 0;
    n += runOf(s.substr(n), isNameByte);
    if (quote) {
        if (n >= s.size() || s[n] != quote) return 0;
        ++n;
    }
    std::size_t br = lineBreakLen(s.substr(n));
    return br ? n + br : 0;
}

// Whether the text starts with the label and the label is followed by a byte that is not a name byte.
bool closingLabel(std::string_view s, std::string_view label) {
    return s.size() > label.size() && s.starts_with(label) && !isNameByte(s[label.size()]);
}

std::size_t castLen(std::string_view s, std::string* word) {
    std::size_t n = 1;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    std::size_t w = n;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
    std::string letters;
    for (std::size_t k = w; k < n; ++k) letters += lower(s[k]);
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
    if (n >= s.size() || s[n] != ')' || !castType(letters)) return 0;
    *word = letters;
    return n + 1;
}

// Thrown inside the lexer only, caught by lex: errors end lexing wherever they arise.
struct Failure {
    Error error;
};

constexpr int maxStringNesting = 64;

struct lexer {
    std::string_view src;
    std::size_t pos = 0;
    int line = 1;
    std::vector<token> toks;
    int stringDepth = 0;

    std::string_view rest() const { return src.substr(pos); }
    bool at(std::string_view s) const { return rest().starts_with(s); }
    char byte(std::size_t off = 0) const { return pos + off < src.size() ? src[pos + off] : '\0'; }
    bool has(std::size_t off = 0) const { return pos + off < src.size(); }

    [[noreturn]] void syntax(std::string msg) { throw Failure{Error::syntax(std::move(msg), line)}; }
    [[noreturn]] void unsupported(std::string what) { throw Failure{Error::unsupported(std::move(what), line)}; }

    void emit(K kind, std::size_t end) {
        std::string_view text = src.substr(pos, end - pos);
        toks.push_back({kind, text, line});
        line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        pos = end;
    }

    void run() {
        while (pos < src.size()) {
            inlineHTML();
            if (pos >= src.size()) break;
            script(false);
        }
    }

    void inlineHTML() {
        std::size_t tag = src.find("<?", pos);
        if (tag == std::string_view::npos)
            tag = src.size();
        else {
            std::string_view after = src.substr(tag + 2);
            if (!startsWithNoCase(after, "php") && !after.starts_with("=")) unsupported("short open tag <?");
        }
        if (tag > pos) emit(K::tokInlineHTML, tag);
        if (tag >= src.size()) return;
        if (at("<?=")) unsupported("<?= tag");
        std::size_t end = pos + 5;
        if (end < src.size()) {
            char c = src[end];
            if (c == '\t' || c == '\n' || c == ' ')
                end += 1;
            else if (c == '\r')
                end += (end + 1 < src.size() && src[end + 1] == '\n') ? 2 : 1;
            else
                unsupported("<?php without whitespace after it");
        }
        emit(K::tokOpenTag, end);
    }

    void script(bool stringMode) {
        long depth = 0;
        while (pos < src.size()) {
            char c = byte();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                std::size_t e = pos;
                while (e < src.size() && (src[e] == ' ' || src[e] == '\t' || src[e] == '\r' || src[e] == '\n')) ++e;
                emit(K::tokWhitespace, e);
            } else if (at("?>")) {
                if (stringMode) unsupported("?> in a string");
                emit(K::tokCloseTag, pos + 2 + lineBreakLen(src.substr(pos + 2)));
                return;
            } else if (c == '{') {
                emit(K::tokOp, pos + 1);
                ++depth;
            } else if (c == '}') {
                emit(K::tokOp, pos + 1);
                if (stringMode && depth == 0) return;
                --depth;
            } else if (at("#[")) {
                unsupported("attributes");
            } else if (c == '#' || at("//")) {
                std::size_t e = pos;
                while (e < src.size() && src[e] != '\n' && src[e] != '\r' && !src.substr(e).starts_with("?>")) ++e;
                emit(K::tokComment, e);
            } else if (at("/*")) {
                blockComment();
            } else if (c == '$' && has(1) && isNameStart(byte(1))) {
                emit(K::tokVariable, pos + 1 + runOf(src.substr(pos + 1), isNameByte));
            } else if ((c == 'b' || c == 'B') && (byte(1) == '\'' || byte(1) == '"') && has(1)) {
                quoted(pos + 1);
            } else if ((c == 'b' || c == 'B') && heredocStart(src.substr(pos + 1)) > 0) {
                heredoc(pos + 1 + heredocStart(src.substr(pos + 1)));
            } else if (isNameStart(c)) {
                name();
            } else if (c == '\\') {
                if (has(1) && isNameStart(byte(1)))
                    emit(K::tokFullyQualifiedName, pos + 1 + qualifiedLen(src.substr(pos + 1)));
                else
                    emit(K::tokBackslash, pos + 1);
            } else if (isDigit(c) || (c == '.' && has(1) && isDigit(byte(1)))) {
                number();
            } else if (c == '\'' || c == '"') {
                quoted(pos);
            } else if (c == '<' && heredocStart(rest()) > 0) {
                heredoc(pos + heredocStart(rest()));
            } else if (c == '`') {
                unsupported("backticks");
            } else if (std::string word; c == '(' && castLen(rest(), &word) > 0) {
                std::size_t n = castLen(rest(), &word);
                if (*castType(word) == '\0') unsupported("cast " + std::string(src.substr(pos, n)));
                emit(K::tokCast, pos + n);
            } else {
                auto op = std::find_if(operators.begin(), operators.end(), [&](std::string_view o) { return at(o); });
                if (op != operators.end()) {
                    emit(K::tokOp, pos + op->size());
                } else if (c == '\0') {
                    syntax("Unexpected null byte");
                } else {
                    // The byte read as a code point: a byte above 0x7f never gets here (it starts a name).
                    syntax(std::string("Unexpected character \"") + c + "\"");
                }
            }
        }
        if (stringMode) syntax("Unterminated string");
    }

    void blockComment() {
        bool doc =
            byte(2) == '*' && has(3) && (byte(3) == ' ' || byte(3) == '\t' || byte(3) == '\r' || byte(3) == '\n');
        std::size_t close = src.find("*/", pos + (doc ? 4 : 2));
        if (close == std::string_view::npos) syntax("Unterminated comment");
        emit(doc ? K::tokDocComment : K::tokComment, close + 2);
    }

    void name() {
        std::size_t whole = qualifiedLen(rest());
        std::size_t first = runOf(rest(), isNameByte);
        if (whole == first)
            emit(K::tokName, pos + whole);
        else if (first == 9 && startsWithNoCase(rest(), "namespace"))
            emit(K::tokRelativeName, pos + whole);
        else
            emit(K::tokQualifiedName, pos + whole);
    }

    void number() {
        std::string_view s = rest();
        if (std::size_t n = prefixedIntLen(s)) {
            emit(parsePrefixedInt(s.substr(0, n)).second ? K::tokFloat : K::tokInt, pos + n);
            return;
        }
        std::size_t n = digitsLen(s, isDigit);
        bool isFloat = false;
        if (n < s.size() && s[n] == '.' && (n > 0 || (n + 1 < s.size() && isDigit(s[n + 1])))) {
            n += 1 + digitsLen(s.substr(n + 1), isDigit);
            isFloat = true;
        }
        if (n < s.size() && (s[n] == 'e' || s[n] == 'E')) {
            std::size_t e = n + 1;
            if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
            if (e < s.size() && isDigit(s[e])) {
                n = e + digitsLen(s.substr(e), isDigit);
                isFloat = true;
            }
        }
        if (!isFloat && parseDecimalOrOctal(s.substr(0, n)).second) isFloat = true;
        emit(isFloat ? K::tokFloat : K::tokInt, pos + n);
    }

    bool interpolationStart(std::size_t at) const {
        if (at + 1 >= src.size()) return false;
        char a = src[at], b = src[at + 1];
        return (a == '$' && (isNameStart(b) || b == '{')) || (a == '{' && b == '$');
    }

    void quoted(std::size_t q) {
        char quote = src[q];
        for (std::size_t k = q + 1; k < src.size(); ++k) {
            if (src[k] == '\\') {
                ++k;
            } else if (src[k] == quote) {
                emit(K::tokString, k + 1);
                return;
            } else if (quote == '"' && interpolationStart(k)) {
                emit(K::tokDoubleQuote, q + 1);
                encapsed(false, {});
                return;
            }
        }
        syntax("Unterminated string");
    }

    void encapsed(bool inHeredoc, std::string_view label) {
        // Strings inside interpolations inside strings recurse; deep nesting would overflow the stack.
        struct Level {
            int& depth;
            ~Level() { --depth; }
        } level{++stringDepth};
        if (stringDepth > maxStringNesting) unsupported("strings nested more than 64 levels deep");
        while (pos < src.size()) {
            char c = byte();
            if (!inHeredoc && c == '"') {
                emit(K::tokDoubleQuote, pos + 1);
                return;
            }
            if (c == '$' && has(1) && isNameStart(byte(1))) {
                emit(K::tokVariable, pos + 1 + runOf(src.substr(pos + 1), isNameByte));
                variableSuffix();
            } else if (at("${")) {
                emit(K::tokDollarOpenCurly, pos + 2);
                std::size_t n = runOf(rest(), isNameByte);
                if (n > 0 && has(n) && (byte(n) == '[' || byte(n) == '}')) emit(K::tokStringVarName, pos + n);
                script(true);
            } else if (at("{$")) {
                emit(K::tokCurlyOpen, pos + 1);
                script(true);
            } else if (!inHeredoc) {
                doubleQuotesText();
            } else if (heredocText(label)) {
                return;
            }
        }
        syntax(inHeredoc ? "Unterminated heredoc" : "Unterminated string");
    }

    void doubleQuotesText() {
        std::size_t e = pos + ((byte() == '\\' && has(1)) ? 2 : 1);
        while (e < src.size() && src[e] != '"' && !interpolationStart(e))
            e += (src[e] == '\\' && e + 1 < src.size()) ? 2 : 1;
        emit(K::tokEncapsedText, std::min(e, src.size()));
    }

    void variableSuffix() {
        if ((at("->") && has(2) && isNameStart(byte(2))) || (at("?->") && has(3) && isNameStart(byte(3)))) {
            emit(K::tokOp, pos + (byte() == '?' ? 3 : 2));
            emit(K::tokName, pos + runOf(rest(), isNameByte));
            return;
        }
        if (byte() != '[' || !has()) return;
        emit(K::tokOp, pos + 1);
        static constexpr std::string_view single = ";:,.|^&+-/*=%!~$<>?@[(){}\"`";
        while (pos < src.size()) {
            char c = byte();
            if (c == ']') {
                emit(K::tokOp, pos + 1);
                return;
            }
            if (c == '$' && has(1) && isNameStart(byte(1))) {
                emit(K::tokVariable, pos + 1 + runOf(src.substr(pos + 1), isNameByte));
            } else if (isDigit(c)) {
                emit(K::tokNumString, pos + std::max(digitsLen(rest(), isDigit), prefixedIntLen(rest())));
            } else if (isNameStart(c)) {
                emit(K::tokName, pos + runOf(rest(), isNameByte));
            } else if (single.find(c) != std::string_view::npos) {
                emit(K::tokOp, pos + 1);
            } else {
                syntax("Unexpected character in input");
            }
        }
        syntax("Unterminated string");
    }

    void heredoc(std::size_t openerEnd) {
        std::string_view opener = src.substr(pos, openerEnd - pos);
        std::size_t lt = opener.find("<<<");
        std::string_view label = opener.substr(lt + 3);
        while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
        bool nowdoc = label.front() == '\'';
        while (!label.empty() && (label.back() == '\r' || label.back() == '\n')) label.remove_suffix(1);
        if (label.front() == '\'' || label.front() == '"') label = label.substr(1, label.size() - 2);
        emit(K::tokHeredocStart, openerEnd);

        std::size_t s = pos;
        while (s < src.size() && (src[s] == ' ' || src[s] == '\t')) ++s;
        if (closingLabel(src.substr(s), label)) {
            emit(K::tokHeredocEnd, s + label.size());
            return;
        }
        if (!nowdoc) {
            encapsed(true, label);
            return;
        }
        for (std::size_t k = pos; k < src.size(); ++k) {
            std::size_t br = lineBreakLen(src.substr(k));
            if (!br) continue;
            if (closeAfterBreak(k + br, label)) return;
            k += br - 1;
        }
        syntax("Unterminated heredoc");
    }

    // When the label closes the doc string on the line starting at t (after its spaces and tabs): emits the text up
    // to t and the closer.
    bool closeAfterBreak(std::size_t t, std::string_view label) {
        std::size_t e = t;
        while (e < src.size() && (src[e] == ' ' || src[e] == '\t')) ++e;
        if (!closingLabel(src.substr(e), label)) return false;
        emit(K::tokHeredocText, t);
        emit(K::tokHeredocEnd, e + label.size());
        return true;
    }

    // Literal heredoc text from pos; true when the closing label was reached and emitted.
    bool heredocText(std::string_view label) {
        std::size_t k = pos;
        while (k < src.size()) {
            if (interpolationStart(k)) {
                if (k > pos) emit(K::tokHeredocText, k);
                return false;
            }
            if (src[k] == '\\' && k + 1 < src.size() && src[k + 1] != '\r' && src[k + 1] != '\n') {
                k += 2;
                continue;
            }
            if (std::size_t br = lineBreakLen(src.substr(k))) {
                if (closeAfterBreak(k + br, label)) return true;
                k += br;
                continue;
            }
            ++k;
        }
        if (k > pos) emit(K::tokHeredocText, k);
        return false;
    }
};

}  // namespace

const char* castType(std::string_view word) {
    static const std::pair<std::string_view, const char*> names[] = {
        {"int", "int"},       {"integer", "int"},   {"bool", "bool"},     {"boolean", "bool"}, {"float", "double"},
        {"double", "double"}, {"string", "string"}, {"binary", "string"}, {"array", "array"},  {"object", "object"},
        {"real", ""},         {"unset", ""},        {"void", ""}};
    for (const auto& [w, t] : names)
        if (w == word) return t;
    return nullptr;
}

std::expected<std::vector<token>, Error> lex(std::string_view text) {
    lexer l{text};
    try {
        l.run();
    } catch (Failure& f) {
        return std::unexpected(std::move(f.error));
    }
    return std::move(l.toks);
}

}  // namespace ravlin::phpconfig
