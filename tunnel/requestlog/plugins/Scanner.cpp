#include "tunnel/requestlog/plugins/Scanner.h"

#include <optional>

namespace ravlin::plugins {

namespace {

constexpr int maxNesting = 64;

bool labelStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool labelByte(unsigned char c) { return labelStart(c) || (c >= '0' && c <= '9'); }
bool lineBreak(char c) { return c == '\n' || c == '\r'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::size_t labelLength(std::string_view text) {
    if (text.empty() || !labelStart(static_cast<unsigned char>(text[0]))) return 0;
    std::size_t n = 1;
    while (n < text.size() && labelByte(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

std::vector<phpToken> lexPHP(std::string_view text) { return phpLexer(text).run(); }

std::vector<phpToken> phpLexer::run() {
    while (pos < src.size()) {
        inlineHTML();
        code(false);
    }
    return std::move(tokens);
}

void phpLexer::inlineHTML() {
    std::size_t open = src.find("<?", pos);
    if (open == std::string_view::npos) {
        pos = src.size();
        return;
    }
    pos = open + 2;
    if (pos < src.size() && src[pos] == '=') {
        ++pos;
        emit(valueToken, "<?=");
        return;
    }
    if (pos + 3 <= src.size() && lower(src.substr(pos, 3)) == "php" &&
        (pos + 3 == src.size() || blank(src[pos + 3]) || lineBreak(src[pos + 3])))
        pos += 3;
    emit(punctuationToken, ";");
}

void phpLexer::interpolation() {
    pos += 2;
    if (nesting_ >= maxNesting) return;
    ++nesting_;
    std::size_t kept = tokens.size();
    code(true);
    tokens.resize(kept);
    --nesting_;
}

void phpLexer::interpolated(char quote) {
    ++pos;
    while (pos < src.size()) {
        char c = src[pos];
        if (c == quote) {
            ++pos;
            return;
        }
        if (c == '\\' && pos + 1 < src.size() && !lineBreak(src[pos + 1])) {
            pos += 2;
        } else if (src.substr(pos, 2) == "{$" || src.substr(pos, 2) == "${") {
            interpolation();
        } else {
            ++pos;
        }
    }
}

bool phpLexer::closes(std::size_t at, std::string_view label, std::size_t& after) const {
    if (at >= src.size() || !lineBreak(src[at])) return false;
    at += src.substr(at, 2) == "\r\n" ? 2 : 1;
    while (at < src.size() && blank(src[at])) ++at;
    if (src.substr(at, label.size()) != label) return false;
    at += label.size();
    if (at < src.size() && labelByte(static_cast<unsigned char>(src[at]))) return false;
    after = at;
    return true;
}

void phpLexer::heredoc() {
    std::size_t start = pos;
    std::size_t p = pos + 3;
    while (p < src.size() && blank(src[p])) ++p;
    char quote = 0;
    if (p < src.size() && (src[p] == '\'' || src[p] == '"')) quote = src[p++];
    std::size_t len = labelLength(src.substr(std::min(p, src.size())));
    std::string_view label = src.substr(std::min(p, src.size()), len);
    p += len;
    bool ok = len > 0;
    if (ok && quote) ok = p < src.size() && src[p++] == quote;
    ok = ok && p < src.size() && lineBreak(src[p]);
    if (!ok) {
        emit(punctuationToken, src.substr(start, 2));
        pos = start + 2;
        return;
    }
    pos = p;
    std::size_t after = 0;
    if (quote == '\'') {
        for (; pos < src.size(); ++pos)
            if (closes(pos, label, after)) break;
        pos = pos < src.size() ? after : src.size();
    } else {
        while (pos < src.size()) {
            if (closes(pos, label, after)) {
                pos = after;
                break;
            }
            if (src[pos] == '\\' && pos + 1 < src.size() && !lineBreak(src[pos + 1])) {
                pos += 2;
            } else if (src.substr(pos, 2) == "{$" || src.substr(pos, 2) == "${") {
                interpolation();
            } else {
                ++pos;
            }
        }
    }
    emit(valueToken, "<<<");
}

void phpLexer::name() {
    std::size_t start = pos;
    if (src[pos] == '\\') ++pos;
    pos += labelLength(src.substr(pos));
    while (pos + 1 < src.size() && src[pos] == '\\' && labelStart(static_cast<unsigned char>(src[pos + 1]))) {
        ++pos;
        pos += labelLength(src.substr(pos));
    }
    emit(nameToken, src.substr(start, pos - start));
}

void phpLexer::code(bool inInterpolation) {
    int braces = 0;
    auto singleQuoted = [&](std::size_t quoteAt) {
        std::size_t p = quoteAt + 1;
        while (p < src.size() && src[p] != '\'') p += src[p] == '\\' ? 2 : 1;
        p = std::min(p + 1, src.size());
        emit(valueToken, src.substr(quoteAt, p - quoteAt));
        pos = p;
    };
    while (pos < src.size()) {
        char c = src[pos];
        std::string_view two = src.substr(pos, 2);
        auto next = [&](std::size_t k) -> unsigned char {
            return pos + k < src.size() ? static_cast<unsigned char>(src[pos + k]) : 0;
        };
        if (blank(c) || lineBreak(c)) {
            ++pos;
        } else if (two == "?>") {
            pos += 2;
            if (!inInterpolation) {
                emit(punctuationToken, ";");
                return;
            }
        } else if (two == "#[") {
            emit(punctuationToken, "#[");
            pos += 2;
        } else if (c == '#' || two == "//") {
            while (pos < src.size() && !lineBreak(src[pos]) && src.substr(pos, 2) != "?>") ++pos;
        } else if (two == "/*") {
            std::size_t end = src.find("*/", pos + 2);
            pos = end == std::string_view::npos ? src.size() : end + 2;
        } else if (c == '$' && labelStart(next(1))) {
            std::size_t len = 1 + labelLength(src.substr(pos + 1));
            emit(valueToken, src.substr(pos, len));
            pos += len;
        } else if (c == '"' || c == '`') {
            interpolated(c);
            emit(valueToken, "string");
        } else if (c == '\'') {
            singleQuoted(pos);
        } else if ((c == 'b' || c == 'B') && next(1) == '\'') {
            singleQuoted(pos + 1);
        } else if ((c == 'b' || c == 'B') && next(1) == '"') {
            ++pos;
            interpolated('"');
            emit(valueToken, "string");
        } else if ((c == 'b' || c == 'B') && src.substr(pos + 1, 3) == "<<<") {
            ++pos;
            heredoc();
        } else if (src.substr(pos, 3) == "<<<") {
            heredoc();
        } else if (labelStart(static_cast<unsigned char>(c)) || (c == '\\' && labelStart(next(1)))) {
            name();
        } else if (c >= '0' && c <= '9') {
            std::size_t start = pos++;
            while (pos < src.size() && (labelByte(static_cast<unsigned char>(src[pos])) || src[pos] == '.')) ++pos;
            emit(valueToken, src.substr(start, pos - start));
        } else if (c == '{') {
            emit(punctuationToken, "{");
            ++braces;
            ++pos;
        } else if (c == '}') {
            ++pos;
            if (inInterpolation && braces == 0) return;
            emit(punctuationToken, "}");
            --braces;
        } else if (src.substr(pos, 3) == "?->") {
            emit(punctuationToken, src.substr(pos, 3));
            pos += 3;
        } else if (two == "??" || two == "::" || two == "->") {
            emit(punctuationToken, two);
            pos += 2;
        } else {
            emit(punctuationToken, src.substr(pos, 1));
            ++pos;
        }
    }
}

std::size_t parseUse(const std::vector<phpToken>& tokens, std::size_t start, useMap& uses) {
    std::size_t i = start;
    bool statementImportsOther = false;
    if (i < tokens.size() && tokens[i].kind == nameToken) {
        auto first = lower(tokens[i].text);
        if (first == "function" || first == "const") {
            statementImportsOther = true;
            ++i;
        }
    }
    std::string prefix;
    while (i < tokens.size()) {
        const auto& t = tokens[i];
        if (t.kind == punctuationToken && t.text == ";") return i;
        if (t.kind != nameToken) {
            ++i;
            continue;
        }
        bool itemImportsOther = false;
        std::string_view item = t.text;
        auto word = lower(item);
        if ((word == "function" || word == "const") && i + 1 < tokens.size() && tokens[i + 1].kind == nameToken) {
            itemImportsOther = true;
            item = tokens[++i].text;
        }
        if (item.starts_with('\\')) item.remove_prefix(1);
        if (i + 2 < tokens.size() && tokens[i + 1].text == "\\" && tokens[i + 2].text == "{") {
            prefix = std::string(item) + "\\";
            i += 3;
            continue;
        }
        std::size_t slash = item.rfind('\\');
        std::string_view alias = slash == std::string_view::npos ? item : item.substr(slash + 1);
        if (i + 2 < tokens.size() && lower(tokens[i + 1].text) == "as" && tokens[i + 2].kind == nameToken) {
            alias = tokens[i + 2].text;
            i += 2;
        }
        if (!statementImportsOther && !itemImportsOther) uses[lower(alias)] = lower(prefix + std::string(item));
        ++i;
    }
    return tokens.size();
}

std::string resolveClassName(std::string_view name, std::string_view ns, const useMap& uses) {
    std::string n = lower(name);
    auto qualified = [&](std::string_view rest) {
        return ns.empty() ? std::string(rest) : std::string(ns) + "\\" + std::string(rest);
    };
    if (n.starts_with('\\')) return n.substr(1);
    if (n.starts_with("namespace\\")) return qualified(std::string_view(n).substr(10));
    std::size_t slash = n.find('\\');
    auto it = uses.find(n.substr(0, slash));
    if (it != uses.end()) return slash == std::string::npos ? it->second : it->second + n.substr(slash);
    return qualified(n);
}

std::vector<declaredClass> declaredClasses(std::string_view text) {
    const auto tokens = lexPHP(text);
    std::vector<declaredClass> out;
    std::string ns;
    bool braced = false;
    useMap uses;
    long depth = 0, brackets = 0;
    std::vector<long> functionBodies, conditions;
    // The bracket depth of a function's parameter list that a body may follow ("marked" when there is one); no
    // optional, as GCC 12 takes its reads for reads of an unset value.
    bool functionMarked = false;
    long functionMark = 0;
    bool statementStart = true, conditionClosed = false, nameAtStart = false, inCase = false;
    long caseBraces = 0, caseQuestions = 0;

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        bool caseLevel = inCase && brackets == 0 && caseBraces == 0;
        bool closedBefore = conditionClosed, nameBefore = nameAtStart;
        conditionClosed = nameAtStart = false;
        if (t.kind == punctuationToken && t.text.size() == 1) {
            switch (t.text[0]) {
            case '(':
            case '[':
                ++brackets;
                statementStart = false;
                break;
            case ')':
            case ']':
                if (!conditions.empty() && conditions.back() + 1 == brackets) {
                    conditions.pop_back();
                    conditionClosed = true;
                }
                --brackets;
                statementStart = false;
                break;
            case '{':
                if (functionMarked && functionMark == brackets) {
                    functionBodies.push_back(depth + 1);
                    functionMarked = false;
                }
                if (inCase && brackets == 0) ++caseBraces;
                ++depth;
                statementStart = true;
                break;
            case '}':
                if (!functionBodies.empty() && functionBodies.back() == depth) functionBodies.pop_back();
                if (braced && depth == 1) {
                    ns.clear();
                    uses.clear();
                    braced = false;
                }
                --depth;
                statementStart = true;
                if (inCase && brackets == 0) {
                    if (caseBraces > 0)
                        --caseBraces;
                    else
                        inCase = false;
                }
                break;
            case ';':
                if (functionMarked && functionMark == brackets) functionMarked = false;
                if (caseLevel) inCase = false;
                statementStart = true;
                break;
            case ',':
                if (caseLevel) inCase = false;
                statementStart = false;
                break;
            case '?':
                if (caseLevel) ++caseQuestions;
                statementStart = false;
                break;
            case ':':
                if (caseLevel) {
                    if (caseQuestions > 0) {
                        --caseQuestions;
                        statementStart = false;
                    } else {
                        inCase = false;
                        statementStart = true;
                    }
                } else {
                    statementStart = closedBefore || nameBefore;
                }
                break;
            default: statementStart = false;
            }
            continue;
        }
        if (t.kind == punctuationToken && t.text == "#[") {
            int open = 1;
            while (++i < tokens.size()) {
                if (tokens[i].text == "[" || tokens[i].text == "#[")
                    ++open;
                else if (tokens[i].text == "]")
                    --open;
                if (open == 0) break;
            }
            continue;
        }
        if (t.kind != nameToken) {
            statementStart = false;
            continue;
        }
        std::string word = lower(t.text);
        bool member =
            i > 0 && (tokens[i - 1].text == "->" || tokens[i - 1].text == "?->" || tokens[i - 1].text == "::");
        nameAtStart = statementStart && !member;
        if (!member) {
            if (word == "function") {
                functionMark = brackets;
                functionMarked = true;
            } else if (word == "if" || word == "elseif" || word == "while" || word == "for" || word == "foreach" ||
                       word == "switch" || word == "declare") {
                if (i + 1 < tokens.size() && tokens[i + 1].text == "(") conditions.push_back(brackets);
            } else if (word == "__halt_compiler") {
                return out;
            }
        }
        if (!statementStart || member || brackets > 0 || !functionBodies.empty()) {
            statementStart = false;
            continue;
        }
        bool topLevel = depth == (braced ? 1 : 0);
        if (word == "use") {
            if (topLevel) {
                i = parseUse(tokens, i + 1, uses);
                statementStart = true;
            } else {
                statementStart = false;
            }
        } else if (word == "case" || word == "default") {
            if (!inCase) caseBraces = caseQuestions = 0;
            inCase = true;
            statementStart = false;
        } else if (word == "abstract" || word == "final" || word == "readonly") {
            // a modifier: the declaration still stands at statement start
        } else if (word == "class") {
            if (i + 1 < tokens.size() && tokens[i + 1].kind == nameToken) {
                declaredClass d;
                d.name = lower(tokens[i + 1].text);
                if (!ns.empty()) d.name = ns + "\\" + d.name;
                if (i + 3 < tokens.size() && lower(tokens[i + 2].text) == "extends" &&
                    tokens[i + 3].kind == nameToken) {
                    d.parent = resolveClassName(tokens[i + 3].text, ns, uses);
                    i += 3;
                } else {
                    i += 1;
                }
                out.push_back(std::move(d));
            }
            statementStart = false;
        } else if (word == "namespace") {
            if (topLevel) {
                ns.clear();
                if (i + 1 < tokens.size() && tokens[i + 1].kind == nameToken) ns = lower(tokens[++i].text);
                uses.clear();
                if (i + 1 < tokens.size() && tokens[i + 1].text == "{") {
                    ++i;
                    ++depth;
                    braced = true;
                }
                statementStart = true;
            } else {
                statementStart = false;
            }
        } else {
            statementStart = false;
        }
    }
    return out;
}

}  // namespace ravlin::plugins
