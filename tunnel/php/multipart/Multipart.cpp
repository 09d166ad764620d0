#include "tunnel/php/multipart/Multipart.h"

#include <algorithm>
#include <array>

#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/multipart/Bytes.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/MimeHeader.h"

namespace ravlin::multipart {

namespace {

using bytes::hexValue;

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Throwable logic(std::string message) { return {"LogicException", std::move(message)}; }
Throwable invalidArgument(std::string message) { return {"InvalidArgumentException", std::move(message)}; }

bool isCharsetChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&+^_{}~-`").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isLanguageChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

struct ExtendedValue {
    std::string_view charset;
    std::string_view rest;
};

// RFC 2231's charset'language'text, leftmost match; linear: the runs are measured once from the right.
std::optional<ExtendedValue> matchExtendedValue(std::string_view v) {
    std::size_t n = v.size();
    if (n < 3) return std::nullopt;
    std::vector<std::size_t> charsetEnd(n + 1, n), languageEnd(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
        auto c = static_cast<unsigned char>(v[i]);
        charsetEnd[i] = isCharsetChar(c) ? charsetEnd[i + 1] : i;
        languageEnd[i] = isLanguageChar(c) ? languageEnd[i + 1] : i;
    }
    // The rest runs to the end less one final LF and may hold no other LF.
    std::size_t restEnd = n > 0 && v[n - 1] == '\n' ? n - 1 : n;
    std::size_t lastInnerLF = v.substr(0, restEnd).rfind('\n');
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = charsetEnd[i];
        if (j == i || j >= n || v[j] != '\'') continue;
        std::size_t k = languageEnd[j + 1];
        if (k >= n || v[k] != '\'') continue;
        if (lastInnerLF != std::string_view::npos && lastInnerLF > k) continue;
        return ExtendedValue{v.substr(i, j - i), v.substr(k + 1, restEnd - (k + 1))};
    }
    return std::nullopt;
}

std::expected<Part, Throwable> parseEntity(std::string_view data, int depth);

std::expected<void, Throwable> parseParts(Part& part, int depth) {
    auto boundary = part.headerOption("content-type", "boundary");
    if (!boundary) return std::unexpected(boundary.error());
    if (!*boundary) return std::unexpected(invalidArgument("Can't find boundary in content type"));
    if (depth >= maxNestingDepth) return std::unexpected(logic("Can't find multi-part content"));
    const std::string separator = "--" + **boundary;
    const std::string closing = separator + "--";
    std::string_view data = part.data;
    std::optional<std::size_t> partStart;
    std::size_t offset = part.bodyOffset, previousEnding = 0;
    bool closed = false;
    while (auto line = fgets(data, offset)) {
        std::size_t lineStart = offset;
        offset += line->size();
        std::string_view text = php::Rtrim(*line, "\r\n");
        std::size_t ending = line->size() - text.size();
        bool isClosing = text == closing;
        if (isClosing || text == separator) {
            if (partStart) {
                std::string_view sub = lineStart >= *partStart + previousEnding
                                           ? data.substr(*partStart, lineStart - previousEnding - *partStart)
                                           : data.substr(*partStart);  // a separator right after a separator
                auto child = parseEntity(sub, depth + 1);
                if (!child) return std::unexpected(child.error());
                part.parts.push_back(std::move(*child));
            }
            if (isClosing) {
                closed = true;
                break;
            }
            partStart = offset;
        }
        previousEnding = ending;
    }
    if (part.parts.empty() || !closed) return std::unexpected(logic("Can't find multi-part content"));
    return {};
}

std::expected<Part, Throwable> parseEntity(std::string_view data, int depth) {
    Part part;
    part.data = data;
    std::vector<std::string> lines;
    std::string buffer;
    std::size_t offset = 0;
    while (true) {
        auto line = fgets(data, offset);
        if (!line) return std::unexpected(invalidArgument("Content is not valid"));
        offset += line->size();
        buffer += php::Rtrim(*line, "\r\n");
        if (line->size() == maxLineLength) continue;  // cut at the line limit: the line goes on
        if (buffer.empty()) break;
        std::string_view stripped = php::Ltrim(buffer);
        if (stripped.size() != buffer.size()) {
            if (lines.empty()) return std::unexpected(Throwable{"ErrorException", "Undefined array key -1"});
            lines.back() += ' ';
            lines.back() += stripped;
        } else {
            lines.push_back(std::move(buffer));
        }
        buffer.clear();
    }
    part.bodyOffset = offset;
    for (const auto& line : lines) {
        if (line.size() > maxLineLength + 1)
            return std::unexpected(invalidArgument("Malformed header: header value is too long"));
        std::size_t colon = line.find(':');
        std::string key =
            asciiLower(colon == std::string::npos ? std::string_view(line) : std::string_view(line).substr(0, colon));
        std::string value = colon == std::string::npos
                                ? std::string()
                                : std::string(php::Trim(std::string_view(line).substr(colon + 1)));
        auto it =
            std::find_if(part.headers.begin(), part.headers.end(), [&](const headerField& f) { return f.key == key; });
        if (it == part.headers.end())
            part.headers.push_back({std::move(key), {std::move(value)}});
        else
            it->values.push_back(std::move(value));
    }
    auto multi = part.IsMultiPart();
    if (!multi) return std::unexpected(multi.error());
    if (*multi) {
        auto parts = parseParts(part, depth);
        if (!parts) return std::unexpected(parts.error());
    }
    return part;
}

}  // namespace

const option* HeaderContent::find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &options[i];
    return nullptr;
}

std::optional<std::string_view> fgets(std::string_view data, std::size_t offset) {
    if (offset >= data.size()) return std::nullopt;
    std::string_view window = data.substr(offset, maxLineLength);
    std::size_t lf = window.find('\n');
    return lf == std::string_view::npos ? window : window.substr(0, lf + 1);
}

std::string base64Decode(std::string_view s) { return bytes::base64Bytes(s, "", false); }

std::string quotedPrintableDecode(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        char c = s[i];
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        if (i + 2 < n && hexValue(static_cast<unsigned char>(s[i + 1])) >= 0 &&
            hexValue(static_cast<unsigned char>(s[i + 2])) >= 0) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) << 4 |
                                     hexValue(static_cast<unsigned char>(s[i + 2])));
            i += 3;
            continue;
        }
        std::size_t k = i + 1;
        while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
        if (k == n) {
            i = n;  // a soft break at the end of the input
        } else if (s[k] == '\r') {
            i = k + 1 < n && s[k + 1] == '\n' ? k + 2 : k + 1;
        } else if (s[k] == '\n') {
            i = k + 1;
        } else {
            out += '=';
            ++i;
        }
    }
    return out;
}

std::expected<HeaderContent, Throwable> parseHeaderContent(std::string_view text) {
    HeaderContent content;
    std::size_t semicolon = text.find(';');
    content.value = std::string(text.substr(0, semicolon));
    while (semicolon != std::string_view::npos) {
        std::size_t start = semicolon + 1;
        semicolon = text.find(';', start);
        std::string_view piece =
            text.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
        if (piece.empty() || piece == "0") continue;
        std::string name, value;
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            name = std::string(piece);
        } else {
            std::string_view rawName = piece.substr(0, eq);
            std::string_view rawValue = piece.substr(eq + 1);
            std::string converted;
            if (!rawName.empty() && rawName.back() == '*') {
                rawName.remove_suffix(1);
                if (auto ext = matchExtendedValue(rawValue)) {
                    auto utf8 = convertToUTF8(php::RawURLDecode(ext->rest), ext->charset);
                    if (!utf8) return std::unexpected(utf8.error());
                    converted = std::move(*utf8);
                    rawValue = converted;
                }
            }
            name = std::string(php::Trim(rawName));
            value = std::string(php::Trim(rawValue, " \""));
        }
        bool replaced = false;
        for (std::size_t i = 0; i < content.names.size(); ++i)
            if (content.names[i] == name) {
                content.options[i].value = value;
                replaced = true;
                break;
            }
        if (!replaced) {
            content.names.push_back(std::move(name));
            content.options.push_back({std::move(value)});
        }
    }
    return content;
}

std::expected<std::optional<std::string>, Throwable> Part::headerString(std::string_view name) const {
    for (const auto& f : headers) {
        if (f.key != name) continue;
        if (f.values.size() > 1) return std::unexpected(Throwable{"ErrorException", "Array to string conversion"});
        return decodeMimeHeader(f.values.front());
    }
    return std::optional<std::string>();
}

std::expected<HeaderContent, Throwable> Part::headerContent(std::string_view name) const {
    auto text = headerString(name);
    if (!text) return std::unexpected(text.error());
    return parseHeaderContent(text->value_or(""));
}

std::expected<std::optional<std::string>, Throwable> Part::headerOption(std::string_view name,
                                                                        std::string_view optionName) const {
    auto content = headerContent(name);
    if (!content) return std::unexpected(content.error());
    if (const option* o = content->find(optionName)) return std::optional<std::string>(o->value);
    return std::optional<std::string>();
}

std::expected<bool, Throwable> Part::IsMultiPart() const {
    auto content = headerContent("content-type");
    if (!content) return std::unexpected(content.error());
    std::string_view type = content->value;
    std::size_t slash = type.find('/');
    if (slash == std::string_view::npos) return false;
    return asciiLower(type.substr(0, slash)) == "multipart";
}

std::expected<std::string, Throwable> Part::MimeType() const {
    auto content = headerContent("content-type");
    if (!content) return std::unexpected(content.error());
    if (content->value.empty() || content->value == "0") return std::string("application/octet-stream");
    return content->value;
}

std::expected<bool, Throwable> Part::IsFile() const {
    auto content = headerContent("content-disposition");
    if (!content) return std::unexpected(content.error());
    return content->find("filename") != nullptr;
}

std::expected<std::string, Throwable> Part::Body() const {
    auto multi = IsMultiPart();
    if (!multi) return std::unexpected(multi.error());
    if (*multi) return std::unexpected(logic("MultiPart content, there aren't body"));
    std::string_view raw = data.substr(bodyOffset);
    auto transfer = headerString("content-transfer-encoding");
    if (!transfer) return std::unexpected(transfer.error());
    std::string transferEncoding = transfer->has_value() ? asciiLower(**transfer) : "7bit";
    std::string body = transferEncoding == "base64"             ? base64Decode(raw)
                       : transferEncoding == "quoted-printable" ? quotedPrintableDecode(raw)
                                                                : std::string(raw);
    auto type = headerString("content-type");
    if (!type) return std::unexpected(type.error());
    if ((type->has_value() && asciiLower(**type) == "application/octet-stream") || transferEncoding == "binary" ||
        transferEncoding == "7bit")
        return body;
    auto charset = headerOption("content-type", "charset");
    if (!charset) return std::unexpected(charset.error());
    std::string name;
    if (charset->has_value()) {
        name = **charset;
    } else {
        const encoding* candidates[] = {lookupEncoding("ASCII"), lookupEncoding("UTF-8")};
        name = std::string(guessEncoding(body, candidates)->name);
    }
    if (asciiLower(name) == "utf-8") return body;
    return convertToUTF8(body, name);
}

std::expected<Part, Throwable> Parse(std::string_view data) { return parseEntity(data, 0); }

std::expected<std::vector<php::Value>, Throwable> PostData(std::string_view raw) {
    auto top = Parse(raw);
    if (!top) return std::unexpected(top.error());
    std::vector<php::Value> fields;
    auto multi = top->IsMultiPart();
    if (!multi) return std::unexpected(multi.error());
    if (!*multi) return fields;
    for (const Part& part : top->parts) {
        auto name = part.headerOption("content-disposition", "name");
        if (!name) return std::unexpected(name.error());
        auto isFile = part.IsFile();
        if (!isFile) return std::unexpected(isFile.error());
        php::Object field;
        field.Set("name", *name ? php::Value(**name) : php::Value(nullptr));
        if (*isFile) {
            auto filename = part.headerOption("content-disposition", "filename");
            if (!filename) return std::unexpected(filename.error());
            auto mime = part.MimeType();
            if (!mime) return std::unexpected(mime.error());
            field.Set("value", nullptr);
            field.Set("is_file", true);
            field.Set("filename", **filename);
            field.Set("mime_type", *mime);
        } else {
            auto body = part.Body();
            if (!body) return std::unexpected(body.error());
            field.Set("value", *body);
            field.Set("is_file", false);
            field.Set("filename", nullptr);
            field.Set("mime_type", nullptr);
        }
        fields.emplace_back(std::move(field));
    }
    return fields;
}

}  // namespace ravlin::multipart
