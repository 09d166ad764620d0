#include "tunnel/commands/Platform.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "tunnel/commands/Transport.h"
#include "tunnel/commands/runtime/Runtime.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {

namespace {

struct caches {
    std::mutex lock;
    std::map<std::string, ravlinToken> tokens;
    std::optional<php::Value> network;
    std::optional<php::Value> domains;
};

caches& shared() {
    static caches instance;
    return instance;
}

php::Value tokenBody(const std::string& token) { return php::Value(php::Object{{"token", php::Value(token)}}); }

bool isTrue(const php::Value& value) { return value.kind() == php::Value::Kind::boolean && value.asBool(); }

}  // namespace

std::optional<Exception> refusedPlatformAddress(const std::string& endpoint) {
    auto uri = psr7::NewURI(endpoint);
    // A text that is no address, or one without a scheme, gets the answer a request to it would get.
    if (!uri) return uriException(uri.error());
    if (uri->Scheme().empty())
        if (auto sent = requestURI(endpoint); !sent) return sent.error();
    if (uri->Scheme() == "https" && !uri->Host().empty()) return std::nullopt;
    if (uri->Scheme() == "http") {
        const std::string& host = uri->Host();
        unsigned char address[4];
        bool loopback = host == "localhost" || host == "[::1]" ||
                        (inet_pton(AF_INET, host.c_str(), address) == 1 && address[0] == 127);
        if (loopback) return std::nullopt;
    }
    return Exception{"RuntimeException", "only https addresses are used: " + endpoint, "", 0};
}

std::expected<platformAnswer, Exception> postJSON(const std::string& url, const php::Value& array, bool accept) {
    auto encoded = php::JSONEncode(array, 0);
    if (!encoded)
        return std::unexpected(
            Exception{"InvalidArgumentException", "json_encode error: " + php::describe(encoded.error()), "", 0});
    headerMap headers = {{"User-Agent", {"GuzzleHttp/7"}}, {"Content-Type", {"application/json"}}};
    if (accept) headers["Accept"] = {"application/json"};
    auto response = send("POST", url, headers, *encoded);
    if (!response) return std::unexpected(response.error());
    return platformAnswer{response->status, php::JSONDecodeAssoc(response->body)};
}

php::Value platform::platformURL() const {
    return command_->config("ravlin.platform_url", php::Value(std::string(app::defaultPlatformURL)));
}

std::string platform::endpoint() const { return php::ToString(platformURL()) + "/api/"; }

bool platform::setUp() const {
    // An absent key reads as the sentinel, which no configuration file can hold.
    php::Value value = command_->config("ravlin.platform_url", php::Value(php::EmptyObject{}));
    if (value.kind() == php::Value::Kind::emptyObject) return true;
    return !(value.isNull() || (value.isString() && value.asString().empty()));
}

std::expected<ravlinToken, Exception> platform::token() const {
    {
        std::lock_guard guard(shared().lock);
        if (auto it = shared().tokens.find(token_); it != shared().tokens.end()) return it->second;
    }
    if (auto refused = refusedPlatformAddress(endpoint())) return std::unexpected(*refused);
    auto answer = postJSON(endpoint() + "client/token", tokenBody(token_), true);
    if (!answer) return std::unexpected(answer.error());
    ravlinToken record{token_, false, false, ""};
    if (answer->status == 200) {
        php::Value data = arrGet(answer->answer.value_or(php::Value()), "data");
        if (data.isArray()) {
            const php::Value* valid = data.asObject().Get("is_valid");
            const php::Value* pro = data.asObject().Get("is_pro");
            if (valid && pro && !valid->isNull() && !pro->isNull()) {
                record.valid = isTrue(*valid);
                record.pro = record.valid && isTrue(*pro);
                if (pro->kind() != php::Value::Kind::boolean) record.valid = false;
            }
        }
    } else {
        record.failure = "Could not validate token. HTTP " + std::to_string(answer->status);
    }
    std::lock_guard guard(shared().lock);
    shared().tokens[token_] = record;
    return record;
}

std::expected<php::Value, Exception> platform::serverNetwork() const {
    {
        std::lock_guard guard(shared().lock);
        if (shared().network) return *shared().network;
    }
    if (auto refused = refusedPlatformAddress(endpoint())) return std::unexpected(*refused);
    auto answer = postJSON(endpoint() + "client/closest-server", tokenBody(token_), false);
    if (!answer) return std::unexpected(answer.error());
    php::Value network = answer->status == 200 && answer->answer && truthy(*answer->answer) ? *answer->answer
                                                                                            : php::Value(php::Object{});
    std::lock_guard guard(shared().lock);
    shared().network = network;
    return network;
}

std::expected<php::Value, Exception> platform::closestServer() const {
    auto network = serverNetwork();
    if (!network) return network;
    if (network->isArray() && network->asObject().Has("closest_server"))
        return network->asObject().Value("closest_server");
    return php::Value(php::Object{});
}

std::expected<php::List, Exception> platform::servers() const {
    auto network = serverNetwork();
    if (!network) return std::unexpected(network.error());
    if (network->isArray() && network->asObject().Has("servers"))
        return sortedValues(network->asObject().Value("servers"));
    return php::List{};
}

std::expected<php::Value, Exception> platform::teamDomains() const {
    {
        std::lock_guard guard(shared().lock);
        if (shared().domains) return *shared().domains;
    }
    if (auto refused = refusedPlatformAddress(endpoint())) return std::unexpected(*refused);
    auto answer = postJSON(endpoint() + "client/team-domains", tokenBody(token_), false);
    if (!answer) return std::unexpected(answer.error());
    php::Value domains = php::Value(php::Object{});
    if (answer->status == 200 && answer->answer && truthy(*answer->answer) && answer->answer->isArray() &&
        answer->answer->asObject().Has("domains"))
        domains = sortedArray(answer->answer->asObject().Value("domains"));
    std::lock_guard guard(shared().lock);
    shared().domains = domains;
    return domains;
}

php::Value sortedArray(const php::Value& value) {
    php::Object array;
    if (value.isArray()) {
        array = value.asObject();
    } else if (value.isList()) {
        const php::List& list = value.asList();
        for (std::size_t i = 0; i < list.size(); ++i) array.Set(std::to_string(i), list[i]);
    } else if (!value.isNull()) {
        array.Set("0", value);
    }
    std::vector<std::string> keys = array.keys();
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        return php::Compare(array.Value(a), array.Value(b)) < 0;
    });
    php::Object sorted;
    for (const auto& key : keys) sorted.Set(key, array.Value(key));
    return php::Value(std::move(sorted));
}

php::List sortedValues(const php::Value& value) { return values(sortedArray(value)); }

void forgetPlatformAnswers() {
    std::lock_guard guard(shared().lock);
    shared().tokens.clear();
    shared().network.reset();
    shared().domains.reset();
}

}  // namespace ravlin::commands
