#pragma once
// Immutable HTTP/1.x requests and responses with the parsing rules, results and exception messages of PHP's
// PSR-7 message library. Every "With" operation returns a new message and leaves the old one as it was.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/psr7/Error.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::psr7 {

struct Header {
    std::string Name;
    std::vector<std::string> Values;
    bool operator==(const Header&) const = default;
};

// Headers in order; no two names are equal in ASCII lower case.
class HeaderList {
public:
    const std::vector<psr7::Header>& Headers() const { return headers_; }
    // Values of the header of that name in any case (empty when absent).
    std::vector<std::string> Header(std::string_view name) const;
    // Values of the first header whose name is exactly name.
    std::vector<std::string> HeaderExact(std::string_view name) const;
    std::string HeaderLine(std::string_view name) const;
    bool HasHeader(std::string_view name) const { return indexOf(name) >= 0; }

protected:
    int indexOf(std::string_view name) const;
    // The header lines as written on the wire, each starting with CR LF.
    std::string headerLines() const;
    std::vector<psr7::Header> headers_;
};

class Message : public HeaderList {
public:
    const std::string& Body() const { return *body_; }
    const std::string& ProtocolVersion() const { return protocol_; }

protected:
    friend std::expected<void, Error> setHeaders(Message& m, const std::vector<psr7::Header>& headers);
    std::string protocol_ = "1.1";
    std::shared_ptr<const std::string> body_ = std::make_shared<const std::string>();
};

class Request : public Message {
public:
    const std::string& Method() const { return method_; }
    std::string RequestTarget() const;
    const psr7::URI& URI() const { return uri_; }
    std::expected<Request, Error> WithHeader(std::string_view name, const std::vector<std::string>& values) const;
    Request WithoutHeader(std::string_view name) const;
    std::string String() const;

private:
    friend std::expected<Request, Error> ParseRequest(std::string_view text);
    std::string method_;
    std::optional<std::string> requestTarget_;
    psr7::URI uri_;
};

class Response : public Message {
public:
    int StatusCode() const { return status_; }
    const std::string& ReasonPhrase() const { return reason_; }
    std::string String() const;

private:
    friend std::expected<Response, Error> NewResponseWith(int status, const std::vector<psr7::Header>& headers,
                                                          std::string body, std::string protocol,
                                                          std::optional<std::string> reason);
    int status_ = 200;
    std::string reason_;
};

std::expected<Request, Error> ParseRequest(std::string_view text);
std::expected<Response, Error> ParseResponse(std::string_view text);
std::expected<Response, Error> NewResponseWith(int status, const std::vector<Header>& headers, std::string body,
                                               std::string protocol, std::optional<std::string> reason = {});
std::expected<Response, Error> NewResponse(int status, const std::vector<Header>& headers, std::string body);

// Header lines of a raw head as the parsers accept them: name, ":", value; shared by the local-response parser.
struct HeaderField {
    std::string_view name;
    std::string_view value;  // trimmed of spaces and tabs
};
// The field of one line (its final LF removed), or nullopt when the line is no header field.
std::optional<HeaderField> headerLine(std::string_view line);
// Groups header fields by exact name in order of first appearance, in linear time.
class HeaderGroups {
public:
    void add(std::string_view name, std::string_view value);
    std::vector<Header> take() { return std::move(groups_); }

private:
    std::vector<Header> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};
// Appends header lines to the wire text: one line per value for Set-Cookie, values joined with ", " otherwise.
void writeHeaders(std::string& out, const std::vector<Header>& headers);

}  // namespace ravlin::psr7
