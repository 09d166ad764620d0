/*
 * Recognises webhook and form requests and turns them into a label and details for the request
 * log. For a plugin taken from the table, matches() tells whether the request is of its kind and
 * data() builds the report, decoding the body itself and not relying on an earlier matches(). JSON
 * payloads are read through an evaluation, which keeps the first error together with the PHP line
 * set for that read. Such an error ends up either as a "plugin.error" record or as a returned
 * Throwable. The plugin objects are const and hold nothing from one request to the next.
 */
#include "tunnel/requestlog/plugins/Builtin.h"

#include <array>
#include <functional>

#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/laminas/FormVariables.h"

namespace ravlin::plugins {

using php::Object;
using php::Value;
using Kind = php::Value::Kind;

namespace {

constexpr std::string_view githubFile = "app/Logger/Plugins/GitHubPlugin.php";
constexpr std::string_view magicLoginFile = "app/Logger/Plugins/MagicLoginPlugin.php";

// Folds only A to Z, whatever the locale; other bytes, those of UTF-8 text included, must be
// identical.
bool foldedEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A body that is not valid JSON becomes null, so from here on it takes the same path as a body
// holding the literal null.
Value decodeBody(const laminas::Request& request) { return php::JSONDecodeAssoc(request.Content()).value_or(Value()); }

// Strings taken from a payload, nested ones and keys included, escaped before they reach the dashboard's markup.
Value escapedValue(const Value& value) {
    // Lists and arrays are rebuilt by recursion: {"a<b": ["<i>"]} becomes {"a&lt;b":
    // ["&lt;i&gt;"]}. Numbers, booleans and null come back unchanged and so keep their type in the
    // details.
    switch (value.kind()) {
    case Kind::string: return php::HTMLSpecialChars(value.asString());
    case Kind::list: {
        php::List out;
        for (const auto& v : value.asList()) out.push_back(escapedValue(v));
        return out;
    }
    case Kind::array: {
        Object out;
        const auto& o = value.asObject();
        for (const auto& k : o.keys()) out.Set(php::HTMLSpecialChars(k), escapedValue(*o.Get(k)));
        return out;
    }
    default: return value;
    }
}

using userAgentGetter = std::function<std::expected<std::string, Throwable>()>;

// What differs between the billing plugins. The views do not own their text, so a record must be
// made from strings that outlive the plugin, as the literals below do. typeLine and labelLine are
// the PHP lines an error names when reading the type or setting the label fails, 32 and 40 for
// Paddle.
struct billingRecord {
    std::string_view name;
    std::string_view file;
    std::function<std::expected<bool, Throwable>(laminas::Headers&, const userAgentGetter&)> matchesUserAgent;
    std::string_view typeKey;
    std::int64_t typeLine;
    std::int64_t labelLine;
};

// One implementation for both billing services, driven by its record: the type field of the
// payload becomes the label and the remaining fields become the details.
class billingPlugin final : public plugin {
public:
    explicit billingPlugin(billingRecord record) : r_(std::move(record)) {}

    std::expected<bool, Throwable> matches(laminas::Request& request) const override {
        auto headers = request.Headers();
        if (!headers) return std::unexpected(fromLaminas(headers.error()));
        if (!(*headers)->Has("User-Agent")) return false;
        // The user agent is passed as a function and not as a value, so that it is read only once
        // the record's own headers are found. A malformed User-Agent on a request without a
        // signature header then gives false and not an error.
        return r_.matchesUserAgent(**headers, [&request] { return firstHeaderValue(request, "User-Agent"); });
    }

    std::expected<Data, Throwable> data(laminas::Request& request) const override {
        Value payload = decodeBody(request);
        evaluation ev{std::string(r_.file), r_.typeLine};
        // With a single key, get() succeeds only on a payload of kind array; null, a scalar or a
        // list sets err. The return below is therefore what makes payload.asObject() valid further
        // down.
        Value type = ev.get(payload, {std::string(r_.typeKey)});
        if (ev.err) return errorData(r_.name, *ev.err);
        Object details;
        const auto& o = payload.asObject();
        for (const auto& k : o.keys())
            if (k != r_.typeKey) details.Set(k, *o.Get(k));
        // A number is accepted and cast, so a type of 5 gives the label "5". A type that is
        // present but null passes get() and is refused here, and this failure goes to the caller
        // as a Throwable, not as an error record.
        auto label = calledFrom(setLabel, r_.file, r_.labelLine).stringArgument(type);
        if (!label) return std::unexpected(label.error());
        Data d;
        d.Plugin = std::string(r_.name);
        d.UILabel = *label;
        d.CliLabel = *label;
        d.Details = std::move(details);
        return d;
    }

private:
    billingRecord r_;
};

// Reports GitHub webhooks: the event header selects which payload fields are shown, and the
// payload's action, if there is one, extends the label.
class githubPlugin final : public plugin {
public:
    std::expected<bool, Throwable> matches(laminas::Request& request) const override {
        auto headers = request.Headers();
        if (!headers) return std::unexpected(fromLaminas(headers.error()));
        // Both headers are tested before either is read, because firstHeaderValue treats an absent
        // header as an error, while here it just means no match.
        if (!(*headers)->Has("User-Agent") || !(*headers)->Has("x-github-event")) return false;
        auto agent = firstHeaderValue(request, "User-Agent");
        if (!agent) return std::unexpected(agent.error());
        return agent->find("GitHub-Hook") != std::string::npos;
    }

    // Every failure inside build() becomes a "plugin.error" record, so the caller gets Data from
    // this plugin in both cases.
    std::expected<Data, Throwable> data(laminas::Request& request) const override {
        auto d = build(request);
        if (!d) return errorData("GitHub", d.error());
        return d;
    }

private:
    static std::expected<Data, Throwable> build(laminas::Request& request) {
        Value payload = decodeBody(request);
        // Scalars are refused first, before the header and the emptiness are looked at, because
        // PHP would already fail when assigning them to a ?array property. Null passes this point
        // and is caught by the emptiness check below.
        switch (payload.kind()) {
        case Kind::boolean:
        case Kind::integer:
        case Kind::floating:
        case Kind::string:
            return std::unexpected(Throwable{"TypeError",
                                             "Cannot assign " + typeName(payload) +
                                                 " to property Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin::"
                                                 "$content of type ?array",
                                             std::string(githubFile), 33});
        default: break;
        }
        auto event = firstHeaderValue(request, "x-github-event");
        if (!event) {
            Throwable t = event.error();
            if (t.File.empty()) {
                t.File = std::string(githubFile);
                t.Line = 51;
            }
            return std::unexpected(t);
        }
        // arrayValues gives an empty list for null as well as for [] and {}, so an undecodable
        // body and an empty one both end in this error.
        if (arrayValues(payload).empty())
            return std::unexpected(
                Throwable{"Exception", "No content found in the request", std::string(githubFile), 37});

        evaluation ev{std::string(githubFile), 60};
        std::string label = *event;
        // Event "issues" with action "opened" gives "issues.opened"; "push" without an action
        // stays "push". The action is looked up directly and not with ev.get(), which would raise
        // an error for the missing key. An action that is an array sets err in str().
        if (payload.isArray()) {
            const Value* action = payload.asObject().Get("action");
            if (action && !action->isNull()) label += "." + ev.str(*action);
        }
        // This check has to come before detailsOf: with err already set, each read in there would
        // yield null or an empty string.
        if (ev.err) return std::unexpected(*ev.err);

        Object details = detailsOf(*event, payload, ev);
        if (ev.err) return std::unexpected(*ev.err);
        Data d;
        d.Plugin = "GitHub";
        d.UILabel = label;
        d.CliLabel = label;
        d.Details = std::move(details);
        return d;
    }

    // Builds the rows for one event, in display order. The line numbers handed to raw, link and at
    // are those an error reports, so the line must be set before the read it belongs to. After an
    // error the remaining rows are still filled, with null or fragments, and build() then drops
    // the whole object.
    static Object detailsOf(const std::string& event, const Value& payload, evaluation& ev) {
        auto raw = [&](std::int64_t line, std::vector<std::string> keys) {
            ev.line = line;
            return escapedValue(ev.get(payload, keys));
        };
        auto text = [&](std::vector<std::string> keys) { return php::HTMLSpecialChars(ev.str(ev.get(payload, keys))); };
        auto at = [&](std::int64_t line) { ev.line = line; };
        auto link = [&](std::int64_t line, std::vector<std::string> keys) {
            at(line);
            return linkHTML(ev.str(ev.get(payload, keys)));
        };
        Object d;
        if (event == "push") {
            d.Set("Repository", raw(83, {"repository", "full_name"}));
            d.Set("Branch", raw(84, {"ref"}));
            at(85);
            std::string author = text({"pusher", "name"});
            // Each statement reads the payload once. C++ does not fix the order in which the
            // operands of + are evaluated, so joining two reads in one expression could change
            // which missing key is reported first.
            author += " &lt;" + text({"pusher", "email"}) + "&gt;";
            d.Set("Author", author);
            d.Set("Compare", link(86, {"compare"}));
            at(87);
            std::string commit = "<span class='font-mono'>" + text({"head_commit", "message"});
            // For a message "Fix" with two files added, none removed and one modified, the row
            // reads <span class='font-mono'>Fix</span> <br/> (2 files added, 0 files removed, 1
            // files modified).
            commit += "</span> <br/> (" + ev.count(ev.get(payload, {"head_commit", "added"}));
            commit += " files added, " + ev.count(ev.get(payload, {"head_commit", "removed"}));
            commit += " files removed, " + ev.count(ev.get(payload, {"head_commit", "modified"}));
            commit += " files modified)";
            d.Set("Commit", commit);
        } else if (event == "issues") {
            d.Set("Repository", raw(94, {"repository", "full_name"}));
            at(95);
            std::string issue = "#" + text({"issue", "number"});
            issue += " <span class='font-mono'>" + text({"issue", "title"}) + "</span>";
            d.Set("Issue", issue);
            d.Set("Author", raw(96, {"issue", "user", "login"}));
            d.Set("URL", link(97, {"issue", "html_url"}));
        } else if (event == "pull_request") {
            d.Set("Repository", raw(104, {"repository", "full_name"}));
            at(105);
            std::string pr = "#" + text({"pull_request", "number"});
            pr += " <span class='font-mono'>" + text({"pull_request", "title"}) + "</span>";
            d.Set("Pull Request", pr);
            d.Set("Author", raw(106, {"pull_request", "user", "login"}));
            at(107);
            std::string branch = "<span class='font-mono'>" + text({"pull_request", "head", "ref"});
            branch += " &rarr; " + text({"pull_request", "base", "ref"}) + "</span>";
            d.Set("Branch", branch);
            d.Set("URL", link(108, {"pull_request", "html_url"}));
        } else if (event == "ping") {
            d.Set("Hook ID", raw(115, {"hook_id"}));
            d.Set("Hook Name", raw(116, {"hook", "name"}));
            d.Set("Repository", raw(117, {"repository", "full_name"}));
            at(118);
            // The events are joined first and escaped as one text, so ["push", "issues"] shows as
            // "push, issues". A missing list or a nested array among the events sets err.
            d.Set("Hook Events", "<span class='font-mono'>" +
                                     php::HTMLSpecialChars(ev.implode(", ", ev.get(payload, {"hook", "events"}))) +
                                     "</span>");
        } else {
            d.Set("Unsupported event: " + event,
                  "This event is not supported by the plugin yet. Feel free to contribute!");
        }
        return d;
    }
};

// Reports posts to the magic-login page, taking the label from the form's email field.
class magicLoginPlugin final : public plugin {
public:
    std::expected<bool, Throwable> matches(laminas::Request& request) const override {
        auto uri = request.URIString();
        if (!uri) return std::unexpected(fromLaminas(uri.error()));
        // This is a substring test, so the path may stand anywhere in the URI, for example after a
        // prefix or before a query string.
        if (uri->find("/__ravlin_magic_login") == std::string::npos) return false;
        std::string method = request.Method();
        // The method is put in upper case first, so "post" matches as well.
        for (auto& c : method)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return method == "POST";
    }

    std::expected<Data, Throwable> data(laminas::Request& request) const override {
        auto form = laminas::ParseStr(request.Content());
        if (!form) {
            Throwable t = fromLaminas(form.error());
            t.File = std::string(magicLoginFile);
            t.Line = 25;
            return errorData("Magic Login", t);
        }
        Value email = form->Value("email");
        // A form without an email still gets a record, labelled "Unknown". An empty email is not
        // null and stays as it is.
        if (email.isNull()) email = "Unknown";
        // A value of a list or array kind fails this check and becomes an error record, unlike in
        // billingPlugin, where the same failure is returned to the caller.
        auto label = calledFrom(setLabel, magicLoginFile, 31).stringArgument(email);
        if (!label) return errorData("Magic Login", label.error());
        Data d;
        d.Plugin = "Magic Login";
        d.UILabel = *label;
        d.CliLabel = *label;
        d.Details = Object{{"email", php::HTMLSpecialChars(*label)}, {"type", "magic_login"}};
        return d;
    }
};

std::expected<bool, Throwable> paddleUserAgent(laminas::Headers& headers, const userAgentGetter& agent) {
    // Both Paddle headers must be there before agent() is called; the user agent must then equal
    // "Paddle" exactly, with nothing after it and in this case.
    if (!headers.Has("paddle-signature") || !headers.Has("paddle-version")) return false;
    auto ua = agent();
    if (!ua) return std::unexpected(ua.error());
    return *ua == "Paddle";
}

std::expected<bool, Throwable> stripeUserAgent(laminas::Headers& headers, const userAgentGetter& agent) {
    if (!headers.Has("stripe-signature")) return false;
    auto ua = agent();
    if (!ua) return std::unexpected(ua.error());
    // Only the start is compared, so text after the version does not matter: "Stripe/1.0 (x)"
    // matches and "Stripe/2.0" does not.
    return ua->starts_with("Stripe/1.0");
}

const githubPlugin github;
const magicLoginPlugin magicLogin;
const billingPlugin paddle{
    {"Paddle Billing", "app/Logger/Plugins/PaddleBillingPlugin.php", paddleUserAgent, "event_type", 32, 40}};
const billingPlugin stripe{{"Stripe", "app/Logger/Plugins/StripePlugin.php", stripeUserAgent, "type", 31, 39}};

// The table's order is what callers see, and it holds pointers to the static objects above, so a
// plugin obtained from it stays valid while the program runs.
const std::array<builtIn, 4> table = {{
    {"Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin", &github},
    {"Ravlin\\Client\\Logger\\Plugins\\MagicLoginPlugin", &magicLogin},
    {"Ravlin\\Client\\Logger\\Plugins\\PaddleBillingPlugin", &paddle},
    {"Ravlin\\Client\\Logger\\Plugins\\StripePlugin", &stripe},
}};

}  // namespace

std::span<const builtIn> builtInPlugins() { return table; }

const plugin* builtInPlugin(std::string_view name) {
    if (name.starts_with('\\')) name.remove_prefix(1);
    for (const auto& b : table)
        if (foldedEquals(b.className, name)) return b.instance;
    return nullptr;
}

Throwable fromLaminas(const laminas::Error& error) {
    if (error.Class.empty()) return Throwable{"Error", error.Message, "", 0};
    Throwable t{error.Class, error.Message, "", 0};
    if (error.Class == laminas::headerInvalidArgumentClass && error.Message == "Invalid header value detected") {
        t.File = "vendor/laminas/laminas-http/src/Header/GenericHeader.php";
        t.Line = 50;
    }
    return t;
}

std::expected<std::string, Throwable> firstHeaderValue(laminas::Request& request, std::string_view name) {
    auto headers = request.Header(name);
    if (!headers) return std::unexpected(fromLaminas(headers.error()));
    // An absent header is an error here, worded as PHP words a method call on false, so callers
    // that accept its absence must ask Has() first. When the header is repeated, the first one
    // counts.
    if (headers->empty())
        return std::unexpected(Throwable{"Error", "Call to a member function getFieldValue() on false", "", 0});
    auto value = headers->front()->FieldValue();
    if (!value) return std::unexpected(fromLaminas(value.error()));
    return *value;
}

std::string linkHTML(std::string_view address) {
    auto scheme = [&](std::string_view prefix) {
        return address.size() >= prefix.size() && foldedEquals(address.substr(0, prefix.size()), prefix);
    };
    // The scheme is tested on the raw address, but only the escaped text is put out, in the
    // attribute and as the link text. The attribute stands in single quotes, so HTMLSpecialChars
    // has to escape that character too. "ftp:a<b" comes back as "ftp:a&lt;b" without an anchor.
    std::string text = php::HTMLSpecialChars(address);
    if (!scheme("http://") && !scheme("https://")) return text;
    return "<a href='" + text + "'>" + text + "</a>";
}

}  // namespace ravlin::plugins
