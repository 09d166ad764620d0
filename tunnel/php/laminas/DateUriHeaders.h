#pragma once
// The header kinds whose values are dates (Date, Expires, Last-Modified, If-Modified-Since, If-Unmodified-Since,
// Retry-After) or URIs (Location, Content-Location, Referer, Origin).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/laminas/Headers.h"
#include "tunnel/php/laminas/Uri.h"

namespace ravlin::laminas {

class dateHeader : public Header {
public:
    dateHeader(std::string cls, std::string name, std::int64_t timestamp)
        : class_(std::move(cls)), name_(std::move(name)), timestamp_(timestamp) {}
    std::string Class() const override { return class_; }
    std::string FieldName() const override { return name_; }
    std::expected<std::string, Error> FieldValue() const override;
    bool IsMultiple() const override { return false; }
    std::int64_t Timestamp() const { return timestamp_; }

private:
    std::string class_, name_;
    std::int64_t timestamp_;
};

class retryAfterHeader : public Header {
public:
    std::string Class() const override { return "RetryAfter"; }
    std::string FieldName() const override { return "Retry-After"; }
    std::expected<std::string, Error> FieldValue() const override;
    bool IsMultiple() const override { return false; }
    // A number of seconds is an integer in the array forms.
    std::expected<php::Value, Error> PhpValue() const override;

    std::int64_t delta = 0;
    bool hasDate = false;
    std::int64_t timestamp = 0;
};

class locationHeader : public Header {
public:
    locationHeader(std::string cls, std::string name, URI uri)
        : class_(std::move(cls)), name_(std::move(name)), uri_(std::move(uri)) {}
    std::string Class() const override { return class_; }
    std::string FieldName() const override { return name_; }
    std::expected<std::string, Error> FieldValue() const override { return uri_.String(); }
    bool IsMultiple() const override { return false; }
    const URI& Uri() const { return uri_; }

private:
    std::string class_, name_;
    URI uri_;
};

std::expected<std::vector<HeaderPtr>, Error> parseDateHeader(std::string_view key, std::string_view line);
std::expected<std::vector<HeaderPtr>, Error> parseLocation(std::string_view key, std::string_view line);
std::expected<std::vector<HeaderPtr>, Error> parseOrigin(std::string_view line);

}  // namespace ravlin::laminas
