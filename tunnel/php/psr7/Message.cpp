#include "tunnel/php/psr7/Message.h"

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::psr7 {

// ---- reading headers ----

int HeaderList::indexOf(std::string_view name) const {
    std::string lower = ASCIIToLower(name);
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        if (ASCIIToLower(headers_[i].Name) == lower) return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string> HeaderList::Header(std::string_view name) const {
    int i = indexOf(name);
    return i < 0 ? std::vector<std::string>{} : headers_[i].Values;
}

std::vector<std::string> HeaderList::HeaderExact(std::string_view name) const {
    for (const auto& h : headers_) {
        if (h.Name == name) return h.Values;
    }
    return {};
}

std::string HeaderList::HeaderLine(std::string_view name) const {
    std::string out;
    int i = indexOf(name);
    if (i < 0) return out;
    for (std::size_t k = 0; k < headers_[i].Values.size(); ++k) {
        if (k) out += ", ";
        out += headers_[i].Values[k];
    }
    return out;
}

void writeHeaders(std::string& out, const std::vector<Header>& headers) {
    for (const auto& h : headers) {
        if (ASCIIToLower(h.Name) == "set-cookie") {
            for (const auto& v : h.Values) out += "\r\n" + h.Name + ": " + v;
            continue;
        }
        out += "\r\n" + h.Name + ": ";
        for (std::size_t k = 0; k < h.Values.size(); ++k) {
            if (k) out += ", ";
            out += h.Values[k];
        }
    }
}

std::string HeaderList::headerLines() const {
    std::string out;
    writeHeaders(out, headers_);
    return out;
}

// ---- header checks ----

namespace {

bool isTokenChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("'`#$%&*+.^_|~!-").find(static_cast<char>(c)) != std::string_view::npos;
}

std::expected<void, Error> assertHeader(std::string_view name) {
    bool valid = !name.empty();
    for (char c : name) valid = valid && isTokenChar(static_cast<unsigned char>(c));
    if (!valid) return std::unexpected(invalidArgument("\"" + std::string(name) + "\" is not valid header name."));
    return {};
}

std::expected<std::vector<std::string>, Error> normalizeHeaderValue(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& raw : values) {
        std::string_view v = php::Trim(raw, " \t");
        for (char ch : v) {
            auto c = static_cast<unsigned char>(ch);
            if (c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F) {
                return std::unexpected(invalidArgument("\"" + std::string(v) + "\" is not valid header value."));
            }
        }
        out.emplace_back(v);
    }
    return out;
}

bool hasCrOrLf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::expected<void, Error> setHeaders(Message& m, const std::vector<Header>& headers) {
    std::unordered_map<std::string, std::size_t> byLowerName;
    for (std::size_t i = 0; i < m.headers_.size(); ++i) byLowerName.emplace(ASCIIToLower(m.headers_[i].Name), i);
    for (const auto& h : headers) {
        if (auto ok = assertHeader(h.Name); !ok) return ok;
        auto values = normalizeHeaderValue(h.Values);
        if (!values) return std::unexpected(values.error());
        auto [it, added] = byLowerName.emplace(ASCIIToLower(h.Name), m.headers_.size());
        if (added) {
            m.headers_.push_back(Header{h.Name, std::move(*values)});
        } else {
            auto& existing = m.headers_[it->second].Values;
            existing.insert(existing.end(), values->begin(), values->end());
        }
    }
    return {};
}

void HeaderGroups::add(std::string_view name, std::string_view value) {
    auto [it, added] = index_.emplace(std::string(name), groups_.size());
    if (added) groups_.push_back(Header{std::string(name), {}});
    groups_[it->second].Values.emplace_back(value);
}

// ---- requests ----

std::string Request::RequestTarget() const {
    if (requestTarget_) return *requestTarget_;
    std::string target = uri_.Path();
    if (target.empty()) target = "/";
    if (!uri_.Query().empty()) target += "?" + uri_.Query();
    return target;
}

std::expected<Request, Error> Request::WithHeader(std::string_view name, const std::vector<std::string>& values) const {
    if (auto ok = assertHeader(name); !ok) return std::unexpected(ok.error());
    auto normalized = normalizeHeaderValue(values);
    if (!normalized) return std::unexpected(normalized.error());
    Request copy = *this;
    if (int i = copy.indexOf(name); i >= 0) copy.headers_.erase(copy.headers_.begin() + i);
    copy.headers_.push_back(psr7::Header{std::string(name), std::move(*normalized)});
    return copy;
}

Request Request::WithoutHeader(std::string_view name) const {
    int i = indexOf(name);
    if (i < 0) return *this;
    Request copy = *this;
    copy.headers_.erase(copy.headers_.begin() + i);
    return copy;
}

std::string Request::String() const {
    std::string line = method_ + " " + RequestTarget();
    std::size_t b = line.find_first_not_of(std::string_view(" \n\r\t\0\v", 6));
    std::size_t e = line.find_last_not_of(std::string_view(" \n\r\t\0\v", 6));
    std::string out = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    out += " HTTP/" + protocol_;
    if (!HasHeader("host")) out += "\r\nHost: " + uri_.Host();
    out += headerLines();
    out += "\r\n\r\n";
    out += *body_;
    return out;
}

// ---- parsing ----

std::optional<HeaderField> headerLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = 0;
    static constexpr std::string_view separators = "()<>@,;:\"/[]?={}";
    while (colon < line.size() && line[colon] != ':') {
        auto c = static_cast<unsigned char>(line[colon]);
        // NUL, backslash and bytes of 0x80 and above are allowed in names here.
        if ((c >= 0x01 && c <= 0x20) || c == 0x7F || separators.find(line[colon]) != std::string_view::npos) {
            return std::nullopt;
        }
        ++colon;
    }
    if (colon == 0 || colon == line.size()) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && c != ' ' && (c < 0x21 || c == 0x7F)) return std::nullopt;
    }
    return HeaderField{line.substr(0, colon), php::Trim(value, " \t")};
}

namespace {

struct ParsedMessage {
    std::string startLine;
    std::vector<Header> headers;  // grouped by exact name
    std::string body;
};

// A line fold: optional CR, LF, one or more spaces or tabs.
std::string unfold(std::string_view block) {
    std::string out;
    std::size_t i = 0;
    while (i < block.size()) {
        std::size_t lf = i;
        if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') lf = i + 1;
        if (block[lf] == '\n' && lf + 1 < block.size() && (block[lf + 1] == ' ' || block[lf + 1] == '\t')) {
            std::size_t j = lf + 1;
            while (j < block.size() && (block[j] == ' ' || block[j] == '\t')) ++j;
            out += ' ';
            i = j;
            continue;
        }
        out += block[i++];
    }
    return out;
}

bool hasFold(std::string_view block) {
    for (std::size_t i = 0; i + 1 < block.size(); ++i) {
        if (block[i] == '\n' && (block[i + 1] == ' ' || block[i + 1] == '\t')) return true;
    }
    return false;
}

std::expected<ParsedMessage, Error> parseMessage(std::string_view text) {
    if (text.empty() || text == "0") return std::unexpected(invalidArgument("Invalid message"));
    std::size_t lead = text.find_first_not_of("\r\n");
    text.remove_prefix(lead == std::string_view::npos ? text.size() : lead);
    // The first delimiter: optional CR, LF, optional CR, LF.
    std::size_t headEnd = std::string_view::npos, bodyStart = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
        std::size_t next = lf + 1;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') {
            headEnd = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
            bodyStart = next + 1;
            break;
        }
    }
    if (headEnd == std::string_view::npos) {
        return std::unexpected(invalidArgument("Invalid message: Missing header delimiter"));
    }
    ParsedMessage m;
    HeaderGroups groups;
    m.body = std::string(text.substr(bodyStart));
    std::string head = std::string(text.substr(0, headEnd)) + "\r\n";
    std::size_t firstLf = head.find('\n');
    m.startLine = head.substr(0, firstLf);
    if (!m.startLine.empty() && m.startLine.back() == '\r') m.startLine.pop_back();
    std::string block = head.substr(firstLf + 1);

    static const php::Regex http10(R"((?i)(?:^HTTP/|^[A-Z]+ \S+ HTTP/)(\d+(?:\.\d+)?))");
    if (auto match = http10.Search(m.startLine); match && (*match)[1] == "1.0") block = unfold(block);

    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t lf = block.find('\n', start);
        if (lf == std::string::npos) lf = block.size();  // cannot happen: the block ends with LF
        auto field = headerLine(std::string_view(block).substr(start, lf - start));
        if (!field || lf == block.size()) {
            if (hasFold(block)) return std::unexpected(invalidArgument("Invalid header syntax: Obsolete line folding"));
            return std::unexpected(invalidArgument("Invalid header syntax"));
        }
        groups.add(field->name, field->value);
        start = lf + 1;
    }
    m.headers = groups.take();
    return m;
}

bool isRequestSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text after the first "/" up to the next one; nullopt when there is no "/" (PHP's undefined key 1).
std::optional<std::string_view> afterFirstSlash(std::string_view s) {
    std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(slash + 1);
    return rest.substr(0, rest.find('/'));
}

bool validPortText(std::string_view p) {
    if (p.empty()) return false;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
    }
    std::size_t nz = p.find_first_not_of('0');
    std::string_view digits = nz == std::string_view::npos ? std::string_view("0") : p.substr(nz);
    return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

bool validHostName(std::string_view host) {
    if (host.empty()) return false;
    for (char ch : host) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c == 0x7F || ch == '/' || ch == '?' || ch == '#' || ch == '@' || ch == '\\') return false;
    }
    if (host.find_first_of("[]") == std::string_view::npos) return host.find(':') == std::string_view::npos;
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    static const php::Regex ipvFuture(R"((?i)^v[0-9a-f]+\.[a-zA-Z0-9_\-.~!$&'()*+,;=:]+$)");
    return ValidIPv6(inner) || ipvFuture.Matches(inner);
}

bool parseHostHeader(std::string_view value) {
    if (value.empty()) return false;
    std::string_view host;
    if (value[0] == '[') {
        std::size_t close = value.find(']');
        if (close == std::string_view::npos) return false;
        host = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !validPortText(rest.substr(1)))) return false;
    } else {
        std::size_t colon = value.find(':');
        host = value.substr(0, colon);
        if (colon != std::string_view::npos && !validPortText(value.substr(colon + 1))) return false;
    }
    return validHostName(host);
}

std::expected<std::string, Error> parseRequestURI(std::string_view path, const std::vector<Header>& headers) {
    for (const auto& h : headers) {
        if (ASCIIToLower(h.Name) != "host") continue;
        std::string host = h.Values.empty() ? std::string() : h.Values.front();
        if (!parseHostHeader(host)) return std::unexpected(invalidArgument("Invalid request string"));
        std::string scheme = host.ends_with(":443") ? "https" : "http";
        std::size_t slashes = path.find_first_not_of('/');
        return scheme + "://" + host + "/" + std::string(slashes == std::string_view::npos ? "" : path.substr(slashes));
    }
    if (path.starts_with("//")) {
        std::size_t slashes = path.find_first_not_of('/');
        return "/" + std::string(slashes == std::string_view::npos ? "" : path.substr(slashes));
    }
    return std::string(path);
}

}  // namespace

std::expected<Request, Error> ParseRequest(std::string_view text) {
    auto m = parseMessage(text);
    if (!m) return std::unexpected(m.error());
    std::string_view line = m->startLine;
    if (hasCrOrLf(line)) return std::unexpected(invalidArgument("Invalid request string"));
    // A method, whitespace, then an absolute-form ("scheme://") or origin-form ("/") target.
    std::size_t i = 0;
    while (i < line.size() && !isRequestSpace(line[i])) ++i;
    std::size_t ws = i;
    while (i < line.size() && isRequestSpace(line[i])) ++i;
    if (ws == 0 || i == ws) return std::unexpected(invalidArgument("Invalid request string"));
    bool originForm;
    std::size_t letters = i;
    while (letters < line.size() &&
           ((line[letters] >= 'a' && line[letters] <= 'z') || (line[letters] >= 'A' && line[letters] <= 'Z')))
        ++letters;
    if (letters > i && line.substr(letters, 3) == "://")
        originForm = false;
    else if (i < line.size() && line[i] == '/')
        originForm = true;
    else
        return std::unexpected(invalidArgument("Invalid request string"));

    auto parts = php::Explode(" ", line, 3);
    if (parts.size() < 2) return std::unexpected(Error{errorExceptionClass, "Undefined array key 1"});
    std::string version = "1.1";
    if (parts.size() == 3) {
        auto v = afterFirstSlash(parts[2]);
        if (!v) return std::unexpected(Error{errorExceptionClass, "Undefined array key 1"});
        version = std::string(*v);
    }
    std::string uriText;
    if (originForm) {
        auto u = parseRequestURI(parts[1], m->headers);
        if (!u) return std::unexpected(u.error());
        uriText = std::move(*u);
    } else {
        uriText = std::string(parts[1]);
    }

    std::string_view method = parts[0];
    if (method.empty()) return std::unexpected(invalidArgument("Method must be a non-empty string."));
    if (hasCrOrLf(method)) return std::unexpected(invalidArgument("Method must not contain CR or LF characters."));
    if (hasCrOrLf(version)) {
        return std::unexpected(invalidArgument("Protocol version must not contain CR or LF characters."));
    }
    auto uri = NewURI(uriText);
    if (!uri) return std::unexpected(uri.error());
    Request r;
    r.method_ = ASCIIToUpper(method);
    r.uri_ = std::move(*uri);
    if (auto ok = setHeaders(r, m->headers); !ok) return std::unexpected(ok.error());
    r.protocol_ = version;
    r.body_ = std::make_shared<const std::string>(std::move(m->body));
    if (!r.HasHeader("host") && !r.uri_.Host().empty()) {
        std::string host = r.uri_.Host();
        if (auto port = r.uri_.Port()) host += ":" + std::to_string(*port);
        r.headers_.insert(r.headers_.begin(), psr7::Header{"Host", {host}});
    }
    if (!originForm) {
        if (parts[1].find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
            return std::unexpected(invalidArgument("Invalid request target provided; cannot contain whitespace"));
        }
        r.requestTarget_ = std::string(parts[1]);
    }
    return r;
}

// ---- responses ----

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-status";
    case 208: return "Already Reported";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "Switch Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Time-out";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested range not satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Unordered Collection";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version not supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
    }
}

const char* const statusRangeMessage = "Status code must be an integer value between 1xx and 5xx.";

}  // namespace

std::expected<Response, Error> NewResponseWith(int status, const std::vector<Header>& headers, std::string body,
                                               std::string protocol, std::optional<std::string> reason) {
    if (status < 100 || status > 599) return std::unexpected(invalidArgument(statusRangeMessage));
    if (hasCrOrLf(protocol)) {
        return std::unexpected(invalidArgument("Protocol version must not contain CR or LF characters."));
    }
    Response r;
    r.status_ = status;
    r.protocol_ = std::move(protocol);
    r.body_ = std::make_shared<const std::string>(std::move(body));
    if (auto ok = setHeaders(r, headers); !ok) return std::unexpected(ok.error());
    const char* phrase = reasonPhrase(status);
    if ((!reason || reason->empty()) && phrase)
        r.reason_ = phrase;
    else
        r.reason_ = reason.value_or("");
    if (hasCrOrLf(r.reason_))
        return std::unexpected(invalidArgument("Reason phrase must not contain CR or LF characters."));
    return r;
}

std::expected<Response, Error> NewResponse(int status, const std::vector<Header>& headers, std::string body) {
    return NewResponseWith(status, headers, std::move(body), "1.1");
}

std::expected<Response, Error> ParseResponse(std::string_view text) {
    auto m = parseMessage(text);
    if (!m) return std::unexpected(m.error());
    std::string_view line = m->startLine;
    if (hasCrOrLf(line)) return std::unexpected(invalidArgument("Invalid response string"));
    bool shaped = false;
    if (line.starts_with("HTTP/")) {
        for (std::size_t i = 5; i + 4 <= line.size() && !shaped; ++i) {
            auto digit = [&](std::size_t k) { return line[k] >= '0' && line[k] <= '9'; };
            shaped = line[i] == ' ' && digit(i + 1) && digit(i + 2) && digit(i + 3) &&
                     (i + 4 == line.size() || line[i + 4] == ' ');
        }
    }
    if (!shaped) return std::unexpected(invalidArgument("Invalid response string: " + std::string(line)));
    auto parts = php::Explode(" ", line, 3);
    std::string version(afterFirstSlash(parts[0]).value_or(""));
    std::int64_t status = php::ToInt(php::Value(parts[1]));
    if (status < 100 || status > 599) return std::unexpected(invalidArgument(statusRangeMessage));
    std::optional<std::string> reason;
    if (parts.size() == 3) reason = std::string(parts[2]);
    return NewResponseWith(static_cast<int>(status), m->headers, std::move(m->body), std::move(version), reason);
}

std::string Response::String() const {
    std::string out = "HTTP/" + protocol_ + " " + std::to_string(status_) + " " + reason_;
    out += headerLines();
    out += "\r\n\r\n";
    out += *body_;
    return out;
}

}  // namespace ravlin::psr7
