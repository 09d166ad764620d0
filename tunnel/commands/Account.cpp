#include "tunnel/commands/Account.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tunnel/commands/Platform.h"
#include "tunnel/commands/Proxy.h"
#include "tunnel/commands/ServerSetup.h"
#include "tunnel/php/core/Json.h"

extern char** environ;

namespace ravlin::commands {

namespace {

const std::string webSite = std::string(app::defaultPlatformURL);

std::string link(const std::string& target, const std::string& text) {
    return "<a href='" + target + "'>" + text + "</a>";
}

std::string errorBox(const std::string& text) {
    return "<div class='ml-3 px-2 text-red-600 bg-red-100'>" + text + "</div>";
}
std::string successBox(const std::string& text) {
    return "<div class='ml-3 px-2 text-green-600 bg-green-100'>" + text + "</div>";
}

std::string platformAddress(Command& c) {
    std::string address = php::ToString(c.config("ravlin.platform_url", php::Value(webSite)));
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::string homeDirectory(Command& c) {
    for (const char* name : {"HOME", "USERPROFILE"})
        if (auto value = c.RT->Server(name); value && !value->empty()) return *value;
    return "";
}

}  // namespace

loginPolling& polling() {
    static loginPolling instance;
    return instance;
}

void openBrowser(const std::string& url) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::function<void(const std::string& url)> browserOpener = openBrowser;

std::string maskToken(const std::string& token) {
    // Code points: a byte that does not continue a UTF-8 sequence starts one.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < token.size(); ++i)
        if ((static_cast<unsigned char>(token[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= 4) return std::string(starts.size(), '*');
    return std::string(starts.size() - 4, '*') + token.substr(starts[starts.size() - 4]);
}

// ---- Browser sign-in ----

std::pair<int, Result> Login(Command& c) {
    (void)c.RT->Termwind.Clear();
    c.render(std::string(brandHeader));
    auto [signedIn, err] = triggerLogin(c);
    if (err) return {1, err};
    return {signedIn ? 0 : 1, std::nullopt};
}

std::pair<bool, Result> triggerLogin(Command& c) {
    std::string base = platformAddress(c) + "/api/client/device-auth/";
    infoLine(c,
             "If you don't have an Ravlin account yet, you can create one for free at " + link(webSite, webSite) + ".");
    infoLine(c, "");
    infoLine(c, "Opening your browser to login or create an account...");

    auto created = postJSON(base + "create", php::Value(php::List{}), true);
    if (!created) {
        c.render(errorBox("Failed to connect to the Ravlin platform. Please check your internet connection."));
        return {false, std::nullopt};
    }
    php::Value deviceCode = arrGet(created->answer.value_or(php::Value()), "device_code");
    if (created->status != 200 || !truthy(deviceCode)) {
        c.render(errorBox("Failed to connect to the Ravlin platform. Please try again."));
        return {false, std::nullopt};
    }
    std::string code = php::ToString(deviceCode);
    std::string page = platformAddress(c) + "/cli/login?device_code=" + code;
    browserOpener(page);
    infoLine(c, "");
    infoLine(c, "If the browser doesn't open automatically, visit:");
    infoLine(c, link(page, page));
    infoLine(c, "");

    php::Value polled = c.spin("Waiting for authentication...", [&]() -> php::Value {
        auto answer = pollForAuthentication(base, code);
        return answer ? *answer : php::Value();
    });
    if (polled.isNull()) {
        c.render(errorBox("Authentication timed out or was cancelled. Please try again."));
        return {false, std::nullopt};
    }
    auto [token, err] = resolveTokenFromLoginResponse(c, polled);
    if (err) return {false, err};
    if (!token || !truthy(php::Value(*token))) {
        c.render(errorBox("Failed to determine which token to use. Please try again."));
        return {false, std::nullopt};
    }
    if (auto stored = storeToken(c, *token)) return {false, stored};
    infoLine(c, "");
    c.render(successBox("You're all set! Your Ravlin account has been connected."));
    infoLine(c, "");
    if (auto setUp = setUpProToken(c, *token)) return {false, setUp};
    if (auto reloaded = c.RT->Config->Reload(app::Cwd())) return {false, reloaded->text()};
    return {true, std::nullopt};
}

std::optional<php::Value> pollForAuthentication(const std::string& base, const std::string& deviceCode) {
    const loginPolling limits = polling();
    php::Value request(php::Object{{"device_code", php::Value(deviceCode)}});
    for (int attempt = 0; attempt < limits.attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(limits.interval);
        auto answer = postJSON(base + "status", request, true);
        if (!answer || answer->status != 200) continue;
        php::Value body = answer->answer.value_or(php::Value());
        php::Value status = arrGet(body, "status");
        if (!status.isString()) continue;
        if (status.asString() == "completed") {
            if (!body.isArray()) return std::nullopt;
            return body;
        }
        if (status.asString() == "expired") return std::nullopt;
    }
    return std::nullopt;
}

std::pair<std::optional<std::string>, Result> resolveTokenFromLoginResponse(Command& c, const php::Value& answer) {
    auto ownToken = [&]() -> std::optional<std::string> {
        if (answer.isArray() && answer.asObject().Has("token")) return php::ToString(answer.asObject().Value("token"));
        return std::nullopt;
    };
    php::Value teams = arrGet(answer, "teams");
    php::List list = teams.isArray() || teams.isList() ? values(teams) : php::List{};
    if (list.size() < 2) {
        if (list.size() == 1) {
            php::Value first = arrGet(teams, "0");
            php::Value token = arrGet(first, "token");
            if (first.isArray() && first.asObject().Has("token") && !token.isNull())
                return {php::ToString(token), std::nullopt};
        }
        return {ownToken(), std::nullopt};
    }
    std::vector<Option> choices;
    for (const auto& team : list) {
        std::string token = php::ToString(arrGet(team, "token"));
        if (token.empty()) continue;
        php::Value name = arrGet(team, "name");
        std::string label = (team.isArray() && team.asObject().Has("name") ? php::ToString(name) : "Unknown Team") +
                            (truthy(arrGet(team, "is_pro")) ? " [Pro]" : " [Free]");
        bool replaced = false;
        for (auto& choice : choices)
            if (choice.Key == token) {
                choice.Label = label;
                replaced = true;
            }
        if (!replaced) choices.push_back({token, label});
    }
    if (choices.empty()) return {ownToken(), std::nullopt};
    auto [chosen, err] = c.selectOption("Select the team token you want to use", choices, std::nullopt);
    if (err) return {std::nullopt, err};
    return {chosen, std::nullopt};
}

Result storeToken(Command& c, const std::string& token) {
    if (auto err = c.editConfig({{"auth_token", php::Value(token)}})) return err;
    c.RT->Config->Set("ravlin.auth_token", php::Value(token));
    return std::nullopt;
}

bool ensureRavlinSetup(Command& c, const php::Value& token) {
    if (truthy(token) || truthy(c.config("ravlin.auth_token"))) return true;
    auto explain = [&] {
        c.render(
            errorBox("There is no Ravlin token yet, and logging in needs a terminal. Run `ravlin token "
                     "YOUR_TOKEN` or pass --auth=YOUR_TOKEN. Your token is on " +
                     link(webSite + "/dashboard", webSite + "/dashboard") + "."));
        return false;
    };
    if (truthy(c.In->Option("no-interaction"))) return explain();
    if (!stdinIsTerminal()) return explain();
    auto [signedIn, err] = triggerLogin(c);
    if (err) c.throwError(*err);
    return signedIn;
}

// ---- token ----

std::string previousSetupPath(Command& c) {
    std::string home = homeDirectory(c);
    if (home.empty()) return "";
    return home + "/.ravlin/previous_setup.json";
}

Result rememberPreviousSetup(Command& c, const std::string& file, std::int64_t line) {
    std::string path = previousSetupPath(c);
    if (path.empty()) return std::nullopt;
    php::Value setup(php::Object{{"token", c.config("ravlin.auth_token")},
                                 {"default_server", c.config("ravlin.default_server")},
                                 {"default_domain", c.config("ravlin.default_domain")}});
    std::string encoded = php::JSONEncode(setup, 0).value_or("");
    // The file holds a token: its owner's alone, also when an older copy was readable by others.
    (void)::chmod(path.c_str(), 0600);
    if (auto err = filePutContents(path, encoded, file, line, 0600)) return *err;
    return std::nullopt;
}

// Signing out: no configuration file of the client keeps the token afterwards, the copy kept for a rollback
// included, so nothing brings the account back.
Result ClearToken(Command& c) {
    if (auto err = c.editConfig({{"auth_token", php::Value(std::string())}})) return err;
    c.RT->Config->Set("ravlin.auth_token", php::Value(std::string()));
    if (std::string previous = previousSetupPath(c); !previous.empty()) (void)::unlink(previous.c_str());
    if (!truthy(c.In->Option("no-interaction"))) {
        c.render(std::string(brandHeader));
        infoLine(c, "✔ Removed the Ravlin authentication token.");
    }
    return std::nullopt;
}

std::pair<int, Result> Token(Command& c) {
    if (truthy(c.In->Option("clear"))) {
        if (auto err = ClearToken(c)) return {1, err};
        return {0, std::nullopt};
    }
    php::Value argument = c.In->Argument("token");
    if (argument.isNull())
        if (auto handed = c.RT->Getenv(tokenVariable); handed && !handed->empty()) argument = php::Value(*handed);
    std::string token = php::ToString(argument);
    bool configured = truthy(c.config("ravlin.auth_token"));
    php::Value noInteraction = c.In->Option("no-interaction");
    bool interactive = !truthy(noInteraction);

    if (!truthy(argument) && configured) {
        if (!c.Tolvane) return {0, std::nullopt};
        return {c.Tolvane->Run("token:get", {{"--no-interaction", noInteraction}}), std::nullopt};
    }
    if (interactive) c.render(std::string(brandHeader));
    if (argument.isNull()) {
        infoLine(c, "There is no authentication token specified yet.", true);
        infoLine(c, "If you don't have a token, visit " + link(webSite, webSite) + " to create your free account.");
        auto [typed, err] = c.text("Ravlin token", "", true);
        if (err) return {1, err};
        token = typed;
    }
    platform api(&c, token);
    auto checked = api.token();
    if (!checked) return {1, checked.error()};
    std::string masked = maskToken(token);

    if (!checked->valid) {
        std::string message = "Token " + masked + " is invalid. Please check your token and try again.";
        if (!interactive) {
            if (c.Tolvane) c.Tolvane->Fail(message);
            return {1, Exception{"Corvantine\\Console\\ManuallyFailedException", message, "Command.php", 245}};
        }
        c.render(errorBox(message + " If you don't have a token, visit " + link(webSite, webSite) +
                          " to create your free account."));
        if (!checked->failure.empty() && c.Out->Verbosity >= console::VerbosityVerbose) {
            infoLine(c, "");
            infoLine(c, checked->failure);
        }
        return {1, std::nullopt};
    }

    auto located = config::Locate([&](const std::string& name) { return c.RT->Server(name); }, "");
    struct stat st {};
    if (!located.userFile.empty() && ::stat(located.userFile.c_str(), &st) == 0) {
        std::string path = previousSetupPath(c);
        if (!path.empty() && ::access(path.c_str(), F_OK) != 0)
            if (auto err = fopenForWriting(path, "StoreAuthenticationTokenCommand.php", 128, 0600)) return {1, *err};
        if (auto err = rememberPreviousSetup(c, "StoreAuthenticationTokenCommand.php", 131)) return {1, err};
    }
    if (auto err = c.editConfig({{"auth_token", php::Value(token)}})) return {1, err};

    if (interactive) {
        infoLine(c, "Setting up new Ravlin token <span class='font-bold'>" + masked + "</span>...");
        if (auto err = setUpProToken(c, token)) return {1, err};
    } else {
        auto again = api.token();
        if (!again) return {1, again.error()};
        if (!again->pro) {
            if (auto err = c.tolvane("default-server free").second) return {1, err};
            if (auto err = c.tolvane("default-domain:clear", {{"--no-interaction", php::Value(true)}}).second)
                return {1, err};
        }
        infoLine(c, "Token set to " + masked + ".");
    }
    if (!configured) {
        infoLine(c, "");
        c.render(successBox("🎉 You're all set! Share your first site by running `ravlin` in your site's directory."));
        infoLine(c, "");
        infoLine(c, "If you want to learn more about how to use Ravlin, checkout the " +
                        link(webSite + "/docs/getting-started/sharing-your-first-site", "documentation") + ".");
    }
    return {0, std::nullopt};
}

// ---- token:rollback ----

std::pair<php::Value, Result> arrayOffset(const php::Value& value, const std::string& key, const std::string& file,
                                          std::int64_t line) {
    auto failure = [&](const char* kind, std::string message) -> std::pair<php::Value, Result> {
        return {php::Value(), Exception{kind, std::move(message), file, line}};
    };
    using Kind = php::Value::Kind;
    switch (value.kind()) {
    case Kind::array:
        if (const php::Value* member = value.asObject().Get(key)) return {*member, std::nullopt};
        return failure("ErrorException", "Undefined array key \"" + key + "\"");
    case Kind::list:
    case Kind::emptyObject: return failure("ErrorException", "Undefined array key \"" + key + "\"");
    case Kind::string: return failure("TypeError", "Cannot access offset of type string on string");
    case Kind::null: return failure("ErrorException", "Trying to access array offset on null");
    case Kind::boolean:
        return failure("ErrorException",
                       std::string("Trying to access array offset on ") + (value.asBool() ? "true" : "false"));
    case Kind::integer: return failure("ErrorException", "Trying to access array offset on int");
    default: return failure("ErrorException", "Trying to access array offset on float");
    }
}

std::pair<std::vector<console::KeyValue>, Result> previousSetupTable(const php::Value& value) {
    std::vector<std::pair<std::string, php::Value>> pairs;
    if (value.isArray()) {
        for (const auto& key : value.asObject().keys()) pairs.emplace_back(key, value.asObject().Value(key));
    } else if (value.isList()) {
        for (std::size_t i = 0; i < value.asList().size(); ++i)
            pairs.emplace_back(std::to_string(i), value.asList()[i]);
    } else if (!value.isNull()) {
        pairs.emplace_back("0", value);
    }
    std::vector<console::KeyValue> rows;
    for (const auto& [key, member] : pairs) {
        std::string shown;
        if (member.isNull()) {
            shown = "None";
        } else if (member.isArray() || member.isList() || member.kind() == php::Value::Kind::emptyObject) {
            return {{},
                    Exception{"TypeError",
                              "Ravlin\\Common\\lineTableLabel(): Argument #1 ($key) must be of type ?string, array "
                              "given, called in app/Commands/RollbackTokenCommand.php on line 47",
                              "rendering.php", 75}};
        } else {
            shown = console::LineTableLabel(php::ToString(member));
        }
        std::string label = console::LineTableLabel(key);
        if (label == "Token") shown = maskToken(php::ToString(member));
        bool replaced = false;
        for (auto& row : rows)
            if (row.Key == label) {
                row.Value = shown;
                replaced = true;
            }
        if (!replaced) rows.push_back({label, shown});
    }
    return {rows, std::nullopt};
}

Result TokenRollback(Command& c) {
    c.render(std::string(brandHeader));
    std::string path = previousSetupPath(c);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        c.render(warningBox("No previous setup found."));
        return std::nullopt;
    }
    c.render(sectionTitle("Previous Setup"));
    auto text = fileGetContents(path, "RollbackTokenCommand.php", 44);
    if (!text) return text.error();
    php::Value setup = php::JSONDecodeAssoc(*text).value_or(php::Value());
    auto [rows, tableError] = previousSetupTable(setup);
    if (tableError) return tableError;
    (void)console::LineTable(c.RT->Termwind, rows);
    auto [yes, err] = c.confirm("Do you want to rollback your Ravlin setup to the previous state?", false);
    if (err) return err;
    if (!yes) return std::nullopt;
    if (auto remembered = rememberPreviousSetup(c, "RollbackTokenCommand.php", 84)) return remembered;

    // The values go to the nested commands as parameters, so that no stored text is read as options.
    auto [token, tokenError] = arrayOffset(setup, "token", "RollbackTokenCommand.php", 58);
    if (tokenError) return tokenError;
    std::string tokenText = php::ToString(token);
    if (auto nested =
            c.tolvane("token", {{"token", php::Value(tokenText)}, {"--no-interaction", php::Value(true)}}).second)
        return nested;
    infoLine(c, "✔ Set Ravlin token to <span class='font-bold'>" + maskToken(tokenText) + "</span>.");
    auto [domain, domainError] = arrayOffset(setup, "default_domain", "RollbackTokenCommand.php", 64);
    if (domainError) return domainError;
    if (truthy(domain))
        if (auto nested = c.tolvane("default-domain", {{"domain", php::Value(php::ToString(domain))}}).second)
            return nested;
    auto [server, serverError] = arrayOffset(setup, "default_server", "RollbackTokenCommand.php", 68);
    if (serverError) return serverError;
    if (truthy(server))
        if (auto nested = c.tolvane("default-server", {{"server", php::Value(php::ToString(server))}}).second)
            return nested;
    return std::nullopt;
}

}  // namespace ravlin::commands
