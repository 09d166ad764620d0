#include "tunnel/php/psr7/ReactResponse.h"

#include <algorithm>
#include <cstdio>

#include "tunnel/php/core/Regex.h"

namespace ravlin::psr7 {

namespace {

const char* reactReasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "Reserved";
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
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

}  // namespace

std::expected<ReactResponse, Error> ParseReactResponse(std::string_view head) {
    static const php::Regex statusLine(R"((?m)^HTTP/(\d\.\d) (\d{3})(?: ([^\r\n]*))?\r?\n)");
    auto m = statusLine.Search(head);
    if (!m) return std::unexpected(invalidArgument("Unable to parse invalid status-line"));
    std::string_view version = *(*m)[1];
    if (version != "1.1" && version != "1.0") {
        return std::unexpected(invalidArgument("Received response with invalid protocol version"));
    }
    HeaderGroups groups;
    std::size_t lineFeeds = 0, fields = 0, start = 0;
    for (std::size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', start)) {
        ++lineFeeds;
        auto field = headerLine(head.substr(start, lf - start));
        start = lf + 1;
        if (!field || field->name.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos) continue;
        ++fields;
        groups.add(field->name, field->value);
    }
    if (lineFeeds != fields + 1)
        return std::unexpected(invalidArgument("Unable to parse invalid response header fields"));

    ReactResponse r;
    r.protocol_ = std::string(version);
    r.status_ = std::stoi(std::string(*(*m)[2]));
    // Merging a group into an earlier one of the same name in another case moves the merged header to the end
    // under the later spelling: each header ends where the last group of its name stood.
    struct Merged {
        Header header;
        std::size_t lastGroup;
    };
    std::vector<Merged> merged;
    std::unordered_map<std::string, std::size_t> byLowerName;
    std::vector<Header> grouped = groups.take();
    for (std::size_t g = 0; g < grouped.size(); ++g) {
        auto [it, added] = byLowerName.emplace(ASCIIToLower(grouped[g].Name), merged.size());
        if (added) {
            merged.push_back(Merged{std::move(grouped[g]), g});
            continue;
        }
        Merged& into = merged[it->second];
        into.header.Name = std::move(grouped[g].Name);
        into.header.Values.insert(into.header.Values.end(), grouped[g].Values.begin(), grouped[g].Values.end());
        into.lastGroup = g;
    }
    std::sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.lastGroup < b.lastGroup; });
    for (auto& m2 : merged) r.headers_.push_back(std::move(m2.header));
    std::string_view reason = (*m)[3].value_or("");
    r.reason_ = reason.empty() ? reactReasonPhrase(r.status_) : std::string(reason);
    return r;
}

std::expected<SplitResponse, Error> SplitReactResponse(std::string_view text, std::size_t scannedBefore) {
    // A delimiter that was not in the text scanned before must end after it, so it starts at most 3 bytes earlier.
    std::size_t from = scannedBefore > 3 ? scannedBefore - 3 : 0;
    std::size_t crlf = text.find("\r\n\r\n", from);
    std::size_t lflf = text.find("\n\n", from);
    SplitResponse out;
    if (crlf == std::string_view::npos && lflf == std::string_view::npos) return out;
    std::string_view head;
    if (crlf != std::string_view::npos && (lflf == std::string_view::npos || crlf < lflf)) {
        head = text.substr(0, crlf + 2);
        out.body = text.substr(crlf + 4);
    } else {
        head = text.substr(0, lflf + 1);
        out.body = text.substr(lflf + 2);
    }
    out.found = true;
    auto response = ParseReactResponse(head);
    if (!response) return std::unexpected(response.error());
    out.response = std::move(*response);
    return out;
}

ReactResponse ReactResponse::WithHeader(std::string_view name, const std::vector<std::string>& values) const {
    if (values.empty()) return WithoutHeader(name);
    for (const auto& h : headers_) {
        if (h.Name == name && h.Values == values) return *this;
    }
    ReactResponse copy = *this;
    std::string lower = ASCIIToLower(name);
    std::erase_if(copy.headers_, [&](const psr7::Header& h) { return ASCIIToLower(h.Name) == lower; });
    copy.headers_.push_back(psr7::Header{std::string(name), values});
    return copy;
}

ReactResponse ReactResponse::WithAddedHeader(std::string_view name, const std::vector<std::string>& values) const {
    if (values.empty()) return *this;
    std::vector<std::string> merged = Header(name);
    merged.insert(merged.end(), values.begin(), values.end());
    return WithHeader(name, merged);
}

ReactResponse ReactResponse::WithoutHeader(std::string_view name) const {
    if (!HasHeader(name)) return *this;
    ReactResponse copy = *this;
    std::string lower = ASCIIToLower(name);
    std::erase_if(copy.headers_, [&](const psr7::Header& h) { return ASCIIToLower(h.Name) == lower; });
    return copy;
}

std::string ReactResponse::String() const {
    // Always three digits, as parsed: a status of 000 or 099 must not come out as a shorter code.
    char status[8];
    std::snprintf(status, sizeof status, "%03d", status_);
    std::string out = "HTTP/" + protocol_ + " " + status + " " + reason_;
    out += headerLines();
    out += "\r\n\r\n";
    return out;
}

}  // namespace ravlin::psr7
