#include "tunnel/php/laminas/DateUriHeaders.h"

#include <algorithm>

#include "tunnel/php/core/Strings.h"
#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

namespace {

Error invalidArgument(std::string message) { return Error{headerInvalidArgumentClass, std::move(message)}; }

struct kind {
    std::string_view key, cls, fieldName;
};
constexpr kind dateKinds[] = {
    {"date", "Date", "Date"},
    {"expires", "Expires", "Expires"},
    {"lastmodified", "LastModified", "Last-Modified"},
    {"ifmodifiedsince", "IfModifiedSince", "If-Modified-Since"},
    {"ifunmodifiedsince", "IfUnmodifiedSince", "If-Unmodified-Since"},
    {"retryafter", "RetryAfter", "Retry-After"},
};
constexpr kind locationKinds[] = {
    {"location", "Location", "Location"},
    {"contentlocation", "ContentLocation", "Content-Location"},
    {"referer", "Referer", "Referer"},
};

template <std::size_t N>
const kind& find(const kind (&kinds)[N], std::string_view key) {
    for (const auto& k : kinds) {
        if (k.key == key) return k;
    }
    return kinds[0];
}

std::expected<HeaderLineParts, Error> splitNamed(std::string_view line, const kind& k) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    if (asciiLower(parts->name) != asciiLower(k.fieldName)) {
        return std::unexpected(
            invalidArgument("Invalid header line for \"" + std::string(k.fieldName) + "\" header string"));
    }
    return parts;
}

}  // namespace

std::expected<std::string, Error> dateHeader::FieldValue() const { return httpDate(timestamp_); }

std::expected<std::string, Error> retryAfterHeader::FieldValue() const {
    return hasDate ? httpDate(timestamp) : std::to_string(delta);
}

std::expected<php::Value, Error> retryAfterHeader::PhpValue() const {
    if (hasDate) return php::Value(httpDate(timestamp));
    return php::Value(delta);
}

std::expected<std::vector<HeaderPtr>, Error> parseDateHeader(std::string_view key, std::string_view line) {
    const kind& k = find(dateKinds, key);
    auto parts = splitNamed(line, k);
    if (!parts) return std::unexpected(parts.error());
    bool retryAfter = k.key == "retryafter";
    if (retryAfter && parseNumeric(parts->value, false).kind != Numeric::Kind::none) {
        IntCast delta = intCast(parts->value);
        if (delta.error) return std::unexpected(*delta.error);
        auto header = std::make_shared<retryAfterHeader>();
        header->delta = delta.value;
        return std::vector<HeaderPtr>{header};
    }
    std::string text = parts->value;
    if (k.key == "expires" && text == "0") text = "1970-01-01T00:00:00+00:00";
    auto timestamp = dateTimeGMT(text);
    if (!timestamp) return std::unexpected(invalidArgument("Invalid date passed as string (" + text + ")"));
    if (retryAfter) {
        auto header = std::make_shared<retryAfterHeader>();
        header->hasDate = true;
        header->timestamp = *timestamp;
        return std::vector<HeaderPtr>{header};
    }
    return std::vector<HeaderPtr>{
        std::make_shared<dateHeader>(std::string(k.cls), std::string(k.fieldName), *timestamp)};
}

std::expected<std::vector<HeaderPtr>, Error> parseLocation(std::string_view key, std::string_view line) {
    const kind& k = find(locationKinds, key);
    auto parts = splitNamed(line, k);
    if (!parts) return std::unexpected(parts.error());
    std::string trimmed(php::Trim(parts->value));
    auto uri = uriFactory(trimmed);
    if (!uri) {
        if (uri.error().Class == uriInvalidPartClass || uri.error().Class == uriInvalidArgumentClass) {
            return std::unexpected(invalidArgument("Invalid URI passed as string (" + trimmed + ")"));
        }
        return std::unexpected(uri.error());
    }
    if (k.key == "referer") uri->fragment.reset();
    return std::vector<HeaderPtr>{
        std::make_shared<locationHeader>(std::string(k.cls), std::string(k.fieldName), std::move(*uri))};
}

std::expected<std::vector<HeaderPtr>, Error> parseOrigin(std::string_view line) {
    std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) return std::unexpected(Error{errorExceptionClass, "Undefined array key 1"});
    std::string name(line.substr(0, sep));
    std::string_view value = line.substr(sep + 2);
    if (asciiLower(name) != "origin") {
        return std::unexpected(invalidArgument("Invalid header line for Origin string: \"" + name + "\""));
    }
    auto uri = uriFactory(value);
    if (!uri) return std::unexpected(uri.error());
    if (!uri->IsValid())
        return std::unexpected(invalidArgument("Invalid header value for Origin key: \"" + name + "\""));
    if (!std::all_of(value.begin(), value.end(), isHeaderValueByte)) {
        return std::unexpected(invalidArgument("Invalid header value"));
    }
    return std::vector<HeaderPtr>{std::make_shared<valueHeader>("Origin", "Origin", std::string(value))};
}

}  // namespace ravlin::laminas
