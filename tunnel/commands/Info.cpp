#include "tunnel/commands/Info.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include "tunnel/commands/Account.h"
#include "tunnel/commands/Platform.h"
#include "tunnel/commands/ServerSetup.h"
#include "tunnel/commands/Transport.h"
#include "tunnel/console/screen/Table.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {

namespace {

const std::string connectHint =
    "You can connect to a specific server with the --server=key option or set this server as default with the "
    "default-server command.";

// The JSON text as encoded, written without reading console styles in it; an encoding failure writes an empty line.
void jsonLine(Command& c, const php::Value& value) {
    auto encoded = php::JSONEncode(value, 0);
    (void)c.Out->Writeln(encoded ? *encoded : "", console::OutputRaw | console::VerbosityNormal);
}

php::Value serverList(Command& c) {
    std::string endpoint = php::ToString(c.config("ravlin.server_endpoint", php::Value(defaultServerEndpoint())));
    auto answer = getJSON(endpoint);
    return answer ? *answer : php::Value();
}

std::string asciiUcfirst(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

php::Value mapServers(const php::Value& answer, const std::function<php::Value(const php::Value&)>& function) {
    if (answer.isArray()) {
        php::Object mapped;
        for (const auto& key : answer.asObject().keys()) mapped.Set(key, function(answer.asObject().Value(key)));
        return php::Value(std::move(mapped));
    }
    php::List mapped;
    if (answer.isList())
        for (const auto& value : answer.asList()) mapped.push_back(function(value));
    return php::Value(std::move(mapped));
}

std::string mbUcfirst(const std::string& text) {
    if (text.empty()) return text;
    utf8proc_int32_t codepoint = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   utf8proc_ssize_t(text.size()), &codepoint);
    if (length <= 0 || codepoint < 0) return text;
    utf8proc_uint8_t upper[4];
    auto written = utf8proc_encode_char(utf8proc_toupper(codepoint), upper);
    return std::string(reinterpret_cast<const char*>(upper), std::size_t(written)) + text.substr(std::size_t(length));
}

php::Object orEmpty(const php::Object* array) { return array ? *array : php::Object{}; }

std::int64_t checkLatency(Command& c, const std::string& serverKey) {
    std::string host =
        serverKey == "free" ? std::string(sharedDomain) : "tunnel." + serverKey + "." + std::string(sharedDomain);
    auto checked = requestURI(host);
    if (!checked && truthy(c.In->Option("verbose")))
        c.render(warningBox("Error while checking latency: " + checked.error().Message));
    return 999;
}

Result Servers(Command& c) {
    php::Value result = mapServers(serverList(c), [](const php::Value& server) {
        return php::Value(php::Object{{"key", arrGet(server, "key")},
                                      {"region", arrGet(server, "region")},
                                      {"plan", php::Value(mbUcfirst(php::ToString(arrGet(server, "plan"))))}});
    });
    if (truthy(c.In->Option("json"))) {
        jsonLine(c, result);
        return std::nullopt;
    }
    c.render(std::string(brandHeader));
    infoLine(c,
             "You can connect to a specific server with the <span class=\"font-bold\">--server=key</span> option or "
             "set this server as default with the <span class=\"font-bold\">default-server</span> command.");
    std::vector<std::vector<std::string>> rows;
    for (const auto& server : values(result)) rows.push_back(cells(server));
    c.table({"Key", "Region", "Type"}, rows);
    return std::nullopt;
}

Result Info(Command& c) {
    php::Value stored = c.config("ravlin.auth_token");
    auto [token, typeError] = stringArgument("Ravlin\\Client\\Commands\\InfoCommand::getToken", "token", stored);
    if (typeError)
        return Exception{"TypeError",
                         "Ravlin\\Client\\Commands\\InfoCommand::getToken(): Return value must be of type string, null "
                         "returned"};
    platform api(&c, token);

    std::optional<php::Object> serversPart;
    if (truthy(c.In->Option("servers"))) {
        php::List servers;
        for (const auto& server : values(serverList(c))) {
            auto account = api.token();
            if (!account) return account.error();
            php::Value plan = arrGet(server, "plan");
            bool available = account->pro || (plan.isString() && plan.asString() == "free");
            servers.push_back(php::Value(php::Object{{"key", arrGet(server, "key")},
                                                     {"region", arrGet(server, "region")},
                                                     {"plan", php::Value(asciiUcfirst(php::ToString(plan)))},
                                                     {"available", php::Value(available)}}));
        }
        serversPart = php::Object{{"servers", php::Value(std::move(servers))}};
    }
    std::optional<php::Object> domainsPart;
    std::optional<php::Value> domains;
    if (truthy(c.In->Option("custom-domains"))) {
        auto answer = api.teamDomains();
        if (!answer) return answer.error();
        domains = *answer;
        domainsPart = php::Object{{"custom_domains", *answer}};
    }
    auto account = api.token();
    if (!account) return account.error();
    bool paid = account->pro;

    php::Value defaultServer = c.config("ravlin.default_server");
    php::Object configuration{
        {"token", stored},
        {"default_server", defaultServer},
        {"default_domain", c.config("ravlin.default_domain")},
        {"plan", php::Value(paid ? "pro" : "free")},
        {"version", php::Value("v" + php::ToString(c.config("app.version")))},
        {"latency", php::Value(std::to_string(checkLatency(c, php::ToString(defaultServer))) + "ms")},
    };

    if (truthy(c.In->Option("json"))) {
        php::Object merged = configuration;
        for (const php::Object& part :
             {orEmpty(serversPart ? &*serversPart : nullptr), orEmpty(domainsPart ? &*domainsPart : nullptr)})
            for (const auto& key : part.keys()) merged.Set(key, part.Value(key));
        jsonLine(c, php::Value(std::move(merged)));
        return std::nullopt;
    }

    c.render(std::string(brandHeader));
    c.render(sectionTitle("Configuration"));
    c.line("");
    std::vector<console::KeyValue> rows;
    for (const auto& key : configuration.keys()) {
        php::Value value = configuration.Value(key);
        std::string shown = value.isNull() ? "None" : console::LineTableLabel(php::ToString(value));
        if (key == "token" && !value.isNull()) shown = maskToken(php::ToString(value));
        rows.push_back({console::LineTableLabel(key), shown});
    }
    (void)console::LineTable(c.RT->Termwind, rows);

    if (serversPart) {
        c.line("");
        c.render(sectionTitle("Available Servers"));
        infoLine(c, connectHint);
        std::vector<std::vector<std::string>> serverRows;
        for (const auto& server : values(serversPart->Value("servers"))) {
            php::Object shown = server.asObject();
            shown.Delete("available");
            serverRows.push_back(cells(php::Value(std::move(shown))));
        }
        c.table({"Key", "Region", "Type"}, serverRows);
    }
    if (domains) {
        c.line("");
        c.render(sectionTitle("Custom Domains"));
        if (!paid) {
            infoLine(c, "Custom domains are not available on the Ravlin Free plan.");
        } else if (values(*domains).empty()) {
            infoLine(c, "You do not have any custom domains.");
        } else {
            infoLine(c,
                     "Connect to your custom domains with the --domain=domain option or set a default domain with "
                     "the default-domain command.");
            std::vector<std::vector<std::string>> domainRows;
            for (const auto& domain : values(*domains)) domainRows.push_back(cells(domain));
            c.table({"Domain", "Server"}, domainRows);
        }
    }
    return std::nullopt;
}

Result Publish(Command& c) {
    console::Lookup server = c.RT->Server;
    std::string path = config::Locate([&](const std::string& name) { return server(name); }, "").userFile;
    struct stat st {};
    if (!truthy(c.In->Option("force")) && !path.empty() && ::lstat(path.c_str(), &st) == 0) {
        c.line("Ravlin configuration file already exists at " + path, "error");
        return std::nullopt;
    }
    if (path.empty())
        return Exception{"RuntimeException",
                         "There is no home directory (HOME or USERPROFILE) to publish the configuration to. Set "
                         "RAVLIN_CONFIG_FILE to the file to use."};
    if (auto failed = config::WriteTemplate(path)) return failed->text();
    // A replaced file keeps its mode; this one holds the token once it is set.
    (void)::chmod(path.c_str(), 0600);
    c.line("Published ravlin configuration file to: " + path, "info");
    return std::nullopt;
}

}  // namespace ravlin::commands
