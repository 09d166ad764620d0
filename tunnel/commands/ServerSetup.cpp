#include "tunnel/commands/ServerSetup.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tunnel/commands/Platform.h"
#include "tunnel/commands/Transport.h"
#include "tunnel/console/screen/Table.h"

namespace ravlin::commands {

std::string defaultServerEndpoint() { return std::string(app::defaultPlatformURL) + "/api/servers"; }

void infoLine(Command& c, const std::string& text, bool emptyLine) {
    (void)console::Info(c.RT->Termwind, text, emptyLine, console::OutputNormal);
}

php::Value selectedServer(Command& c) {
    php::Value option = c.In->Option("server");
    if (!option.isNull()) return option;
    return c.config("ravlin.default_server");
}

namespace {

std::pair<php::Value, Result> serverSetting(Command& c, const std::string& option, const php::Value& builtIn,
                                            const std::string& field) {
    php::Value given = c.In->Option(option);
    if (truthy(given)) return {given, std::nullopt};
    if (c.config("ravlin.servers").isNull()) return {builtIn, std::nullopt};
    php::Value server = selectedServer(c);
    php::Value configured = c.config("ravlin.servers." + php::ToString(server) + "." + field);
    if (!configured.isNull()) return {configured, std::nullopt};
    return lookupRemoteServer(c, server, field);
}

std::string kindOf(const php::Value& value, const char* scalar) {
    if (value.isNull()) return "null";
    if (value.isString()) return scalar;
    return "array";
}

}  // namespace

std::pair<php::Value, Result> serverHost(Command& c) {
    return serverSetting(c, "server-host", php::Value(std::string(defaultTunnelHost)), "host");
}

std::pair<php::Value, Result> serverPort(Command& c) {
    return serverSetting(c, "server-port", php::Value(443), "port");
}

std::pair<php::Value, Result> lookupRemoteServer(Command& c, const php::Value& server, const std::string& field) {
    std::string endpoint = php::ToString(c.config("ravlin.server_endpoint", php::Value(defaultServerEndpoint())));
    std::string name = php::ToString(server);
    // An unreachable endpoint counts as one that does not know the server.
    if (auto answer = getJSON(endpoint)) {
        php::Value value = arrGet(*answer, name + "." + field);
        if (!value.isNull()) return {value, std::nullopt};
    }
    return {php::Value(), Exception{"Ravlin\\Client\\Exceptions\\InvalidServerProvided", "No such server " + name + ".",
                                    "ServerAwareCommand.php", field == "host" ? 107 : 117}};
}

std::pair<std::string, Result> hostParameter(const php::Value& value, const std::string& file, std::int64_t line) {
    auto [host, err] = stringArgument("Ravlin\\Client\\Factory::setHost", "host", value);
    if (!err) return {host, std::nullopt};
    return {"", Exception{"TypeError",
                          err->text() + ", called in app/Commands/" + file + " on line " + std::to_string(line),
                          "Factory.php", 64}};
}

std::optional<std::int64_t> intString(std::string_view text) {
    const std::string_view space = " \t\n\r\v\f";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    std::string trimmed(text.substr(first, text.find_last_not_of(space) - first + 1));
    std::size_t digits = trimmed[0] == '-' || trimmed[0] == '+' ? 1 : 0;
    if (digits < trimmed.size() && trimmed.find_first_not_of("0123456789", digits) == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(trimmed.c_str(), &end, 10);
        if (errno == 0 && *end == '\0') return n;
    }
    // Hexadecimal, infinity and not-a-number forms are no numbers to PHP.
    if (trimmed.find_first_of("xXnN") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(trimmed.c_str(), &end);
    if (end == trimmed.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
}

std::pair<std::int64_t, Result> portParameter(const php::Value& value, const std::string& file, std::int64_t line) {
    using Kind = php::Value::Kind;
    switch (value.kind()) {
    case Kind::integer: return {value.asInt(), std::nullopt};
    case Kind::boolean: return {value.asBool() ? 1 : 0, std::nullopt};
    case Kind::floating: {
        double d = value.asFloat();
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return {static_cast<std::int64_t>(std::trunc(d)), std::nullopt};
        break;
    }
    case Kind::string:
        if (auto n = intString(value.asString())) return {*n, std::nullopt};
        break;
    default: break;
    }
    return {0, Exception{"TypeError",
                         "Ravlin\\Client\\Factory::setPort(): Argument #1 ($port) must be of type int, " +
                             kindOf(value, "string") + " given, called in app/Commands/" + file + " on line " +
                             std::to_string(line),
                         "Factory.php", 71}};
}

// ---- Account set-up ----

Result setUpProToken(Command& c, const std::string& token) {
    platform api(&c, token);
    if (!api.setUp()) return std::nullopt;
    auto checked = api.token();
    if (!checked) return checked.error();
    if (checked->pro) {
        auto domains = api.teamDomains();
        if (!domains) return domains.error();
        if (!values(*domains).empty()) return setUpDefaultDomain(c, token);
    }
    return setUpDefaultServer(c, token, false);
}

namespace {

// Runs default-domain:clear quietly and shows what it printed (its override notes).
Result clearDefaultDomainQuietly(Command& c) {
    auto [output, err] = c.tolvane("default-domain:clear", {{"--no-interaction", php::Value(true)}});
    if (err) return err;
    (void)c.RT->Termwind.Render(output, console::OutputNormal);
    return std::nullopt;
}

}  // namespace

Result setUpDefaultServer(Command& c, const std::string& token, bool askAlways) {
    platform api(&c, token);
    if (!api.setUp()) return std::nullopt;
    c.render(sectionTitle("Default Server"));
    auto checked = api.token();
    if (!checked) return checked.error();
    if (!checked->pro) {
        infoLine(c,
                 "Your Ravlin plan shares through the free server (region Europe). Ravlin Pro opens our "
                 "high-performance, global server network.");
        if (auto [output, err] = c.tolvane("default-server free"); err) return err;
        return clearDefaultDomainQuietly(c);
    }
    auto servers = api.servers();
    if (!servers) return servers.error();
    auto closest = api.closestServer();
    if (!closest) return closest.error();
    infoLine(c, "This token has access to our high-performance, global server network.");
    if (servers->empty()) return std::nullopt;

    infoLine(c, "");
    std::vector<Option> options;
    for (const auto& server : *servers) {
        std::string key = php::ToString(arrGet(server, "key"));
        options.push_back({key, "[" + key + "] " + php::ToString(arrGet(server, "region"))});
    }
    std::optional<std::string> preselected;
    if (truthy(*closest)) preselected = php::ToString(arrGet(*closest, "key"));
    if (askAlways || !preselected || preselected->empty()) {
        auto [chosen, err] = c.selectOption("What default server would you like to use?", options, preselected,
                                            "You can use `ravlin default-server` to change this setting.");
        if (err) return err;
        if (chosen.empty() || chosen == "0") return std::nullopt;
        return useDefaultServer(c, chosen);
    }
    infoLine(c, "Using the server nearest to you: <span class=\"font-bold\">" + *preselected + "</span> (" +
                    php::ToString(arrGet(*closest, "region")) +
                    ").\n            You can use `ravlin default-server` to change this setting.");
    return useDefaultServer(c, *preselected);
}

Result useDefaultServer(Command& c, const std::string& key) {
    if (auto [output, err] = c.tolvane("default-server", {{"server", php::Value(key)}}); err) return err;
    return clearDefaultDomainQuietly(c);
}

Result setUpDefaultDomain(Command& c, const std::string& token) {
    platform api(&c, token);
    if (!api.setUp()) return std::nullopt;
    c.render(sectionTitle("Default Domain"));
    infoLine(c, "Use your teams custom whitelabel domains for easier subdomain management and better links.");
    auto checked = api.token();
    if (!checked) return checked.error();
    if (!checked->pro) return std::nullopt;
    auto domains = api.teamDomains();
    if (!domains) return domains.error();
    php::List found = values(*domains);
    if (found.empty()) {
        c.render(warningBox("No custom domains found. You can add custom domains in the Ravlin dashboard."));
        return std::nullopt;
    }
    infoLine(c, "");
    std::vector<Option> options = {{"__none__", "None (can be changed later)"}};
    for (const auto& domain : found) {
        std::string name = php::ToString(arrGet(domain, "name"));
        options.push_back({name, name + " [" + php::ToString(arrGet(domain, "server")) + "]"});
    }
    auto [chosen, err] = c.selectOption("What default domain would you like to use?", options, std::nullopt,
                                        "You can use `ravlin default-domain` to change this setting.");
    if (err) return err;
    if (chosen == "__none__") return c.tolvane("default-domain:clear").second;
    if (chosen.empty() || chosen == "0") return std::nullopt;
    php::Value server;
    for (const auto& domain : found)
        if (php::ToString(arrGet(domain, "name")) == chosen) {
            server = arrGet(domain, "server");
            break;
        }
    return c
        .tolvane("default-domain", {{"domain", php::Value(chosen)}, {"--server", php::Value(php::ToString(server))}})
        .second;
}

}  // namespace ravlin::commands
