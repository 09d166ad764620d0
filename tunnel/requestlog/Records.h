#pragma once
// A logged request and its response in memory: built from raw HTTP text, turned into a database row, rebuilt
// from one, and written as the dashboard's detail object and list entry.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/laminas/LoggedMessage.h"
#include "tunnel/requestlog/Store.h"

namespace ravlin::requestlog {

inline constexpr std::string_view skippedBody = "SKIPPED BY CONFIG OR BINARY RESPONSE";

class PluginData {
public:
    virtual ~PluginData() = default;
    virtual std::string Label() const = 0;
    virtual php::Object ToArray() const = 0;
};
using PluginDataPtr = std::shared_ptr<const PluginData>;

class Plugins {
public:
    virtual ~Plugins() = default;
    virtual std::expected<PluginDataPtr, Error> Load(laminas::Request& parsed) = 0;
    virtual std::expected<PluginDataPtr, Error> Decode(std::string_view text) = 0;
};

// The skip_body_log settings as the configuration holds them.
struct SkipBodyLog {
    php::Value Status;
    php::Value ContentType;
    php::Value Extension;
    php::Value Size = "1MB";
};

struct Response {
    std::string raw;
    std::string body;
    int statusCode = 0;
    std::string reason;
    php::Object headers;
    php::Object toArray() const;
};

class Request {
public:
    std::string raw;
    laminas::Request parsed;
    std::optional<requestlog::Response> response;
    std::string id;
    Time startTime;
    std::optional<Time> stopTime;
    PluginDataPtr pluginData;

    std::string CliLabel() const { return pluginData ? pluginData->Label() : std::string(); }
    std::int64_t Duration() const;

    std::optional<Error> setResponse(std::string_view raw, laminas::Response parsedResponse,
                                     const SkipBodyLog* options);
    std::optional<Error> RefreshID();
    std::expected<std::optional<php::Value>, Error> subdomain();
    std::expected<php::Object, Error> JSON();
    std::expected<php::Object, Error> listResource();
    std::expected<std::vector<Bind>, Error> toDatabase();
    std::expected<php::Value, Error> postData(const php::Object& headers);
};

std::expected<Request, Error> newRequest(std::string raw, laminas::Request parsed, Plugins* plugins);
std::string siteOf(Request& request);
std::expected<Response, Error> newResponse(std::string_view raw, laminas::Response parsed,
                                           laminas::Request* parsedRequest, const SkipBodyLog* options);
std::expected<bool, Error> shouldReturnBody(laminas::Response& parsed, laminas::Request* parsedRequest,
                                            const SkipBodyLog* options);
std::expected<std::string, Error> responseMediaType(laminas::Response& parsed);
std::expected<bool, Error> skipBySize(laminas::Response& parsed, const php::Value& size);
// A record rebuilt from a request_logs row (its response is attached by the reader).
std::expected<Request, Error> fromRecord(const Row& row, Plugins* plugins);

php::Value arrayKey(std::string_view text);
std::optional<php::Value> lowerCaseValue(const php::Object& array, std::string_view name);
// UTC year-month-day hours:minutes:seconds.
std::string formatTime(Time t);
bool isBinary(std::string_view text);
Error phpFailure(const std::string& cls, const std::string& message);
// The failure of an error raised by the PHP ports (laminas, multipart), keeping its class.
template <typename E>
Error phpFailure(const E& e) {
    return phpFailure(e.Class, e.Message);
}

}  // namespace ravlin::requestlog
