#include "tunnel/php/laminas/Headers.h"

#include <array>
#include <unordered_map>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/laminas/Cookies.h"
#include "tunnel/php/laminas/DateUriHeaders.h"
#include "tunnel/php/laminas/StructuredHeaders.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

std::expected<php::Value, Error> Header::PhpValue() const {
    auto text = FieldValue();
    if (!text) return std::unexpected(text.error());
    return php::Value(std::move(*text));
}

std::string createKey(std::string_view name) {
    std::string key = asciiLower(name);
    for (char& c : key) {
        if (c == '_' || c == ' ' || c == '.') c = '-';
    }
    return key;
}

namespace {

std::string withoutHyphens(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '-') out += c;
    }
    return out;
}

Error invalidArgument(std::string message) { return Error{headerInvalidArgumentClass, std::move(message)}; }
Error runtimeError(std::string message) { return Error{headerRuntimeClass, std::move(message)}; }

const std::array<simpleClass, 33>& simpleClasses() {
    static const std::array<simpleClass, 33> rows = {{
        {"AuthenticationInfo", "Authentication-Info"},
        {"Authorization", "Authorization"},
        {"ContentDisposition", "Content-Disposition"},
        {"ContentEncoding", "Content-Encoding"},
        {"ContentLanguage", "Content-Language"},
        {"ContentLength", "Content-Length"},
        {"ContentMD5", "Content-MD5"},
        {"ContentRange", "Content-Range"},
        {"ContentTransferEncoding", "Content-Transfer-Encoding", false, true},
        {"Etag", "Etag"},
        {"Expect", "Expect"},
        {"From", "From"},
        {"Host", "Host"},
        {"IfMatch", "If-Match"},
        {"IfNoneMatch", "If-None-Match"},
        {"IfRange", "If-Range"},
        {"KeepAlive", "Keep-Alive"},
        {"MaxForwards", "Max-Forwards"},
        {"Pragma", "Pragma"},
        {"ProxyAuthenticate", "Proxy-Authenticate", true},
        {"ProxyAuthorization", "Proxy-Authorization"},
        {"Range", "Range"},
        {"Refresh", "Refresh"},
        {"Server", "Server"},
        {"TE", "TE"},
        {"Trailer", "Trailer"},
        {"TransferEncoding", "Transfer-Encoding"},
        {"Upgrade", "Upgrade"},
        {"UserAgent", "User-Agent", false, false, true},
        {"Vary", "Vary"},
        {"Via", "Via"},
        {"Warning", "Warning"},
        {"WWWAuthenticate", "WWW-Authenticate", true},
    }};
    return rows;
}

const simpleClass* simpleRow(std::string_view kindKey) {
    for (const auto& row : simpleClasses()) {
        if (asciiLower(row.cls) == kindKey) return &row;
    }
    return nullptr;
}

}  // namespace

bool IsMultipleName(std::string_view name) {
    std::string key = withoutHyphens(createKey(name));
    return key == "setcookie" || key == "wwwauthenticate" || key == "proxyauthenticate" ||
           key == "contentsecuritypolicy";
}

std::expected<HeaderLineParts, Error> splitHeaderLine(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(invalidArgument("Header must match with the format \"name:value\""));
    }
    std::string_view rest = line.substr(colon + 1);
    for (char c : rest) {
        if (!isHeaderValueByte(c)) return std::unexpected(invalidArgument("Invalid header value detected"));
    }
    return HeaderLineParts{std::string(line.substr(0, colon)), std::string(php::Ltrim(rest))};
}

std::expected<std::shared_ptr<GenericHeader>, Error> NewGenericHeader(std::string_view name, std::string_view value) {
    std::string headerName;
    // Any name given is checked and kept: "0", falsy to PHP, is a name like any other.
    if (!name.empty()) {
        static const php::Regex token(R"(^[!#$%&'*+\-.^_`|~0-9a-zA-Z]+\n?$)");
        if (!token.Matches(name)) {
            return std::unexpected(invalidArgument("Header name must be a valid RFC 7230 (section 3.2) field-name."));
        }
        headerName = std::string(name);
    }
    bool onlyWhitespace = true;
    for (char c : value) {
        if (!isHeaderValueByte(c)) return std::unexpected(invalidArgument("Invalid header value"));
        onlyWhitespace = onlyWhitespace && isWhitespace(c);
    }
    return std::make_shared<GenericHeader>(std::move(headerName), onlyWhitespace ? std::string() : std::string(value));
}

std::expected<std::vector<HeaderPtr>, Error> parseGenericHeader(std::string_view line) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    auto header = NewGenericHeader(parts->name, parts->value);
    if (!header) return std::unexpected(header.error());
    return std::vector<HeaderPtr>{*header};
}

std::expected<std::vector<HeaderPtr>, Error> parseSimpleHeader(const simpleClass& row, std::string_view line) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    std::string checked = row.normalize ? createKey(parts->name) : asciiLower(parts->name);
    if (checked != asciiLower(row.name)) {
        return std::unexpected(
            invalidArgument("Invalid header line for " + std::string(row.name) + " string: \"" + parts->name + "\""));
    }
    std::string value = row.lower ? asciiLower(parts->value) : parts->value;
    return std::vector<HeaderPtr>{
        std::make_shared<simpleHeader>(std::string(row.cls), std::string(row.name), std::move(value), row.multiple)};
}

const StructuredParser* structuredParser(std::string_view key) {
    static const std::unordered_map<std::string, StructuredParser> parsers = [] {
        std::unordered_map<std::string, StructuredParser> m;
        m["age"] = parseAge;
        m["allow"] = parseAllow;
        for (std::string k : {"accept", "acceptcharset", "acceptencoding", "acceptlanguage"}) {
            m[k] = [k](std::string_view line) { return parseAcceptHeader(k, line); };
        }
        m["connection"] = parseConnection;
        m["contenttype"] = parseContentType;
        m["acceptranges"] = parseAcceptRanges;
        m["cachecontrol"] = parseCacheControl;
        m["featurepolicy"] = [](std::string_view line) { return parsePolicy(line, false); };
        m["contentsecuritypolicy"] = [](std::string_view line) { return parsePolicy(line, true); };
        m["cookie"] = parseCookie;
        for (std::string k :
             {"date", "expires", "lastmodified", "ifmodifiedsince", "ifunmodifiedsince", "retryafter"}) {
            m[k] = [k](std::string_view line) { return parseDateHeader(k, line); };
        }
        for (std::string k : {"location", "contentlocation", "referer"}) {
            m[k] = [k](std::string_view line) { return parseLocation(k, line); };
        }
        m["origin"] = parseOrigin;
        m["setcookie"] = parseSetCookie;
        return m;
    }();
    auto it = parsers.find(std::string(key));
    return it == parsers.end() ? nullptr : &it->second;
}

std::expected<std::vector<HeaderPtr>, Error> parseHeaderLine(std::string_view kindKey, std::string_view line) {
    if (const simpleClass* row = simpleRow(kindKey)) return parseSimpleHeader(*row, line);
    if (const StructuredParser* parser = structuredParser(kindKey)) return (*parser)(line);
    return parseGenericHeader(line);
}

std::expected<php::Value, Error> fieldValue(const Header& header) { return header.PhpValue(); }

// ---- the collection ----

std::expected<Headers, Error> headersFromString(std::string_view block) {
    // No control character in a name: one of NUL bytes would trim to nothing and render as ": ", which no read
    // takes back.
    static const php::Regex headerStart(R"(^([^()><@,;:"/\[\]?={} \t\x00-\x1f\x7f]+):)");
    static const php::Regex continuation(R"(^[ \t][^\r\n]*\n?$)");
    Headers headers;
    std::optional<Headers::headerEntry> current;
    int blanks = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = block.find("\r\n", start);
        std::string_view piece =
            block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        bool blank = piece.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
        if (blank) {
            if (++blanks > 2) return std::unexpected(runtimeError("Malformed header detected"));
        } else if (blanks > 0) {
            return std::unexpected(runtimeError("Malformed header detected"));
        } else if (std::size_t lf = piece.find('\n');
                   (lf == std::string_view::npos || lf == piece.size() - 1) && headerStart.Matches(piece)) {
            if (current) headers.entries_.push_back(std::move(*current));
            std::string_view name = piece.substr(0, piece.find(':'));
            current = Headers::headerEntry{createKey(name), std::string(php::Trim(piece)), nullptr, false};
        } else if (continuation.Matches(piece)) {
            if (!current) return std::unexpected(Error{errorExceptionClass, "Undefined array key \"line\""});
            current->line += php::Trim(piece);
        } else {
            return std::unexpected(runtimeError("Line \"" + std::string(piece) + "\" does not match header format!"));
        }
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    if (current) headers.entries_.push_back(std::move(*current));
    return headers;
}

bool Headers::Has(std::string_view name) const {
    std::string key = createKey(name);
    for (const auto& e : entries_) {
        if (!e.removed && looseEquals(e.key, key)) return true;
    }
    return false;
}

std::expected<HeaderPtr, Error> Headers::load(std::size_t index) {
    if (entries_[index].header) return entries_[index].header;
    std::string kindKey = withoutHyphens(entries_[index].key);
    auto parsed = parseHeaderLine(kindKey, entries_[index].line);
    if (!parsed && parsed.error().Class == headerInvalidArgumentClass)
        parsed = parseGenericHeader(entries_[index].line);
    if (!parsed) return std::unexpected(parsed.error());
    entries_[index].header = parsed->front();
    // A line holding several headers (Set-Cookie) adds the rest at the end.
    for (std::size_t i = 1; i < parsed->size(); ++i) {
        entries_.push_back(headerEntry{entries_[index].key, "", (*parsed)[i], false});
    }
    return entries_[index].header;
}

std::expected<std::vector<HeaderPtr>, Error> Headers::Get(std::string_view name) {
    std::vector<HeaderPtr> out;
    if (!Has(name)) return out;
    std::string key = createKey(name);
    auto matches = [&](const headerEntry& e) { return !e.removed && looseEquals(e.key, key); };
    if (IsMultipleName(name)) {
        std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (!matches(entries_[i])) continue;
            if (auto loaded = load(i); !loaded) return std::unexpected(loaded.error());
        }
        for (const auto& e : entries_) {
            if (matches(e)) out.push_back(e.header);
        }
        return out;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!matches(entries_[i])) continue;
        auto loaded = load(i);
        if (!loaded) return std::unexpected(loaded.error());
        out.push_back(*loaded);
        break;
    }
    return out;
}

void Headers::AddHeader(HeaderPtr header) {
    std::string name = header->FieldName();
    std::string key = createKey(name);
    if (!IsMultipleName(name)) {
        for (auto& e : entries_) {
            if (!e.removed && looseEquals(e.key, key)) {
                e.header = std::move(header);
                e.line.clear();
                return;
            }
        }
    }
    entries_.push_back(headerEntry{key, "", std::move(header), false});
}

bool Headers::removeHeader(const Header* header) {
    for (auto& e : entries_) {
        if (!e.removed && e.header.get() == header) {
            e.removed = true;
            return true;
        }
    }
    return false;
}

std::size_t Headers::Len() const {
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.removed ? 0 : 1;
    return n;
}

std::expected<std::vector<HeaderPtr>, Error> Headers::All() {
    std::vector<HeaderPtr> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {  // entries appended while loading are visited too
        if (entries_[i].removed) continue;
        auto loaded = load(i);
        if (!loaded) return std::unexpected(loaded.error());
        out.push_back(*loaded);
    }
    return out;
}

std::expected<php::Object, Error> Headers::ToArray() {
    auto all = All();
    if (!all) return std::unexpected(all.error());
    php::Object out;
    for (const auto& header : *all) {
        std::string name = header->FieldName();
        auto value = fieldValue(*header);
        if (!value) return std::unexpected(value.error());
        if (!header->IsMultiple()) {
            out.Set(name, std::move(*value));
            continue;
        }
        if (!out.Has(name)) out.Set(name, php::Value(php::List{}));
        php::Value* slot = out.find(name);
        if (!slot->isList()) return std::unexpected(Error{"Error", "[] operator not supported for strings"});
        slot->mutableList().push_back(std::move(*value));
    }
    return out;
}

std::expected<std::string, Error> Headers::String() {
    auto array = ToArray();
    if (!array) return std::unexpected(array.error());
    std::string out;
    for (const auto& key : array->keys()) {
        const php::Value& value = *array->Get(key);
        if (value.isList()) {
            for (const auto& v : value.asList()) out += key + ": " + php::ToString(v) + "\r\n";
        } else {
            out += key + ": " + php::ToString(value) + "\r\n";
        }
    }
    return out;
}

}  // namespace ravlin::laminas
