#pragma once
// The head of a local site's response (status line and header fields), parsed, rewritten and written back with
// the rules and reason phrases of PHP's event-loop HTTP library. Names and values are not validated here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/psr7/Message.h"

namespace ravlin::psr7 {

class ReactResponse : public HeaderList {
public:
    int StatusCode() const { return status_; }
    const std::string& ReasonPhrase() const { return reason_; }
    const std::string& ProtocolVersion() const { return protocol_; }

    ReactResponse WithHeader(std::string_view name, const std::vector<std::string>& values) const;
    ReactResponse WithAddedHeader(std::string_view name, const std::vector<std::string>& values) const;
    ReactResponse WithoutHeader(std::string_view name) const;
    // The head as text, ending with the blank line; no body.
    std::string String() const;

    bool operator==(const ReactResponse& other) const {
        return headers_ == other.headers_ && protocol_ == other.protocol_ && status_ == other.status_ &&
               reason_ == other.reason_;
    }

private:
    friend std::expected<ReactResponse, Error> ParseReactResponse(std::string_view head);
    std::string protocol_ = "1.1";
    int status_ = 200;
    std::string reason_;
};

std::expected<ReactResponse, Error> ParseReactResponse(std::string_view head);

struct SplitResponse {
    bool found = false;  // false: no complete head yet, read more
    std::optional<ReactResponse> response;
    std::string_view body;  // what follows the head, a view into the text given
};

// Splits everything read so far into head and body. scannedBefore is the length of the text at the previous call
// that found nothing, so a head arriving in small pieces is scanned once (0 scans from the start).
std::expected<SplitResponse, Error> SplitReactResponse(std::string_view text, std::size_t scannedBefore = 0);

}  // namespace ravlin::psr7
