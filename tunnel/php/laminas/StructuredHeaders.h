#pragma once
// The header kinds whose values are tokens, lists and parameters: Age, Allow, the accept lists, Content-Type,
// Connection, Accept-Ranges, Cache-Control and the two policy headers. Each parser takes the whole line and
// renders the value as the PHP header classes do.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/php/laminas/Headers.h"

namespace ravlin::laminas {

class ContentType : public valueHeader {
public:
    ContentType(std::string value, std::string mediaType)
        : valueHeader("ContentType", "Content-Type", std::move(value)), mediaType_(std::move(mediaType)) {}
    const std::string& MediaType() const { return mediaType_; }

private:
    std::string mediaType_;
};

using HeaderList = std::expected<std::vector<HeaderPtr>, Error>;

HeaderList parseAge(std::string_view line);
HeaderList parseAllow(std::string_view line);
HeaderList parseAcceptHeader(std::string_view key, std::string_view line);
HeaderList parseConnection(std::string_view line);
HeaderList parseContentType(std::string_view line);
HeaderList parseAcceptRanges(std::string_view line);
HeaderList parseCacheControl(std::string_view line);
HeaderList parsePolicy(std::string_view line, bool contentSecurityPolicy);

std::vector<std::string> matchQuotedList(std::string_view text, char separator);
std::vector<std::pair<std::string, std::string>> acceptParameters(std::string_view part);
std::string assembleAcceptPart(std::string_view part);
std::string assembleAcceptParam(std::string_view value, std::string_view name);

}  // namespace ravlin::laminas
