/*
 * Sets, clears and shows the default server and default domain in the user's configuration, and
 * shows the stored token. The two default commands choose their path in the same order: an
 * argument is stored at once, --no-interaction prints the current value, and otherwise
 * askToChange() shows the value and may hand over to a set-up step. Changes go through
 * Command::editConfig(), whose error, if there is one, becomes the command's own.
 */
#include "tunnel/commands/ConfigCommands.h"

#include "tunnel/commands/ServerSetup.h"

namespace ravlin::commands {

namespace {

bool nonInteractive(Command& c) { return truthy(c.In->Option("no-interaction")); }

// The interactive form shared by default-server and default-domain: what is set now, and the set-up on request.
Result askToChange(Command& c, const std::string& what, const std::string& step,
                   Result (*setUp)(Command&, const std::string&)) {
    c.render(std::string(brandHeader));
    php::Value current = c.config("ravlin.default_" + what);
    if (truthy(current))
        infoLine(c, "Current default " + what + ": <span class='font-bold'>" + php::ToString(current) + "</span>.");
    else
        c.render(warningBox("There is no default " + what + " specified."));
    auto [yes, err] = c.confirm("Would you like to set a new default " + what + "?", false);
    if (err) return err;
    if (!yes) return std::nullopt;
    // The token comes from the configuration and may have the wrong type, so stringArgument()
    // checks it first. step only names the receiving class for that check; setUp runs only with a
    // token that passed.
    auto [token, typeError] =
        stringArgument("Ravlin\\Client\\Commands\\" + step + "::__invoke", "token", c.config("ravlin.auth_token"));
    if (typeError) return typeError;
    return setUp(c, token);
}

}  // namespace

Result DefaultServer(Command& c) {
    php::Value server = c.In->Argument("server");
    if (!server.isNull()) {
        std::string name = php::ToString(server);
        infoLine(c, "✔ Set Ravlin default server to <span class='font-bold'>" + name + "</span>.");
        return c.editConfig({{"default_server", php::Value(name)}});
    }
    // Reached only without an argument: a script gets the value with no header and no question.
    if (nonInteractive(c)) return c.lineValue(c.config("ravlin.default_server"));
    return askToChange(c, "server", "SetUpRavlinDefaultServer",
                       [](Command& cmd, const std::string& token) { return setUpDefaultServer(cmd, token, true); });
}

Result ClearDefaultServer(Command& c) {
    c.render(std::string(brandHeader));
    // The change carries a null value and true as its third member, as in ClearDefaultDomain(). An
    // error returns before the success line, so that line appears only after the edit went
    // through.
    if (auto err = c.editConfig({{"default_server", php::Value(), true}})) return err;
    infoLine(c, "✔ Cleared the Ravlin default server.");
    return std::nullopt;
}

Result DefaultDomain(Command& c) {
    php::Value serverOption = c.In->Option("server");
    std::string server = php::ToString(serverOption);
    php::Value domain = c.In->Argument("domain");
    if (!domain.isNull()) {
        std::string name = php::ToString(domain);
        std::string message = "✔ Set Ravlin default domain to <span class='font-bold'>" + name + "</span>";
        // As in PHP, "" and "0" count as false, so neither is named in the message.
        if (!serverOption.isNull() && !server.empty() && server != "0")
            message += " on server <span class='font-bold'>" + server + "</span>";
        infoLine(c, message);
        // The domain and a given --server go into one editConfig() call; without the option the
        // default server is left alone.
        std::vector<config::Change> changes = {{"default_domain", php::Value(name)}};
        if (!serverOption.isNull()) changes.push_back({"default_server", php::Value(server)});
        return c.editConfig(changes);
    }
    if (nonInteractive(c)) return c.lineValue(c.config("ravlin.default_domain"));
    return askToChange(c, "domain", "SetUpRavlinDefaultDomain", setUpDefaultDomain);
}

Result ClearDefaultDomain(Command& c) {
    if (auto err = c.editConfig({{"default_domain", php::Value(), true}})) return err;
    if (nonInteractive(c)) return std::nullopt;
    c.render(std::string(brandHeader));
    infoLine(c, "✔ Cleared the Ravlin default domain.");
    return std::nullopt;
}

Result TokenGet(Command& c) {
    php::Value flag = c.In->Option("no-interaction");
    php::Value token = c.config("ravlin.auth_token");
    // Takes the flag only as a real boolean true, and then prints the token alone, so that another
    // program can read it.
    if (flag.kind() == php::Value::Kind::boolean && flag.asBool()) {
        c.line(php::ToString(token));
        return std::nullopt;
    }
    c.render(std::string(brandHeader));
    if (truthy(token))
        infoLine(c, "Current authentication token: <span class='font-bold'>" + php::ToString(token) + "</span>");
    else
        c.render(warningBox("There is no authentication token specified."));
    return std::nullopt;
}

}  // namespace ravlin::commands
