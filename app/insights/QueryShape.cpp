/*
 * Reduces SQL texts to a common shape so that statements differing only in literal values compare
 * equal. normalizeSQL nests four text passes and a UTF-8 repair, each taking the output of the one
 * before. makeQueryShapeInfo expects that normalised text, because it and extractTable find words
 * by single spaces. Nothing is shared between calls.
 */
#include "app/insights/QueryShape.h"

#include "app/insights/InsightsText.h"

namespace plix {
namespace {

// The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return. Plain
// comparisons keep the test independent of the locale and false for bytes of multi-byte letters.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordByte(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

}  // namespace

std::string replaceStringLiterals(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        if (in[i] != '\'') {
            out += in[i++];
            continue;
        }
        // A lone quote as the last byte opens nothing and is kept.
        if (i + 1 == n) {
            out += in[i];
            break;
        }
        std::size_t j = i + 1;
        bool closed = false;
        while (j < n) {
            // A backslash hides the byte after it, so \' does not close the literal.
            if (in[j] == '\\') {
                if (j + 1 >= n) break;
                j += 2;
            } else if (in[j] == '\'') {
                // A doubled quote is an escaped quote: 'it''s' is one literal and yields one "?",
                // not two.
                if (j + 1 < n && in[j + 1] == '\'') {
                    j += 2;
                } else {
                    closed = true;
                    break;
                }
            } else {
                ++j;
            }
        }
        if (closed) {
            out += '?';
            i = j + 1;
            continue;
        }
        // No closing quote up to the end. Without an escaped pair a scan from any later quote meets the same
        // bytes in the same alignment and fails too, so the rest is copied as it stands; restarting the scan at
        // every later quote would be quadratic on a truncated bulk insert. An unterminated literal holding an
        // escaped pair is treated the same way.
        out.append(in.substr(i));
        break;
    }
    return out;
}

std::string replaceNumberLiterals(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        // The byte before, read from the input, decides whether a number may start here. Digits in
        // t1, $1 or a quoted name therefore stay, as does the rest of a digit run whose first
        // digit was copied.
        if (i > 0) {
            char b = in[i - 1];
            if (isLetter(b) || isDigit(b) || b == '"' || b == '$' || b == '.' || b == '_' || b == '`') {
                out += in[i++];
                continue;
            }
        }
        // A minus sign goes with the number, so "= -5" becomes "= ?". In "3-1" the sign follows a
        // digit and is copied first, giving "?-?".
        std::size_t j = i + (in[i] == '-' ? 1 : 0);
        if (j >= n || !isDigit(in[j])) {
            out += in[i++];
            continue;
        }
        std::size_t k = j;
        while (k < n && isDigit(in[k])) ++k;
        if (k == n) {
            out += '?';
            return out;
        }
        if (in[k] == '.' && k + 1 < n && isDigit(in[k + 1])) {
            std::size_t f = k + 1;
            while (f < n && isDigit(in[f])) ++f;
            if (f == n) {
                out += '?';
                return out;
            }
            // With a letter or underscore after the fraction only the integer part is replaced:
            // 1.5e3 becomes ?.5e3, since each later byte follows a digit, dot or letter and is
            // copied.
            if (isLetter(in[f]) || in[f] == '_') {
                out += '?';
                i = k;
            } else {
                out += '?';
                i = f;
            }
            continue;
        }
        // Digits running into a letter or underscore are no number: 12ab and 0x1F stay whole.
        if (isWordByte(in[k])) {
            out += in[i++];
            continue;
        }
        out += '?';
        i = k;
    }
    return out;
}

std::string collapseInLists(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t i = 0;
    auto skipSpace = [&](std::size_t p) {
        while (p < n && isSpace(in[p])) ++p;
        return p;
    };
    while (i < n) {
        if (in[i] != '(') {
            out += in[i++];
            continue;
        }
        std::size_t p = skipSpace(i + 1);
        bool collapsed = false;
        // Runs before whitespace is collapsed, so it skips spaces around every item itself. p
        // moves only past a "?" that follows a comma; a trailing comma thus fails the test for ")"
        // below.
        if (p < n && in[p] == '?') {
            ++p;
            int more = 0;
            while (true) {
                std::size_t q = skipSpace(p);
                if (q >= n || in[q] != ',') break;
                q = skipSpace(q + 1);
                if (q >= n || in[q] != '?') break;
                p = q + 1;
                ++more;
            }
            std::size_t close = skipSpace(p);
            // At least two items are needed: (?) stays, while (?, ?) and (?, ?, ?) both become the
            // same text.
            if (more >= 1 && close < n && in[close] == ')') {
                out += "(?, \xE2\x80\xA6)";
                i = close + 1;
                collapsed = true;
            }
        }
        if (!collapsed) out += in[i++];
    }
    return out;
}

std::string collapseWhitespace(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    bool inRun = false;
    for (char c : in) {
        if (isSpace(c)) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    // NUL bytes are trimmed along with spaces, at the ends only.
    std::size_t start = 0, end = out.size();
    while (start < end && (out[start] == ' ' || out[start] == '\0')) ++start;
    while (end > start && (out[end - 1] == ' ' || out[end - 1] == '\0')) --end;
    return out.substr(start, end - start);
}

std::string normalizeSQL(std::string_view sql) {
    // Strings go first, so digits and brackets inside them are gone before the later passes look.
    // Numbers go before lists, so that (1, 2) is already (?, ?) when lists are collapsed.
    return validUtf8(collapseWhitespace(collapseInLists(replaceNumberLiterals(replaceStringLiterals(sql)))));
}

QueryShapeInfo makeQueryShapeInfo(std::string_view t) {
    QueryShapeInfo info;
    info.fingerprint = std::string(t);
    const std::string lower = lowercasedUtf8(t);
    // A view into lower, which must outlive it. The fingerprint keeps its case; verb and table are
    // lower case.
    std::string_view word = lower;
    if (std::size_t space = word.find(' '); space != std::string_view::npos) word = word.substr(0, space);
    while (!word.empty() && word.front() == '(') word.remove_prefix(1);
    info.verb = std::string(word);
    info.table = extractTable(lower, info.verb);
    return info;
}

std::string extractTable(std::string_view l, std::string_view verb) {
    std::string_view keyword;
    if (verb == "select" || verb == "delete")
        keyword = " from ";
    else if (verb == "insert" || verb == "replace")
        keyword = "into ";
    else if (verb == "update")
        keyword = "update ";
    else
        return {};
    // The first match wins. A statement without the keyword has no table.
    std::size_t at = l.find(keyword);
    if (at == std::string_view::npos) return {};
    std::string_view rest = l.substr(at + keyword.size());
    // A subquery, as in "from (select", stops at once and gives an empty name.
    std::size_t end = rest.find_first_of(" (,;");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    std::string name;
    for (char c : rest)
        if (c != '"' && c != '`' && c != '[' && c != ']') name += c;
    // Quotes are already removed, so "shop"."orders" has become shop.orders and yields orders.
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    return name;
}

}  // namespace plix
