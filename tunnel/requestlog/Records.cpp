#include "tunnel/requestlog/Records.h"

#include <chrono>
#include <charconv>
#include <ctime>

#include "tunnel/php/core/Json.h"
#include "tunnel/php/laminas/FormVariables.h"
#include "tunnel/php/laminas/StructuredHeaders.h"
#include "tunnel/php/multipart/Multipart.h"
#include "tunnel/requestlog/Settings.h"
#include "tunnel/requestlog/curl/Curl.h"

namespace ravlin::requestlog {

namespace {

Error fromSetting(const phpError& e) { return phpFailure(e.class_, e.message); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

Error phpFailure(const std::string& cls, const std::string& message) {
    Error e{cls + ": " + message};
    e.phpClass = cls;
    return e;
}

php::Value arrayKey(std::string_view text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && std::to_string(n) == text) return n;
    return std::string(text);
}

std::optional<php::Value> lowerCaseValue(const php::Object& array, std::string_view name) {
    std::optional<php::Value> found;
    for (const std::string& key : array.keys())
        if (equalsIgnoringCase(key, name)) found = *array.Get(key);
    return found;
}

std::string formatTime(Time t) {
    std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
    return out;
}

bool isBinary(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n') return true;
    }
    return false;
}

std::int64_t Request::Duration() const {
    Time end = stopTime ? *stopTime : now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - startTime).count();
}

std::expected<Request, Error> newRequest(std::string raw, laminas::Request parsed, Plugins* plugins) {
    Request r;
    r.startTime = now();
    r.raw = std::move(raw);
    r.parsed = std::move(parsed);
    auto headers = laminas::RequestHeaders(r.parsed);
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    r.id = php::UUID();
    if (auto id = lowerCaseValue(*headers, laminas::requestIdHeader)) r.id = php::ToString(*id);
    if (plugins) {
        auto data = plugins->Load(r.parsed);
        if (!data) return std::unexpected(data.error());
        r.pluginData = *data;
    }
    return r;
}

std::optional<Error> Request::RefreshID() {
    std::string fresh = php::UUID();
    if (auto ok = laminas::RefreshID(parsed, fresh); !ok) return phpFailure(ok.error());
    id = fresh;
    return std::nullopt;
}

std::expected<std::optional<php::Value>, Error> Request::subdomain() {
    auto headers = laminas::RequestHeaders(parsed);
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    return lowerCaseValue(*headers, "x-original-host");
}

std::string siteOf(Request& request) {
    auto sub = request.subdomain();
    if (!sub || !*sub || !(*sub)->isString()) return {};
    return SiteName((*sub)->asString());
}

std::expected<std::string, Error> responseMediaType(laminas::Response& parsed) {
    auto headers = parsed.Headers();
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    auto found = (*headers)->Get("Content-Type");
    if (!found) return std::unexpected(phpFailure(found.error()));
    if (found->empty()) return std::string();
    if (auto* ct = dynamic_cast<const laminas::ContentType*>(found->front().get())) return ct->MediaType();
    return std::string();
}

std::expected<bool, Error> skipBySize(laminas::Response& parsed, const php::Value& size) {
    auto limit = configSize(size);
    if (!limit) return std::unexpected(fromSetting(limit.error()));
    auto headers = parsed.Headers();
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    auto found = (*headers)->Get("Content-Length");
    if (!found) return std::unexpected(phpFailure(found.error()));
    if (found->empty()) return false;
    auto value = found->front()->FieldValue();
    if (!value) return std::unexpected(phpFailure(value.error()));
    return php::Compare(php::Value(std::move(*value)), php::Value(*limit)) > 0;
}

std::expected<bool, Error> shouldReturnBody(laminas::Response& parsed, laminas::Request* parsedRequest,
                                            const SkipBodyLog* options) {
    static const SkipBodyLog defaults;
    const SkipBodyLog& o = options ? *options : defaults;
    auto matches = [](const php::Value& patterns, std::string_view text) -> std::expected<bool, Error> {
        auto m = strIs(patterns, text);
        if (!m) return std::unexpected(fromSetting(m.error()));
        return *m;
    };
    if (php::ToBool(o.Status)) {
        auto m = matches(o.Status, std::to_string(parsed.StatusCode()));
        if (!m || *m) return m ? std::expected<bool, Error>(false) : m;
    }
    auto mediaType = responseMediaType(parsed);
    if (php::ToBool(o.ContentType)) {
        if (!mediaType) return std::unexpected(mediaType.error());
        auto m = matches(o.ContentType, *mediaType);
        if (!m || *m) return m ? std::expected<bool, Error>(false) : m;
    }
    if (php::ToBool(o.Extension)) {
        std::string path;
        if (parsedRequest && parsedRequest->Uri().path) path = *parsedRequest->Uri().path;
        auto m = matches(o.Extension, path);
        if (!m || *m) return m ? std::expected<bool, Error>(false) : m;
    }
    auto tooLarge = skipBySize(parsed, o.Size);
    if (!tooLarge) return std::unexpected(tooLarge.error());
    if (*tooLarge) return false;
    if (!mediaType) return std::unexpected(mediaType.error());
    return matches(php::List{"application/json", "text/*", "*javascript*"}, *mediaType);
}

std::expected<Response, Error> newResponse(std::string_view raw, laminas::Response parsed,
                                           laminas::Request* parsedRequest, const SkipBodyLog* options) {
    Response r;
    r.raw = std::string(raw);
    auto logged = shouldReturnBody(parsed, parsedRequest, options);
    if (!logged) return std::unexpected(logged.error());
    if (*logged) {
        auto body = parsed.Body();
        if (body) {
            r.body = std::move(*body);
        } else if (body.error().Class == "TypeError" || body.error().Class == "Error") {
            return std::unexpected(phpFailure(body.error()));
        }
    } else {
        // The database never holds a skipped body: the raw text is written again around the marker.
        parsed.SetContent(std::string(skippedBody));
        auto text = parsed.String();
        if (!text) return std::unexpected(phpFailure(text.error()));
        r.raw = std::move(*text);
        r.body = std::string(skippedBody);
    }
    r.statusCode = parsed.StatusCode();
    r.reason = parsed.ReasonPhrase();
    auto headers = parsed.Headers();
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    auto array = (*headers)->ToArray();
    if (!array) return std::unexpected(phpFailure(array.error()));
    r.headers = std::move(*array);
    return r;
}

php::Object Response::toArray() const {
    return php::Object{{"raw", raw}, {"status", statusCode}, {"headers", headers}, {"reason", reason}, {"body", body}};
}

std::optional<Error> Request::setResponse(std::string_view rawResponse, laminas::Response parsedResponse,
                                          const SkipBodyLog* options) {
    auto r = newResponse(rawResponse, std::move(parsedResponse), &parsed, options);
    if (!r) return r.error();
    response = std::move(*r);
    return std::nullopt;
}

std::expected<php::Value, Error> Request::postData(const php::Object& headers) {
    std::string type;
    if (const php::Value* ct = headers.Get("Content-Type"); ct && ct->isString()) type = ct->asString();
    if (!type.empty() && type != "0")
        if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
    const std::string& content = parsed.Content();
    if (type == "application/x-www-form-urlencoded") {
        auto fields = laminas::ParseStr(content);
        if (!fields) return std::unexpected(phpFailure(fields.error()));
        php::Object out;
        for (const std::string& key : fields->keys())
            out.Set(key, php::Object{{"name", arrayKey(key)}, {"value", *fields->Get(key)}});
        return php::Value(std::move(out));
    }
    if (type == "application/json") {
        php::List out;
        auto decoded = php::JSONDecodeAssoc(content);
        if (!decoded || decoded->isNull()) return php::Value(std::move(out));
        if (decoded->isArray()) {
            const php::Object& object = decoded->asObject();
            for (const std::string& key : object.keys())
                out.push_back(php::Object{{"name", arrayKey(key)}, {"value", *object.Get(key)}});
        } else if (decoded->isList()) {
            const php::List& items = decoded->asList();
            for (std::size_t i = 0; i < items.size(); ++i)
                out.push_back(php::Object{{"name", static_cast<std::int64_t>(i)}, {"value", items[i]}});
        } else {
            out.push_back(php::Object{{"name", std::int64_t{0}}, {"value", *decoded}});
        }
        return php::Value(std::move(out));
    }
    auto fields = multipart::PostData(raw);
    if (!fields) {
        if (fields.error().Class == "ValueError") return std::unexpected(phpFailure(fields.error()));
        return php::Value(php::List{});
    }
    return php::Value(php::List(std::move(*fields)));
}

std::expected<php::Object, Error> Request::JSON() {
    auto headers = laminas::RequestHeaders(parsed);
    if (!headers) return std::unexpected(phpFailure(headers.error()));
    auto uri = parsed.URIString();
    if (!uri) return std::unexpected(phpFailure(uri.error()));
    auto post = postData(*headers);
    if (!post) return std::unexpected(post.error());
    bool binary = isBinary(raw);
    auto sub = lowerCaseValue(*headers, "x-original-host");
    php::Object request{
        {"raw", binary ? std::string("BINARY") : raw},
        {"method", parsed.Method()},
        {"uri", *uri},
        {"headers", *headers},
        {"body", binary ? std::string("BINARY") : parsed.Content()},
        {"query", parsed.Query()},
        {"post", std::move(*post)},
        {"curl", curl::FromRaw(raw)},
        {"plugin", pluginData ? php::Value(pluginData->ToArray()) : php::Value()},
    };
    php::Object out{
        {"id", id},
        {"performed_at", formatTime(startTime)},
        {"duration", Duration()},
        {"subdomain", sub ? *sub : php::Value()},
        {"request", std::move(request)},
    };
    if (response) out.Set("response", response->toArray());
    return out;
}

std::expected<php::Object, Error> Request::listResource() {
    auto uri = parsed.URIString();
    if (!uri) return std::unexpected(phpFailure(uri.error()));
    return php::Object{
        {"id", id},
        {"duration", Duration()},
        {"request_method", parsed.Method()},
        {"request_uri", *uri},
        {"plugin_data", pluginData ? php::Value(pluginData->ToArray()) : php::Value()},
        {"status_code", response ? php::Value(response->statusCode) : php::Value()},
    };
}

std::expected<std::vector<Bind>, Error> Request::toDatabase() {
    auto sub = subdomain();
    if (!sub) return std::unexpected(sub.error());
    auto uri = parsed.URIString();
    if (!uri) return std::unexpected(phpFailure(uri.error()));
    Bind plugin;
    if (pluginData) {
        auto json = php::JSONEncode(pluginData->ToArray());
        plugin = json ? std::move(*json) : std::string("0");
    }
    return std::vector<Bind>{
        id,
        *sub ? Bind(php::ToString(**sub)) : Bind(),
        raw,
        parsed.Method(),
        *uri,
        timestampMs(startTime),
        stopTime ? Bind(timestampMs(*stopTime)) : Bind(),
        formatTime(startTime),
        Duration(),
        std::move(plugin),
    };
}

std::expected<Request, Error> fromRecord(const Row& row, Plugins* plugins) {
    const std::string* rawText = row.text("raw_request");
    std::string raw = rawText ? *rawText : std::string();
    auto parsed = laminas::RequestFromString(raw);
    if (!parsed) return std::unexpected(phpFailure(parsed.error()));
    auto record = newRequest(raw, std::move(*parsed), plugins);
    if (!record) return std::unexpected(record.error());
    const std::string* id = row.text("request_id");
    record->id = id ? *id : std::string();
    record->startTime = fromTimestampMs(row.integer("start_time"));
    std::int64_t stop = row.integer("stop_time");
    record->stopTime = stop != 0 ? std::optional<Time>(fromTimestampMs(stop)) : std::nullopt;
    record->pluginData = nullptr;
    if (const std::string* data = row.text("plugin_data"); data && !data->empty() && *data != "0") {
        if (!plugins) return std::unexpected(Error{"no plugins to decode the plugin data"});
        auto decoded = plugins->Decode(*data);
        if (!decoded) return std::unexpected(decoded.error());
        record->pluginData = *decoded;
    }
    return record;
}

}  // namespace ravlin::requestlog
