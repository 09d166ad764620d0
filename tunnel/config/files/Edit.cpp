// Editing configuration files line by line (so the user's comments and layout survive), atomic writes and the
// file's lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tunnel/config/filelock/FileLock.h"
#include "tunnel/config/files/Config.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::config {

namespace {

std::string dirName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the directory and its parents; gives the failure's reason.
std::optional<std::string> makeDirectories(const std::string& dir, mode_t mode) {
    if (dir.empty() || dir == "." || dir == "/") return std::nullopt;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return systemReason(ENOTDIR);
    }
    if (auto e = makeDirectories(dirName(dir), mode)) return e;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return systemReason(errno);
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> cutLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool blankOrComment(std::string_view line) {
    std::string_view t = php::Trim(line, " \t\r\n\v\f");
    return t.empty() || t[0] == '#';
}

bool continuation(std::string_view line) {
    if (line.starts_with("---") || line.starts_with("...")) return false;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '-')) return true;
    return blankOrComment(line);
}

std::optional<std::string> trailingComment(std::string_view rest) {
    rest = php::Trim(rest, " \t\r\n\v\f");
    if (rest.empty()) return std::nullopt;
    if (rest[0] == '#') return std::string(rest);
    if (rest[0] == '"' || rest[0] == '\'') {
        char q = rest[0];
        std::size_t i = 1;
        for (; i < rest.size(); ++i) {
            if (q == '"' && rest[i] == '\\') {
                ++i;
                continue;
            }
            if (rest[i] == q) {
                if (q == '\'' && i + 1 < rest.size() && rest[i + 1] == '\'') {
                    ++i;
                    continue;
                }
                break;
            }
        }
        if (i >= rest.size()) return std::nullopt;
        std::string_view after = php::Trim(rest.substr(i + 1), " \t\r\n\v\f");
        if (!after.empty() && after[0] == '#') return std::string(after);
        return std::nullopt;
    }
    if (rest[0] == '[' || rest[0] == '{') return std::nullopt;
    std::size_t hash = rest.find(" #");
    if (hash == std::string_view::npos) return std::nullopt;
    return std::string(php::Trim(rest.substr(hash), " \t\r\n\v\f"));
}

std::string hex2(unsigned c) {
    const char* digits = "0123456789abcdef";
    return {digits[(c >> 4) & 0xF], digits[c & 0xF]};
}

std::string quote(const std::string& s) {
    bool plain = true;
    for (std::size_t i = 0; i < s.size() && plain; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127)
            plain = false;
        else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85)
            plain = false;
        else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
            plain = false;
    }
    if (plain) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    }
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        }
        if (c < 32 || c == 127) {
            out += "\\x" + hex2(c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            out += "\\N";
            ++i;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\L" : "\\P";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string floatText(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, sci.ptr);
    int exponent = std::atoi(s.c_str() + s.find('e') + 1);
    std::string out;
    if (exponent < -4 || exponent >= 6) {
        out = s;
    } else {
        auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        out.assign(buf, fixed.ptr);
    }
    if (out.find('.') == std::string::npos && out.find('e') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string scalarText(const php::Value& v) {
    switch (v.kind()) {
    case php::Value::Kind::null: return "~";
    case php::Value::Kind::integer: return std::to_string(v.asInt());
    case php::Value::Kind::boolean: return v.asBool() ? "true" : "false";
    case php::Value::Kind::floating: return floatText(v.asFloat());
    case php::Value::Kind::string: return quote(v.asString());
    case php::Value::Kind::array:
        if (v.asObject().Len() == 0) return "[]";
        break;
    case php::Value::Kind::list:
        if (v.asList().empty()) return "[]";
        break;
    default: break;
    }
    return quote(php::ToString(v));
}

namespace {

std::string keyText(const std::string& key) {
    std::string lower;
    for (char c : key) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    static const char* const reserved[] = {"n", "y", "no", "on", "off", "yes", "null", "true", "false"};
    for (const char* r : reserved)
        if (lower == r) return quote(key);
    static const php::Regex plainKey(R"(^[A-Za-z_][A-Za-z0-9_-]*$)");
    if (plainKey.Matches(key)) return key;
    return quote(key);
}

void writeCollection(std::string& out, int indent, const php::Object& object, std::string_view nl);

void writeKey(std::string& out, int indent, const std::string& key, const php::Value& value, std::string_view nl) {
    out += std::string(static_cast<std::size_t>(indent), ' ') + keyText(key) + ":";
    if (value.isArray() && value.asObject().Len() > 0) {
        out += nl;
        writeCollection(out, indent + 2, value.asObject(), nl);
    } else {
        out += " " + scalarText(value);
        out += nl;
    }
}

void writeCollection(std::string& out, int indent, const php::Object& object, std::string_view nl) {
    if (isList(object)) {
        for (const auto& k : object.keys()) {
            const php::Value& element = *object.Get(k);
            out += std::string(static_cast<std::size_t>(indent), ' ') + "-";
            if (element.isArray() && element.asObject().Len() > 0) {
                std::string nested;
                writeCollection(nested, indent + 2, element.asObject(), nl);
                out += " " + nested.substr(nested.find_first_not_of(' '));
            } else {
                out += " " + scalarText(element);
                out += nl;
            }
        }
        return;
    }
    for (const auto& k : object.keys()) writeKey(out, indent, k, *object.Get(k), nl);
}

std::string editKey(const std::string& text, const std::string& key, const php::Value& value, bool remove,
                    std::string_view nl) {
    std::vector<std::string> lines = cutLines(text);
    php::Regex pattern(keyPattern(key, false));
    std::optional<std::size_t> found;
    std::size_t matchEnd = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto m = pattern.Search(lines[i])) {
            if (found) return text;
            found = i;
            matchEnd = static_cast<std::size_t>((*m)[0]->data() - lines[i].data()) + (*m)[0]->size();
        }
    }
    if (!found) {
        if (remove) return text;
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += nl;
        return out + renderKey(key, value, nl);
    }
    std::size_t end = *found + 1;
    while (end < lines.size() && continuation(lines[end])) ++end;
    while (end > *found + 1 && blankOrComment(lines[end - 1])) --end;
    std::string out;
    for (std::size_t i = 0; i < *found; ++i) out += lines[i];
    if (!remove) {
        std::string rendering = renderKey(key, value, nl);
        if (auto comment = trailingComment(std::string_view(lines[*found]).substr(matchEnd))) {
            std::size_t firstEnd = rendering.find(nl);
            rendering.insert(firstEnd, " " + *comment);
        }
        out += rendering;
    }
    for (std::size_t i = end; i < lines.size(); ++i) out += lines[i];
    return out;
}

}  // namespace

std::string renderKey(const std::string& key, const php::Value& value, std::string_view newline) {
    std::string out;
    writeKey(out, 0, key, normalize(value), newline);
    return out;
}

std::optional<std::string> writeFile(const std::string& path, std::string_view data, unsigned mode) {
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return systemReason(errno);
        target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string tmp = dirName(target) + "/." + baseName(target) + ".XXXXXX.tmp";
    int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
    if (fd < 0) return systemReason(errno);
    auto failWith = [&](int error) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return systemReason(error);
    };
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWith(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return failWith(errno);
    if (::fsync(fd) != 0) return failWith(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return systemReason(e);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return systemReason(e);
    }
    return std::nullopt;
}

std::function<void()> lock(const std::string& path) {
    return filelock::LockPath(dirName(path) + "/." + baseName(path) + ".lock");
}

EditResult Edit(const std::string& path, const std::vector<Change>& changes) {
    EditResult result;
    if (auto e = makeDirectories(dirName(path), 0777)) {
        result.error = FileError{path, *e, true};
        return result;
    }
    auto release = lock(path);
    struct Release {
        std::function<void()>& f;
        ~Release() { f(); }
    } releaseOnReturn{release};

    bool existed = exists(path);
    std::string old;
    if (!existed) {
        old = headerLine();
    } else {
        auto text = readFile(path);
        if (!text) {
            result.error = FileError{path, text.error(), false};
            return result;
        }
        old = *text;
    }
    auto parsed = parse(old);
    if (!parsed) {
        result.error = FileError{path, parsed.error(), false};
        return result;
    }
    php::Object expected;
    if (!parsed->isNull()) {
        php::Value content = normalize(*parsed);
        if (!content.isArray() ||
            (parsed->isArray() && parsed->asArray()->isList() && !parsed->asArray()->keys.empty())) {
            result.error = FileError{path, LineError{1, "the file must be a mapping of settings"}, false};
            return result;
        }
        expected = content.asObject();
    }
    const php::Object original = expected;
    std::string newline = old.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string working = old;
    for (const auto& change : changes) {
        const php::Value* before = original.Get(change.Key);
        if (!change.Remove && before && before->isString() && isWholeReference(before->asString()))
            result.notes.push_back("`" + change.Key + "` in " + path + " was " + before->asString() +
                                   " and now holds the value itself.");
        if (change.Remove)
            expected.Delete(change.Key);
        else
            expected.Set(change.Key, literal(normalize(change.Value)));
        const php::Value* now = expected.Get(change.Key);
        working = editKey(working, change.Key, now ? *now : php::Value(), change.Remove, newline);
    }
    std::string text;
    auto reread = parse(working);
    bool same = false;
    if (reread) {
        php::Value content = reread->isNull() ? php::Value(php::Object()) : normalize(*reread);
        same = content.isArray() && equal(content, php::Value(expected));
    }
    if (same) {
        text = working;
    } else {
        std::string header = headerLine();
        header.pop_back();
        text = header + newline;
        for (const auto& k : expected.keys()) text += renderKey(k, *expected.Get(k), newline);
        if (existed) {
            if (auto e = writeFile(path + ".bak", old, 0600)) {
                result.error = FileError{path + ".bak", *e, true};
                return result;
            }
            result.notes.push_back("Rewrote " + path +
                                   " without its comments, because its layout can't be changed line by line. The "
                                   "old file is " +
                                   path + ".bak.");
        }
    }
    if (auto e = writeFile(path, text, 0600)) result.error = FileError{path, *e, true};
    return result;
}

std::optional<FileError> WriteTemplate(const std::string& path) {
    if (auto e = makeDirectories(dirName(path), 0755)) return FileError{path, *e, true};
    if (auto e = writeFile(path, defaultFile(), 0600)) return FileError{path, *e, true};
    return std::nullopt;
}

}  // namespace ravlin::config
