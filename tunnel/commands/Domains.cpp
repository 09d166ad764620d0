/*
 * Runs the commands for a team's reserved subdomains and custom domains, each as one POST to the
 * platform. A handler gathers its arguments into a member map; domainsCall() adds the token, sends
 * the map through encodeMembers() and turns the body into a domainsResult with
 * decodeDomainsResult(), from which the handler prints. Failures that domainsCall() has already
 * explained on screen come back as reportedFailure(), which domainsCommand() turns into exit code
 * 1 without a second message. A call may also return neither result nor error, when --json has
 * printed the answer.
 */
#include "tunnel/commands/Domains.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "tunnel/commands/Platform.h"
#include "tunnel/commands/Transport.h"
#include "tunnel/console/Formatter.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {

namespace {

const std::string dashboardPage = std::string(app::defaultPlatformURL) + "/dashboard";

// Never shown: it only tells domainsCommand that the reason is on the screen already.
const std::string reportedText = "\x01reported failure";

using Kind = php::Value::Kind;

// Each reader fails (false) on a member of the wrong type; an absent member or null leaves the field as it is.
struct reader {
    // Only a reference, so the decoded value must outlive the reader.
    const php::Object& object;

    // Folds an absent member and a null one into nullptr, which lets the readers below accept both
    // and keep the field's default: with "plan": null, Plan stays "".
    const php::Value* member(const char* name) const {
        const php::Value* v = object.Get(name);
        return v && !v->isNull() ? v : nullptr;
    }
    bool text(const char* name, std::string& out) const {
        const php::Value* v = member(name);
        if (!v) return true;
        if (!v->isString()) return false;
        out = v->asString();
        return true;
    }
    bool flag(const char* name, bool& out) const {
        const php::Value* v = member(name);
        if (!v) return true;
        if (v->kind() != Kind::boolean) return false;
        out = v->asBool();
        return true;
    }
    bool integer(const char* name, std::int64_t& out) const {
        const php::Value* v = member(name);
        if (!v) return true;
        if (v->kind() != Kind::integer) return false;
        out = v->asInt();
        return true;
    }
    template <typename T, typename Read>
    bool record(const char* name, std::optional<T>& out, Read read) const {
        const php::Value* v = member(name);
        if (!v) return true;
        // The record is read into a local value and moved to out only when all its members fit, so
        // a failed read leaves out as it was.
        T value;
        if (!isObject(*v) || !read(reader{v->asObject()}, value)) return false;
        out = std::move(value);
        return true;
    }
    template <typename T, typename Read>
    bool list(const char* name, std::vector<T>& out, Read read) const {
        const php::Value* v = member(name);
        if (!v) return true;
        if (!v->isList()) return false;
        for (const auto& element : v->asList()) {
            T value;
            // A null element still takes its place in the list, as a record with default fields,
            // rather than failing the answer.
            if (element.isNull()) {
                out.push_back(value);
                continue;
            }
            if (!isObject(element) || !read(reader{element.asObject()}, value)) return false;
            out.push_back(std::move(value));
        }
        return true;
    }
    static bool isObject(const php::Value& v) { return v.isArray() || v.kind() == Kind::emptyObject; }
};

bool readReserved(const reader& r, reservedDomain& d) {
    // The chain stops at the first member of the wrong type, and that one member makes the whole
    // answer undecodable.
    return r.text("subdomain", d.Subdomain) && r.text("server", d.Server) && r.text("public_url", d.PublicURL) &&
           r.flag("reserved_by_you", d.ReservedByYou) && r.text("share_command", d.ShareCommand) &&
           r.flag("hub", d.Hub) && r.text("hub_response", d.HubResponse);
}

bool readCustom(const reader& r, customDomain& d) {
    return r.text("domain", d.Domain) && r.text("server", d.Server) && r.flag("added_by_you", d.AddedByYou) &&
           r.flag("verified", d.Verified) && r.text("share_command", d.ShareCommand) &&
           r.record("dns_record", d.DNSRecord, [](const reader& rr, dnsRecord& record) {
               return rr.text("type", record.type) && rr.text("name", record.name) && rr.text("target", record.target);
           });
}

bool readErrors(const reader& r, std::map<std::string, std::vector<std::string>>& errors) {
    const php::Value* v = r.member("errors");
    if (!v) return true;
    if (!reader::isObject(*v)) return false;
    for (const auto& key : v->asObject().keys()) {
        php::Value texts = v->asObject().Value(key);
        // Creates the entry before the texts are looked at, so a key whose value is null still
        // appears, with an empty list.
        std::vector<std::string>& into = errors[key];
        if (texts.isNull()) continue;
        if (!texts.isList()) return false;
        for (const auto& t : texts.asList()) {
            if (t.isNull()) {
                into.emplace_back();
                continue;
            }
            if (!t.isString()) return false;
            into.push_back(t.asString());
        }
    }
    return true;
}

// Covers the scalars that the request members use; null and any other kind become JSON null.
nlohmann::json toJSON(const php::Value& value) {
    switch (value.kind()) {
    case Kind::boolean: return value.asBool();
    case Kind::integer: return value.asInt();
    case Kind::floating: return value.asFloat();
    case Kind::string: return value.asString();
    default: return nullptr;
    }
}

bool jsonOption(Command& c) { return truthy(c.In->Option("json")); }

// Escapes the text because it can come from the platform or the transport and must not be read as
// console styles.
void errorLine(Command& c, const std::string& text) { c.line(console::Escape(text), "error"); }

std::string yesNo(bool value) { return value ? "yes" : "no"; }

std::string argumentText(Command& c, const std::string& name) { return php::ToString(c.In->Argument(name)); }

// A decimal integer, with an optional sign, that fits 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars() takes a minus but no plus, so a plus is removed here. "+5000" gives 5000;
    // "5000ms" is refused because end stops at the "m", and a value beyond 64 bits is refused
    // through error.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<domainsResult> decodeDomainsResult(std::string_view body) {
    auto decoded = php::JSONDecode(body);
    if (!decoded) return std::nullopt;
    domainsResult result;
    // A body of JSON null counts as an answer with its fields at their defaults, not as a failure.
    if (decoded->isNull()) return result;
    if (!reader::isObject(*decoded)) return std::nullopt;
    reader r{decoded->asObject()};
    bool ok =
        r.text("message", result.Message) &&
        r.record("team", result.Team,
                 [](const reader& rr, domainsTeam& t) { return rr.text("id", t.id) && rr.text("name", t.name); }) &&
        r.text("plan", result.Plan) && r.integer("subdomains_left", result.SubdomainsLeft) &&
        r.integer("custom_domains_left", result.CustomDomainsLeft) &&
        r.list(
            "servers", result.Servers,
            [](const reader& rr, domainsServer& s) { return rr.text("key", s.key) && rr.text("region", s.region); }) &&
        r.list("subdomains", result.Subdomains, readReserved) &&
        r.list("custom_domains", result.CustomDomains, readCustom) && r.record("domain", result.Domain, readCustom) &&
        r.record("subdomain", result.Subdomain, readReserved) && readErrors(r, result.Errors);
    if (!ok) return std::nullopt;
    return result;
}

std::expected<std::string, std::string> encodeMembers(const std::map<std::string, php::Value>& members) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : members) object[key] = toJSON(value);
    std::string text;
    try {
        // Bytes that are not UTF-8 become U+FFFD rather than failing the request.
        text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("json: ") + e.what());
    }
    // Outside strings JSON has none of these characters, so every one stands inside a string.
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '<')
            escaped += "\\u003c";
        else if (ch == '>')
            escaped += "\\u003e";
        else if (ch == '&')
            escaped += "\\u0026";
        else if (text.compare(i, 3, "\xe2\x80\xa8") == 0)
            escaped += "\\u2028", i += 2;
        else if (text.compare(i, 3, "\xe2\x80\xa9") == 0)
            escaped += "\\u2029", i += 2;
        else
            escaped += ch;
    }
    return escaped;
}

// Adds a plain "s" for every count but 1: 0 gives "0 more subdomains", 1 gives "1 more subdomain".
// The word must be one that forms its plural that way.
std::string plural(std::int64_t count, const std::string& word) {
    if (count == 1) return "1 " + word;
    return std::to_string(count) + " " + word + "s";
}

Error reportedFailure() { return Error(reportedText); }

// Adds an exit code to a handler's result. No error gives 0. The marker text from
// reportedFailure() gives 1 without an error, so bind() has nothing to raise; any other error
// gives 1 together with the error, and bind() raises it instead of returning the code.
CodeHandler domainsCommand(ErrorHandler handler) {
    return [handler = std::move(handler)](Command& c) -> std::pair<int, Result> {
        Result err = handler(c);
        if (!err) return {0, std::nullopt};
        if (const auto* text = std::get_if<std::string>(&err->value); text && *text == reportedText)
            return {1, std::nullopt};
        return {1, err};
    };
}

// Has three outcomes: a result without an error after a usable 200; an error without a result when
// the call failed; and neither when --json has printed a 200 answer. The callers therefore test
// the result first and return err as it stands, which in the last case ends the command
// successfully.
std::pair<std::optional<domainsResult>, Result> domainsCall(Command& c, const std::string& path,
                                                            std::map<std::string, php::Value> members) {
    std::string token = php::ToString(c.config("ravlin.auth_token"));
    if (token.empty()) {
        c.line("There is no Ravlin token yet. Run `ravlin login`, or `ravlin token YOUR_TOKEN` with the token from " +
                   dashboardPage + ".",
               "error");
        return {std::nullopt, reportedFailure()};
    }
    members["token"] = php::Value(token);
    auto body = encodeMembers(members);
    if (!body) return {std::nullopt, body.error()};

    platform api(&c, token);
    std::string url = api.endpoint() + "client/" + path;
    std::expected<guzzleResponse, Exception> response;
    // The address is checked before send() because the body carries the token. A refusal is stored
    // like a failed connection, so the branch below reports both.
    if (auto refused = refusedPlatformAddress(api.endpoint()))
        response = std::unexpected(*refused);
    else
        response = send("POST", url,
                        {{"User-Agent", {"GuzzleHttp/7"}},
                         {"Content-Type", {"application/json"}},
                         {"Accept", {"application/json"}}},
                        *body);
    if (!response) {
        errorLine(c, "Ravlin could not reach the platform: " + response.error().Message);
        return {std::nullopt, reportedFailure()};
    }
    auto result = decodeDomainsResult(response->body);
    // Prints the raw body only if it also decodes. Something else, such as an HTML error page,
    // goes on to the messages below even with --json.
    if (jsonOption(c) && result) {
        std::string text = response->body;
        const char* space = " \t\n\r\v\f";
        text.erase(0, text.find_first_not_of(space) == std::string::npos ? text.size() : text.find_first_not_of(space));
        text.erase(text.find_last_not_of(space) + 1);
        // The platform's answer exactly: nothing in it is read as console styles.
        (void)c.Out->Writeln(text, console::OutputRaw | console::VerbosityNormal);
        if (response->status == 200) return {std::nullopt, std::nullopt};
        return {std::nullopt, reportedFailure()};
    }
    if (response->status == 200 && result) return {std::move(result), std::nullopt};
    // The platform's own message is shown for a 422. If that message is empty or the body does not
    // decode, the last branch reports plain "HTTP 422"; a 200 whose body does not decode ends
    // there as well.
    if (response->status == 422 && result && !result->Message.empty())
        errorLine(c, result->Message);
    else if (response->status == 429)
        c.line("The Ravlin platform got too many requests from you. Try again in a minute.", "error");
    else
        c.line(
            "The Ravlin platform answered with HTTP " + std::to_string(response->status) + ". Try again in a moment.",
            "error");
    return {std::nullopt, reportedFailure()};
}

std::map<std::string, php::Value> serverFields(Command& c, std::map<std::string, php::Value> members) {
    // A server named by the user goes out as "server". Without one, or with an empty one, the
    // configured default goes out under another key, "default_server", which keeps an explicit
    // choice apart from a fallback. With neither, the members are returned as they came.
    auto [server, given] = c.option("server");
    if (given && !server.empty()) {
        members["server"] = php::Value(server);
        return members;
    }
    php::Value fallback = c.config("ravlin.default_server");
    if (!fallback.isNull()) members["default_server"] = php::Value(php::ToString(fallback));
    return members;
}

Result Domains(Command& c) {
    auto [result, err] = domainsCall(c, "domains", {});
    if (!result) return err;
    std::string name = result->Team ? result->Team->name : "your team";
    if (result->Plan == "pro")
        c.line(console::Escape(name + ": you can reserve " + plural(result->SubdomainsLeft, "more subdomain") +
                               " and add " + plural(result->CustomDomainsLeft, "more custom domain") + "."),
               "info");
    else
        c.line(console::Escape(name + " is on the free plan."), "info");
    if (!result->Subdomains.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& d : result->Subdomains)
            rows.push_back({d.Subdomain, d.Server, d.PublicURL, d.Hub ? "hub (" + d.HubResponse + ")" : "",
                            yesNo(d.ReservedByYou)});
        c.table({"Subdomain", "Server", "URL", "Webhook hub", "Yours"}, rows);
    }
    if (!result->CustomDomains.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& d : result->CustomDomains) {
            std::string record;
            // A domain without a record leaves this cell empty; the columns must keep the order of
            // the headings below.
            if (d.DNSRecord) record = d.DNSRecord->name + " " + d.DNSRecord->type + " " + d.DNSRecord->target;
            rows.push_back({d.Domain, d.Server, yesNo(d.Verified), record, yesNo(d.AddedByYou)});
        }
        c.table({"Custom domain", "Server", "Verified", "DNS record still needed", "Yours"}, rows);
    }
    if (result->Subdomains.empty() && result->CustomDomains.empty())
        c.line("No reserved subdomains or custom domains yet.", "comment");
    return std::nullopt;
}

Result ReserveSubdomain(Command& c) {
    auto members = serverFields(c, {{"subdomain", php::Value(argumentText(c, "subdomain"))}});
    // The hub response is looked up only together with --hub; without it the request has neither
    // member.
    if (truthy(c.In->Option("hub"))) {
        members["hub"] = php::Value(true);
        if (auto [response, given] = c.option("hub-response"); given) members["hub_response"] = php::Value(response);
    }
    auto [result, err] = domainsCall(c, "subdomains/reserve", std::move(members));
    if (!result) return err;
    c.line(console::Escape(result->Message), "info");
    if (result->Subdomain) c.line(console::Escape("Share a site on it: " + result->Subdomain->ShareCommand), "comment");
    return std::nullopt;
}

// Turns the hub on unless --off is given, so "hub" is sent either way. Unlike ReserveSubdomain()
// it does not fall back to the configured default server: a server is sent only when the user
// names one.
Result SubdomainHub(Command& c) {
    std::map<std::string, php::Value> members = {{"subdomain", php::Value(argumentText(c, "subdomain"))},
                                                 {"hub", php::Value(!truthy(c.In->Option("off")))}};
    if (auto [server, given] = c.option("server"); given && !server.empty()) members["server"] = php::Value(server);
    if (auto [response, given] = c.option("response"); given) members["hub_response"] = php::Value(response);
    // Checked before the call, so "5s" stops here with nothing sent, while "5000" goes out as the
    // integer 5000.
    if (auto [timeout, given] = c.option("timeout"); given) {
        auto milliseconds = decimal(timeout);
        if (!milliseconds) {
            c.line("--timeout takes milliseconds, such as 5000.", "error");
            return reportedFailure();
        }
        members["hub_timeout_ms"] = php::Value(*milliseconds);
    }
    auto [result, err] = domainsCall(c, "subdomains/hub", std::move(members));
    if (!result) return err;
    c.line(console::Escape(result->Message), "info");
    if (result->Subdomain && result->Subdomain->Hub)
        c.line(console::Escape("Join it: " + result->Subdomain->ShareCommand), "comment");
    return std::nullopt;
}

Result AddDomain(Command& c) {
    auto members = serverFields(c, {{"domain", php::Value(argumentText(c, "domain"))}});
    auto [result, err] = domainsCall(c, "domains/add", std::move(members));
    if (!result) return err;
    c.line(console::Escape(result->Message), "info");
    return std::nullopt;
}

Result VerifyDomain(Command& c) {
    auto [result, err] = domainsCall(c, "domains/verify", {{"domain", php::Value(argumentText(c, "domain"))}});
    if (!result) return err;
    if (result->Domain && result->Domain->Verified) {
        c.line(console::Escape(result->Message), "info");
        c.line(console::Escape("Share a site on it: " + result->Domain->ShareCommand), "comment");
        return std::nullopt;
    }
    // The call succeeded but the domain is not verified yet. The message is shown as a comment
    // rather than an error, and the exit code of 1 lets a script tell this from a verified domain.
    c.line(console::Escape(result->Message), "comment");
    return reportedFailure();
}

}  // namespace ravlin::commands
