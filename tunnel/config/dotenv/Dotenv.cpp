/*
 * Turns an environment file into names and values and stores them in a Repository. Read loads the
 * bytes and makes them UTF-8, Parse groups lines into entries and runs each value through a state
 * machine, and Load resolves references and stores the entries in order. Parsing looks no variable
 * up: a Value holds its text in Chars and, in Vars, the offsets of the '$' characters that may
 * begin a reference, so an escaped or single-quoted '$' stays plain text. Failures come back as
 * Error values, and both Parse and Load stop at the first one.
 */
#include "tunnel/config/dotenv/Dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utf8proc.h>

#include <cerrno>

#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::dotenv {

namespace {

const char* const invalidPath = "Dotenv\\Exception\\InvalidPathException";
const char* const invalidFile = "Dotenv\\Exception\\InvalidFileException";

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r'; }

// Length of the longest piece at i that could begin a UTF-8 sequence, at least 1, so that toUTF8
// moves on. The narrowed bounds for the second byte rule out overlong forms, surrogates and code
// points above U+10FFFF. For E2 82 41 it returns 2: one '?' replaces E2 82 and the 'A' is kept.
std::size_t maximalSubpart(std::string_view b, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    int expect = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        expect = 1;
    else if (c == 0xE0)
        expect = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        expect = 2;
    else if (c == 0xED)
        expect = 2, hi = 0x9F;
    else if (c == 0xF0)
        expect = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        expect = 3;
    else if (c == 0xF4)
        expect = 3, hi = 0x8F;
    std::size_t len = 1;
    for (int k = 0; k < expect && i + len < b.size(); ++k) {
        unsigned char n = static_cast<unsigned char>(b[i + len]);
        if (n < lo || n > hi) break;
        ++len;
        // Only the second byte of a sequence has a narrowed range; those after it may be anything
        // from 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

std::string toUTF8(std::string_view b) {
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        if (auto ch = php::decodeUtf8(b, i)) {
            out.append(b.substr(i, ch->length));
            i += ch->length;
        } else {
            out += '?';
            i += maximalSubpart(b, i);
        }
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is one line end, not two. The text "a\r\nb\n" gives "a", "b" and a last empty
            // line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// Tells whether a line closes a double-quoted value. Escaped backslashes are dropped in pairs
// first, so the quote in \\" counts and the one in \" does not. The line that opens the value
// needs two quotes, since the opening one counts too: A="x" has 2 and is complete, A="x has 1 and
// goes on.
bool looksLikeMultilineStop(std::string_view line, bool started) {
    // The count below needs a character before the quote, so a line of just a quote is tested
    // here.
    if (line == "\"") return true;
    std::string s;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
            ++i;
            continue;
        }
        s += line[i];
    }
    int count = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] != '\\' && s[i + 1] == '"') ++count;
    return started ? count > 1 : count >= 1;
}

bool looksLikeMultilineStart(std::string_view line) {
    std::size_t pair = line.find("=\"");
    if (pair == std::string_view::npos) return false;
    // With a '#' before the assignment the line is a comment, and must not draw the lines after it
    // into a value.
    if (line.substr(0, pair).find('#') != std::string_view::npos) return false;
    return !looksLikeMultilineStop(line, true);
}

std::vector<std::string> processLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool multiline = false;
    std::vector<std::string> buffer;
    for (const auto& line : lines) {
        // No start is looked for inside a value, so a continuation line that itself holds ="
        // remains part of that value.
        bool started = !multiline && looksLikeMultilineStart(line);
        std::string entry;
        if (started || multiline) {
            buffer.push_back(line);
            if (looksLikeMultilineStop(line, started)) {
                // Lines are joined with a plain line feed, whatever line end the file used.
                for (std::size_t k = 0; k < buffer.size(); ++k) entry += (k ? "\n" : "") + buffer[k];
                buffer.clear();
                multiline = false;
            } else {
                multiline = true;
            }
        } else {
            entry = line;
        }
        if (!multiline) {
            std::string_view t = php::Trim(entry);
            // Only whole entries are tested, so blank lines and lines beginning with '#' survive
            // inside a quoted value.
            if (!t.empty() && t[0] != '#') out.push_back(entry);
        }
    }
    return out;
}

std::string addcslashes(std::string_view s) {
    static const char* const names = "abtnvfr";
    std::string out;
    for (unsigned char c : s) {
        // Bytes 7 to 13 have letter escapes, found by position: tab is 9, so names[2] gives \t.
        // Other control bytes become three octal digits, as in \001, and bytes from 128 up pass
        // unchanged to keep UTF-8 text whole.
        if (c >= 7 && c <= 13) {
            out += '\\';
            out += names[c - 7];
        } else if (c < 32 || c == 127) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Finds a cut at or just below n that does not split a UTF-8 character, by stepping back to the
// last lead byte. With n 80, a three-byte character starting at byte 79 would end at 82, so the
// cut is 79; one starting at 77 ends at 80 and is kept.
std::size_t cutBytes(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        std::size_t p = n - back;
        unsigned char c = static_cast<unsigned char>(s[p]);
        if ((c & 0xC0) == 0x80) continue;
        std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return p + len > n ? p : n;
    }
    return n;
}

// Quotes only the first line of the subject after any leading line feeds, shortened to 80 bytes,
// so that a multi-line value does not spill into the message.
std::string errorMessage(std::string_view cause, std::string_view subject) {
    while (!subject.empty() && subject[0] == '\n') subject.remove_prefix(1);
    std::string_view line = subject.substr(0, subject.find('\n'));
    std::string shown(line);
    if (line.size() > 80) shown = std::string(line.substr(0, cutBytes(line, 80))) + "...";
    return "Encountered " + std::string(cause) + " at [" + addcslashes(shown) + "].";
}

struct Failure {
    std::string message;
};

bool isValidName(std::string_view name) {
    // The check of the whole name comes first because the loop uses each decoded character without
    // testing that decoding worked.
    if (name.empty() || !php::isValidUtf8(name)) return false;
    std::size_t i = 0;
    while (i < name.size()) {
        auto ch = php::decodeUtf8(name, i);
        unsigned cp = ch->codePoint;
        i += ch->length;
        if (cp == '_' || cp == '.') continue;
        if (cp < 0x80) {
            if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) continue;
            return false;
        }
        // Lower- and upper-case letters, marks and numbers of other scripts.
        switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: continue;
        default: return false;
        }
    }
    return true;
}

// Splits text into views that cover it without gaps. Blanks, line breaks and ordinary characters
// are grouped into runs; a run over 1000 bytes becomes several tokens, which parseValue handles
// one after another. The views point into text, which must outlive them.
std::vector<std::string_view> lex(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    auto kind = [](char c) {
        if (c == ' ' || c == '\t' || c == '\x0B' || c == '\f') return 1;
        if (c == '\n' || c == '\r') return 2;
        if (c == '"' || c == '#' || c == '$' || c == '\'' || c == '\\') return 3;
        return 4;
    };
    while (i < text.size()) {
        int k = kind(text[i]);
        std::size_t j = i + 1;
        // Quotes, '#', '$' and backslashes are not grouped, so "" gives two tokens and parseValue
        // can recognise each by its length of one.
        if (k != 3)
            while (j < text.size() && j - i < 1000 && kind(text[j]) == k) ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// Shortcut for values with nothing to interpret: a plain quoted text, or a bare word without
// blanks or special characters. An empty result is no error; it sends the value to the state
// machine, as "a$b" in double quotes does.
std::optional<Value> parseLiteral(std::string_view t) {
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'' &&
        t.substr(1, t.size() - 2).find('\'') == std::string_view::npos)
        return Value{std::string(t.substr(1, t.size() - 2)), {}};
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"' &&
        t.substr(1, t.size() - 2).find_first_of("\"\\$") == std::string_view::npos)
        return Value{std::string(t.substr(1, t.size() - 2)), {}};
    if (!t.empty() && t.size() <= 1000) {
        for (char c : t)
            if (isSpaceByte(c) || c == '\\' || c == '\'' || c == '"' || c == '#' || c == '$') return std::nullopt;
        return Value{std::string(t), {}};
    }
    return std::nullopt;
}

// The states are 0 for the start, 1 unquoted, 2 single-quoted, 3 double-quoted, 4 after a
// backslash in double quotes, 5 after the value and 6 in a comment. The input "a\$b$C" # x ends
// with Chars a$b$C and Vars holding just 3: the escaped '$' at offset 1 is not recorded.
std::expected<Value, std::string> parseValue(std::string_view text) {
    if (php::Trim(text).empty()) return Value{};
    if (auto v = parseLiteral(text)) return *v;
    Value out;
    int state = 0;
    for (std::string_view token : lex(text)) {
        bool one = token.size() == 1;
        char c = token[0];
        bool whitespace = isSpaceByte(c);
        auto reference = [&]() {
            // The offset is taken before the '$' is appended, so it points at the '$' itself.
            out.Vars.push_back(out.Chars.size());
            out.Chars += '$';
        };
        switch (state) {
        case 0:
            if (one && c == '\'')
                state = 2;
            else if (one && c == '"')
                state = 3;
            else if (one && c == '#')
                state = 6;
            else if (one && c == '$')
                reference(), state = 1;
            else
                out.Chars += token, state = 1;
            break;
        case 1:
            // An unquoted value ends at '#' even without a blank before it: a#b gives a. Quotes
            // and backslashes inside such a value are ordinary characters.
            if (one && c == '#')
                state = 6;
            else if (whitespace)
                state = 5;
            else if (one && c == '$')
                reference();
            else
                out.Chars += token;
            break;
        case 2:
            // Single quotes know no escapes, so a backslash before the closing quote does not keep
            // the value open.
            if (one && c == '\'')
                state = 5;
            else
                out.Chars += token;
            break;
        case 3:
            if (one && c == '"')
                state = 5;
            else if (one && c == '$')
                reference();
            else if (one && c == '\\')
                state = 4;
            else
                out.Chars += token;
            break;
        case 4:
            if (one && (c == '"' || c == '$' || c == '\\')) {
                out.Chars += token;
                state = 3;
            } else if (c == 'f' || c == 'n' || c == 'r' || c == 't' || c == 'v') {
                out.Chars += c == 'f' ? '\f' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\x0B';
                // The token may be a longer run: for \nab it is "nab", whose first letter becomes
                // the line feed while "ab" is kept.
                out.Chars += token.substr(1);
                state = 3;
            } else {
                return std::unexpected(errorMessage("an unexpected escape sequence", text));
            }
            break;
        case 5:
            if (one && c == '#')
                state = 6;
            else if (!whitespace)
                return std::unexpected(errorMessage("unexpected whitespace", text));
            break;
        case 6: break;
        }
    }
    // Ending in state 4 means that the text stopped right after a backslash, with the double quote
    // still open.
    if (state == 2 || state == 3 || state == 4) return std::unexpected(errorMessage("a missing closing quote", text));
    return out;
}

std::expected<Entry, std::string> parseEntry(const std::string& text) {
    std::size_t eq = text.find('=');
    std::string name;
    std::string_view valuePart;
    // The first '=' separates, so A=b=c gives A the value b=c. Without any '=' the entry has no
    // value at all, which Load treats differently from an empty one.
    if (eq != std::string::npos) {
        name = std::string(php::Trim(std::string_view(text).substr(0, eq)));
        valuePart = php::Trim(std::string_view(text).substr(eq + 1));
    } else {
        name = text;
    }
    if (name.empty()) return std::unexpected(errorMessage("an unexpected equals", text));
    // The prefix counts only with a blank after it, so a variable called "exported" keeps its
    // name. The length test comes first so that index 6 exists.
    if (name.size() > 6 && name.starts_with("export") && isSpaceByte(name[6])) {
        std::size_t k = 6;
        while (k < name.size() && isSpaceByte(name[k])) ++k;
        name.erase(0, k);
    }
    // One matching pair of quotes around the name is removed, after any export prefix; the minimum
    // of 3 leaves at least one character.
    if (name.size() >= 3 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
        name = name.substr(1, name.size() - 2);
    if (!isValidName(name)) return std::unexpected(errorMessage("an invalid name", name));
    if (eq == std::string::npos) return Entry{name, std::nullopt};
    auto v = parseValue(valuePart);
    if (!v) return std::unexpected(v.error());
    return Entry{name, *v};
}

}  // namespace

std::expected<std::string, Error> Read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    bool ok = fd >= 0;
    if (ok) {
        struct stat st;
        // A directory counts as an empty file. It is recognised before reading, because read fails
        // on a directory.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return std::string();
        }
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal can interrupt the read before any data arrives; that is a retry, not a
            // failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    if (!ok) {
        struct stat st;
        // A directory that could not be opened gets the same empty result instead of an error.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::string();
        return std::unexpected(Error{invalidPath, "Unable to read any of the environment file(s) at [" + path + "]."});
    }
    std::string text = toUTF8(bytes);
    // The byte order mark is valid UTF-8 and passes the conversion; left in place, it would become
    // part of the first name.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

std::expected<std::vector<Entry>, Error> Parse(std::string_view text) {
    std::vector<Entry> entries;
    for (const auto& entryText : processLines(splitLines(text))) {
        auto entry = parseEntry(entryText);
        if (!entry) return std::unexpected(Error{invalidFile, "Failed to parse dotenv file. " + entry.error()});
        entries.push_back(std::move(*entry));
    }
    return entries;
}

namespace {

// Takes the text from a recorded '$' to the end and replaces a leading ${NAME} with its value,
// keeping what follows: with A set to b, ${A}/x gives b/x. Anything else, including $NAME without
// braces and a name that is not found, stays as written.
std::string resolveVariable(const Repository& repository, const std::string& text) {
    if (!text.starts_with("${")) return text;
    std::size_t i = 2;
    while (i < text.size()) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) break;
        ++i;
    }
    // Here i is 2 for an empty name, and equals the size when the text ends before a closing
    // brace.
    if (i == 2 || i >= text.size() || text[i] != '}') return text;
    auto found = repository.Get(text.substr(2, i - 2));
    if (!found) return text;
    return *found + text.substr(i + 1);
}

}  // namespace

std::optional<std::string> Resolve(const Repository& repository, const std::string& chars,
                                   const std::vector<std::size_t>& vars) {
    std::string text = chars;
    // Working from the right keeps the offsets still to come valid. In ${A}-${B} they are 0 and 5;
    // replacing at 5 first leaves 0 in place. It also resolves nested names: with B set to X,
    // ${A${B}} becomes ${AX}, which is then looked up.
    for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
        // substr throws for a start beyond the end, so an offset that does not fit the text is
        // passed over.
        if (*it > text.size()) continue;
        text = text.substr(0, *it) + resolveVariable(repository, text.substr(*it));
        // Checked after each replacement, so the text cannot keep growing through many references;
        // entries that each refer twice to the one above would double in size every time.
        if (text.size() > maxResolvedLength) return std::nullopt;
    }
    return text;
}

// Each entry is resolved against the repository as the entries above it left it, so their order
// matters. On an error the entries already stored stay.
std::optional<Error> Load(Repository& repository, const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        // A name without '=' clears the variable, while NAME= goes on and sets it to an empty
        // text.
        if (!e.value) {
            repository.Clear(e.Name);
            continue;
        }
        auto text = Resolve(repository, e.value->Chars, e.value->Vars);
        if (!text)
            return Error{invalidFile, "Failed to load dotenv file. The value of " + e.Name + " is longer than " +
                                          std::to_string(maxResolvedLength) +
                                          " bytes once its references are resolved."};
        repository.Set(e.Name, *text);
    }
    return std::nullopt;
}

}  // namespace ravlin::dotenv
