#include "tunnel/php/laminas/LoggedMessage.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/laminas/FormVariables.h"
#include "tunnel/php/laminas/Text.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::laminas {

namespace {

Error httpInvalidArgument(std::string message) { return Error{httpInvalidArgumentClass, std::move(message)}; }
Error crlfInjection() { return Error{httpRuntimeClass, "CRLF injection detected"}; }

std::string join(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) out += "\r\n";
        out += lines[k];
    }
    return out;
}

std::string_view reasonPhrase(int status) {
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
    case 226: return "IM Used";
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
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 444: return "Connection Closed Without Response";
    case 451: return "Unavailable For Legal Reasons";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version not supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    case 599: return "Network Connect Timeout Error";
    default: return "";
    }
}

// Header lines up to the first empty line, then content; empty lines in the content are kept only for
// responses.
struct splitMessage {
    std::vector<std::string_view> headerLines, contentLines;
};

std::expected<splitMessage, Error> splitHeadersAndContent(const std::vector<std::string_view>& lines, std::size_t from,
                                                          bool keepEmptyContentLines) {
    splitMessage out;
    bool inHeaders = true;
    for (std::size_t k = from; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        if (inHeaders) {
            if (line.empty()) {
                inHeaders = false;
                continue;
            }
            if (line.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(crlfInjection());
            out.headerLines.push_back(line);
            continue;
        }
        if (line.empty() && !keepEmptyContentLines) continue;
        if (out.contentLines.empty() && headerLikeLine(line)) return std::unexpected(crlfInjection());
        out.contentLines.push_back(line);
    }
    return out;
}

std::expected<std::string, Error> firstValue(laminas::Headers& headers, std::string_view name) {
    auto list = headers.Get(name);
    if (!list) return std::unexpected(list.error());
    return list->front()->FieldValue();
}

// Inflates with zlib's window bits (gzip, zlib or raw); nullopt when the stream does not decode or the output
// would pass the limit.
enum class inflateResult { ok, dataError, tooLarge };
inflateResult inflateStream(std::string_view input, int windowBits, std::size_t limit, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return inflateResult::dataError;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
    char buffer[65536];
    inflateResult result = inflateResult::dataError;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        int rc = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = sizeof buffer - stream.avail_out;
        if (out.size() + produced > limit) {
            result = inflateResult::tooLarge;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            result = inflateResult::ok;
            break;
        }
        // A preset dictionary, corrupt data or input that ends too soon.
        if (rc != Z_OK) break;
    }
    inflateEnd(&stream);
    if (result != inflateResult::ok) out.clear();
    return result;
}

// The header block of a read message is parsed on first use, once.
std::expected<laminas::Headers*, Error> parsedHeaders(std::optional<laminas::Headers>& headers,
                                                      std::optional<std::string>& block) {
    if (!headers) {
        if (block) {
            auto parsed = headersFromString(*block);
            if (!parsed) return std::unexpected(parsed.error());
            headers = std::move(*parsed);
            block.reset();
        } else {
            headers.emplace();
        }
    }
    return &*headers;
}

}  // namespace

bool headerLikeLine(std::string_view line) {
    static const php::Regex pattern(R"((?i)^[a-z0-9!#$%&'*+.^_`|~-]+:\n?$)");
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }))
        return false;
    return pattern.Matches(line);
}

std::expected<Request, Error> RequestFromString(std::string_view raw) {
    static const php::Regex requestLine(R"(^([\w-]+)[\t\n\v\f\r ]([^ ]*)(?:[\t\n\v\f\r ]HTTP/(\d+\.\d+))?)");
    std::vector<std::string_view> lines = php::Explode("\r\n", raw);
    auto m = requestLine.Search(lines.front());
    if (!m) return std::unexpected(httpInvalidArgument("A valid request line was not found in the provided string"));
    Request request;
    request.method_ = asciiUpper(*(*m)[1]);
    std::string target(*(*m)[2]);
    auto uri = newURI(uriClass::http, target);
    if (!uri) {
        if (uri.error().Class == uriInvalidPartClass) {
            return std::unexpected(httpInvalidArgument("Invalid URI passed as string (" + target + ")"));
        }
        return std::unexpected(uri.error());
    }
    request.uri_ = std::move(*uri);
    auto parts = psr7::ParseURL(target);
    if (!parts) {
        return std::unexpected(
            Error{"TypeError", "array_key_exists(): Argument #2 ($array) must be of type array, false given"});
    }
    if (parts->query) {
        auto query = ParseStr(*parts->query);
        if (!query) return std::unexpected(query.error());
        request.query_ = std::move(*query);
    }
    if ((*m)[3]) {
        std::string version(*(*m)[3]);
        if (!looseEquals(version, "1.0") && !looseEquals(version, "1.1") && !looseEquals(version, "2")) {
            return std::unexpected(httpInvalidArgument("Not valid or not supported HTTP version: " + version));
        }
        request.version_ = version;
    }
    auto split = splitHeadersAndContent(lines, 1, false);
    if (!split) return std::unexpected(split.error());
    if (!split->headerLines.empty()) request.headerBlock_ = join(split->headerLines);
    request.content_ = join(split->contentLines);
    return request;
}

std::expected<laminas::Headers*, Error> Request::Headers() { return parsedHeaders(headers_, headerBlock_); }

std::expected<std::vector<HeaderPtr>, Error> Request::Header(std::string_view name) {
    auto headers = Headers();
    if (!headers) return std::unexpected(headers.error());
    return (*headers)->Get(name);
}

std::expected<std::string, Error> Request::String() {
    auto headers = Headers();
    if (!headers) return std::unexpected(headers.error());
    auto lines = (*headers)->String();
    if (!lines) return std::unexpected(lines.error());
    auto target = uri_.String();
    return method_ + " " + (target ? *target : std::string()) + " HTTP/" + version_ + "\r\n" + *lines + "\r\n" +
           content_;
}

std::expected<php::Object, Error> RequestHeaders(Request& request) {
    auto headers = request.Headers();
    if (!headers) return std::unexpected(headers.error());
    auto all = (*headers)->All();
    if (!all) return std::unexpected(all.error());
    php::Object out;
    for (const auto& header : *all) {
        std::string name = header->FieldName();
        auto v = fieldValue(*header);
        if (!header->IsMultiple()) {
            out.Set(name, v ? std::move(*v) : php::Value("invalid"));
            continue;
        }
        if (!out.Has(name)) out.Set(name, php::Value(php::List{}));
        php::Value* slot = out.find(name);
        if (!v || !slot->isList()) {
            *slot = php::Value("invalid");
        } else {
            slot->mutableList().push_back(std::move(*v));
        }
    }
    return out;
}

std::expected<void, Error> RefreshID(Request& request, std::string_view id) {
    auto current = request.Header(requestIdHeader);
    if (!current) return std::unexpected(current.error());
    auto headers = request.Headers();
    if (!headers) return std::unexpected(headers.error());
    if (current->empty()) {
        return std::unexpected(Error{"TypeError",
                                     "Laminas\\Http\\Headers::removeHeader(): Argument #1 ($header) must be of type "
                                     "Laminas\\Http\\Header\\HeaderInterface, false given"});
    }
    auto replacement = NewGenericHeader(requestIdHeader, id);
    if (!replacement) return std::unexpected(replacement.error());
    (*headers)->removeHeader(current->front().get());
    (*headers)->AddHeader(*replacement);
    return {};
}

std::expected<void, Error> Response::parseStatusLine(std::string_view line) {
    static const php::Regex statusLine(R"(^HTTP/(1\.[01]|2) (\d{3})(?:[ ]+(.*))?\n?$)");
    auto m = statusLine.Search(line);
    std::string_view body = line;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!m || body.find('\n') != std::string_view::npos) {
        return std::unexpected(
            httpInvalidArgument("A valid response status line was not found in the provided string"));
    }
    std::string digits(*(*m)[2]);
    int status = std::stoi(digits);
    if (status < 100 || status > 599) {
        return std::unexpected(httpInvalidArgument("Invalid status code \"" + digits +
                                                   "\"; must be an integer between 100 and 599, inclusive"));
    }
    version_ = std::string(*(*m)[1]);
    status_ = status;
    reason_ = (*m)[3] ? std::string(php::Trim(*(*m)[3])) : std::string();
    return {};
}

std::expected<Response, Error> ResponseFromString(std::string_view raw) {
    std::vector<std::string_view> lines = php::Explode("\r\n", raw);
    if (lines.size() == 1) lines = php::Explode("\n", raw);
    Response response;
    if (auto r = response.parseStatusLine(lines.front()); !r) return std::unexpected(r.error());
    std::size_t next = 1;
    if (response.status_ == 100) {
        std::string_view line = next < lines.size() ? lines[next] : std::string_view();
        ++next;
        if (!truthy(line)) {
            line = next < lines.size() ? lines[next] : std::string_view();
            ++next;
        }
        if (auto r = response.parseStatusLine(line); !r) return std::unexpected(r.error());
    }
    auto split = splitHeadersAndContent(lines, std::min(next, lines.size()), true);
    if (!split) return std::unexpected(split.error());
    if (!split->headerLines.empty()) response.headerBlock_ = join(split->headerLines);
    response.content_ = join(split->contentLines);
    return response;
}

std::string Response::ReasonPhrase() const {
    if (!truthy(reason_) && !reasonPhrase(status_).empty()) return std::string(reasonPhrase(status_));
    return reason_;
}

std::expected<laminas::Headers*, Error> Response::Headers() { return parsedHeaders(headers_, headerBlock_); }

std::expected<std::string, Error> Response::String() {
    auto headers = Headers();
    if (!headers) return std::unexpected(headers.error());
    auto lines = (*headers)->String();
    if (!lines) return std::unexpected(lines.error());
    std::string statusLine = "HTTP/" + version_ + " " + std::to_string(status_) + " " + ReasonPhrase();
    return std::string(php::Trim(statusLine)) + "\r\n" + *lines + "\r\n" + content_;
}

std::expected<std::string, Error> Response::Body(std::size_t limit) {
    std::string text = content_;
    auto headers = Headers();
    if (!headers) return std::unexpected(headers.error());
    laminas::Headers& h = **headers;
    if (h.Has("Transfer-Encoding")) {
        auto v = firstValue(h, "Transfer-Encoding");
        if (!v) return std::unexpected(v.error());
        if (asciiLower(*v) == "chunked") {
            auto decoded = decodeChunkedBody(text);
            if (!decoded) return std::unexpected(decoded.error());
            text = std::move(*decoded);
        }
    }
    if (h.Has("Content-Encoding")) {
        auto v = firstValue(h, "Content-Encoding");
        if (!v) return std::unexpected(v.error());
        if (*v == "gzip") return decodeGzip(text, h, limit);
        if (*v == "deflate") return decodeDeflate(text, h, limit);
    }
    return text;
}

std::expected<std::string, Error> decodeChunkedBody(std::string_view body) {
    static const php::Regex sizeLine(R"((?m)^([\da-fA-F]+)[^\r\n]*\r\n)");
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        auto m = sizeLine.Search(body, pos);
        if (!m) {
            if (!truthy(php::Trim(body.substr(pos)))) return out;
            return std::unexpected(
                Error{httpRuntimeClass, "Error parsing body - doesn't seem to be a chunked message"});
        }
        Hexdec size = hexdec(*(*m)[1]);
        std::uint64_t chunk = size.isFloat ? static_cast<std::uint64_t>(INT64_MAX)
                                           : static_cast<std::uint64_t>(std::max<std::int64_t>(size.integer, 0));
        pos += (*m)[0]->size();
        if (pos > body.size()) return out;
        out += body.substr(pos, static_cast<std::size_t>(std::min<std::uint64_t>(chunk, body.size() - pos)));
        if (chunk + 2 > body.size() - pos) return out;
        pos += static_cast<std::size_t>(chunk) + 2;
    }
    return out;
}

std::expected<bool, Error> contentLengthIsZero(laminas::Headers& headers) {
    if (!headers.Has("Content-Length")) return false;
    auto v = firstValue(headers, "Content-Length");
    if (!v) return std::unexpected(v.error());
    IntCast length = intCast(*v);
    if (length.error) return std::unexpected(*length.error);
    return length.value == 0;
}

std::expected<std::string, Error> decodeGzip(std::string_view body, laminas::Headers& headers, std::size_t limit) {
    if (body.empty()) return std::string();
    auto zero = contentLengthIsZero(headers);
    if (!zero) return std::unexpected(zero.error());
    if (*zero) return std::string();
    std::string out;
    // An over-limit body fails like a corrupt one: the request log then keeps it as an empty body.
    if (inflateStream(body, 16 + MAX_WBITS, limit, out) != inflateResult::ok) {
        return std::unexpected(Error{httpRuntimeClass, "Error occurred during gzip inflation"});
    }
    return out;
}

std::expected<std::string, Error> decodeDeflate(std::string_view body, laminas::Headers& headers, std::size_t limit) {
    auto zero = contentLengthIsZero(headers);
    if (!zero) return std::unexpected(zero.error());
    if (*zero) return std::string();
    if (body.size() < 2) {
        return std::unexpected(
            Error{errorExceptionClass, "unpack(): Type n: not enough input values, need 2 values but only " +
                                           std::to_string(body.size()) + (body.size() == 1 ? " was" : " were") +
                                           " provided"});
    }
    unsigned char second = static_cast<unsigned char>(body[1]);
    bool zlib = static_cast<unsigned char>(body[0]) == 0x78 &&
                (second == 0x01 || second == 0x5E || second == 0x9C || second == 0xDA);
    std::string out;
    inflateResult r = inflateStream(body, zlib ? MAX_WBITS : -MAX_WBITS, limit, out);
    std::string function = zlib ? "gzuncompress" : "gzinflate";
    if (r == inflateResult::tooLarge)
        return std::unexpected(Error{errorExceptionClass, function + "(): insufficient memory"});
    if (r != inflateResult::ok) return std::unexpected(Error{errorExceptionClass, function + "(): data error"});
    return out;
}

}  // namespace ravlin::laminas
