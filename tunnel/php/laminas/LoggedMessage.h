#pragma once
// Raw requests and responses of the request log read back as the PHP HTTP component reads them: start line,
// lazily parsed headers and content; bodies with chunked transfer coding and gzip or deflate content coding
// undone; messages rendered again for a replay.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/laminas/Headers.h"
#include "tunnel/php/laminas/Uri.h"

namespace ravlin::laminas {

inline const char* const httpInvalidArgumentClass = "Laminas\\Http\\Exception\\InvalidArgumentException";
inline const char* const httpRuntimeClass = "Laminas\\Http\\Exception\\RuntimeException";
inline constexpr std::string_view requestIdHeader = "x-ravlin-request-id";
// Decoded bodies stop here (the request log's default body limit, "1MB"), so a small compressed body cannot
// take the memory of the process.
inline constexpr std::size_t loggedBodyLimit = 1024 * 1024;

class Request {
public:
    const std::string& Method() const { return method_; }
    const std::string& Version() const { return version_; }
    const std::string& Content() const { return content_; }
    const URI& Uri() const { return uri_; }
    std::expected<std::string, Error> URIString() const { return uri_.String(); }
    php::Object Query() const { return query_ ? *query_ : php::Object(); }
    std::expected<laminas::Headers*, Error> Headers();
    std::expected<std::vector<HeaderPtr>, Error> Header(std::string_view name);
    std::expected<std::string, Error> String();

private:
    friend std::expected<Request, Error> RequestFromString(std::string_view raw);
    std::string method_;
    URI uri_{uriClass::http};
    std::string version_ = "1.1";
    std::optional<php::Object> query_;
    std::optional<std::string> headerBlock_;
    std::optional<laminas::Headers> headers_;
    std::string content_;
};

class Response {
public:
    const std::string& Version() const { return version_; }
    int StatusCode() const { return status_; }
    const std::string& Content() const { return content_; }
    void SetContent(std::string content) { content_ = std::move(content); }
    std::string ReasonPhrase() const;
    std::expected<laminas::Headers*, Error> Headers();
    std::expected<std::string, Error> String();
    // The content with its transfer and content coding undone; decoding stops with a failure beyond limit bytes.
    std::expected<std::string, Error> Body(std::size_t limit = loggedBodyLimit);

private:
    friend std::expected<Response, Error> ResponseFromString(std::string_view raw);
    std::expected<void, Error> parseStatusLine(std::string_view line);
    std::string version_;
    int status_ = 0;
    std::string reason_;
    std::optional<std::string> headerBlock_;
    std::optional<laminas::Headers> headers_;
    std::string content_;
};

std::expected<Request, Error> RequestFromString(std::string_view raw);
std::expected<Response, Error> ResponseFromString(std::string_view raw);
std::expected<php::Object, Error> RequestHeaders(Request& request);
std::expected<void, Error> RefreshID(Request& request, std::string_view id);

bool headerLikeLine(std::string_view line);
std::expected<std::string, Error> decodeChunkedBody(std::string_view body);
std::expected<bool, Error> contentLengthIsZero(laminas::Headers& headers);
std::expected<std::string, Error> decodeGzip(std::string_view body, laminas::Headers& headers, std::size_t limit);
std::expected<std::string, Error> decodeDeflate(std::string_view body, laminas::Headers& headers, std::size_t limit);

}  // namespace ravlin::laminas
