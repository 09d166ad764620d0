#include "tunnel/cli/application/Command.h"

#include <fmt/format.h>

#include <algorithm>

#include "tunnel/cli/application/Application.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/Pattern.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

namespace {

bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// preg_split('/,\s?/', text)
ValueList splitDefaults(std::string_view text) {
    ValueList out;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            out.emplace_back(piece);
            piece.clear();
            if (i + 1 < text.size() && isWhite(text[i + 1])) ++i;
        } else {
            piece += text[i];
        }
    }
    out.emplace_back(piece);
    return out;
}

// The text before the first " : " (white space on both sides) and the description after it.
std::pair<std::string, std::string> extractDescription(std::string_view token) {
    static const console::Pattern separator(R"(^(.*?)\s+:\s+(.*)$)", console::Pattern::kDotAll);
    // Every command's signature is parsed at each start: the patterns here and below run only on a text that has
    // the literal they need (":", "|", "="), which most tokens lack.
    if (token.find(':') == std::string_view::npos) return {std::string(token), ""};
    auto match = separator.firstMatch(token);
    if (match.empty()) return {std::string(token), ""};
    return {match[1], match[2]};
}

std::expected<ArgumentPtr, Exception> parseArgument(std::string_view token) {
    auto [text, description] = extractDescription(token);
    static const console::Pattern arrayDefault(R"(^(.+)\=\*(.+)$)", console::Pattern::kDotAll);
    static const console::Pattern valueDefault(R"(^(.+)\=(.+)$)", console::Pattern::kDotAll);
    if (text.ends_with("?*"))
        return NewInputArgument(std::string(php::Trim(text, "?*")), InputArgument::IS_ARRAY, description);
    if (text.ends_with("*"))
        return NewInputArgument(std::string(php::Trim(text, "*")), InputArgument::IS_ARRAY | InputArgument::REQUIRED,
                                description);
    if (text.ends_with("?"))
        return NewInputArgument(std::string(php::Trim(text, "?")), InputArgument::OPTIONAL, description);
    if (text.find('=') == std::string::npos) return NewInputArgument(text, InputArgument::REQUIRED, description);
    if (auto m = arrayDefault.firstMatch(text); !m.empty())
        return NewInputArgument(m[1], InputArgument::IS_ARRAY, description, splitDefaults(m[2]));
    if (auto m = valueDefault.firstMatch(text); !m.empty())
        return NewInputArgument(m[1], InputArgument::OPTIONAL, description, m[2]);
    return NewInputArgument(text, InputArgument::REQUIRED, description);
}

std::expected<OptionPtr, Exception> parseOption(std::string_view token) {
    auto [text, description] = extractDescription(token);
    static const console::Pattern shortcutSplit(R"(^(.*?)\s*\|\s*(.*)$)", console::Pattern::kDotAll);
    static const console::Pattern arrayDefault(R"(^(.+)\=\*(.+)$)", console::Pattern::kDotAll);
    static const console::Pattern valueDefault(R"(^(.+)\=(.+)$)", console::Pattern::kDotAll);
    std::string shortcut;
    if (auto m = text.find('|') == std::string::npos ? std::vector<std::string>{} : shortcutSplit.firstMatch(text);
        !m.empty()) {
        shortcut = m[1];
        text = m[2];
    }
    constexpr int optional = InputOption::VALUE_OPTIONAL;
    constexpr int optionalArray = InputOption::VALUE_OPTIONAL | InputOption::VALUE_IS_ARRAY;
    if (text.ends_with("=")) return NewInputOption(std::string(php::Trim(text, "=")), shortcut, optional, description);
    if (text.ends_with("=*"))
        return NewInputOption(std::string(php::Trim(text, "=*")), shortcut, optionalArray, description);
    if (text.find('=') == std::string::npos)
        return NewInputOption(text, shortcut, InputOption::VALUE_NONE, description);
    if (auto m = arrayDefault.firstMatch(text); !m.empty())
        return NewInputOption(m[1], shortcut, optionalArray, description, splitDefaults(m[2]));
    if (auto m = valueDefault.firstMatch(text); !m.empty())
        return NewInputOption(m[1], shortcut, optional, description, m[2]);
    return NewInputOption(text, shortcut, InputOption::VALUE_NONE, description);
}

// The {…} tokens of a signature, trimmed, as /\{\s*(.*?)\s*\}/ finds them left to right. A signature on one line,
// as every command's is, is scanned by hand: the pattern would be matched at each start. With a line break the
// pattern decides, since its "." stops there.
std::vector<std::string> braceTokens(std::string_view signature) {
    std::vector<std::string> tokens;
    if (signature.find_first_of("\r\n") != std::string_view::npos) {
        static const console::Pattern braces(R"(\{\s*(.*?)\s*\})");
        for (auto& match : braces.allMatches(signature)) tokens.push_back(std::move(match[1]));
        return tokens;
    }
    for (std::size_t from = 0;;) {
        const std::size_t open = signature.find('{', from);
        if (open == std::string_view::npos) break;
        const std::size_t close = signature.find('}', open + 1);
        if (close == std::string_view::npos) break;
        std::size_t begin = open + 1, end = close;
        while (begin < end && isWhite(signature[begin])) ++begin;
        while (end > begin && isWhite(signature[end - 1])) --end;
        tokens.emplace_back(signature.substr(begin, end - begin));
        from = close + 1;
    }
    return tokens;
}

}  // namespace

std::expected<ParsedSignature, Exception> ParseSignature(std::string_view signature) {
    ParsedSignature parsed;
    std::size_t start = 0;
    while (start < signature.size() && isWhite(signature[start])) ++start;
    std::size_t end = start;
    while (end < signature.size() && !isWhite(signature[end])) ++end;
    if (end == start) {
        Exception e;
        e.Class = "InvalidArgumentException";
        e.Message = "Unable to determine command name from signature.";
        e.File = "Parser.php";
        e.Line = 41;
        return std::unexpected(e);
    }
    parsed.commandPart = std::string(signature.substr(start, end - start));
    for (const std::string& token : braceTokens(signature)) {
        std::size_t dashes = 0;
        while (dashes < token.size() && token[dashes] == '-') ++dashes;
        if (dashes >= 2) {
            auto option = parseOption(std::string_view(token).substr(dashes));
            if (!option) return std::unexpected(option.error());
            parsed.options.push_back(*option);
        } else {
            auto argument = parseArgument(token);
            if (!argument) return std::unexpected(argument.error());
            parsed.arguments.push_back(*argument);
        }
    }
    return parsed;
}

SplitName splitCommandName(std::string_view text) {
    auto views = php::Explode("|", text);
    std::vector<std::string> pieces(views.begin(), views.end());
    SplitName split;
    std::size_t first = 0;
    if (pieces[0].empty() && pieces.size() > 1) {
        split.hidden = true;
        first = 1;
    }
    split.name = pieces[first];
    for (std::size_t i = first + 1; i < pieces.size(); ++i)
        if (std::find(split.aliases.begin(), split.aliases.end(), pieces[i]) == split.aliases.end())
            split.aliases.push_back(pieces[i]);
    return split;
}

std::optional<Exception> validateCommandName(const std::string& name) {
    bool valid = !name.empty();
    std::size_t from = 0;
    while (valid) {
        std::size_t colon = name.find(':', from);
        std::size_t end = colon == std::string::npos ? name.size() : colon;
        if (end == from) valid = false;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (valid) return std::nullopt;
    return consoleException("InvalidArgumentException", fmt::format("Command name \"{}\" is invalid.", name),
                            "Command.php", 730);
}

std::optional<Exception> Command::compile() {
    if (compiled) return compileErr;
    compiled = true;
    synopsis.clear();
    if (!builtin.empty()) {
        if (configured) configured(*this);
        return std::nullopt;
    }
    quandor = true;
    auto fail = [&](Exception e) {
        compileErr = std::move(e);
        return compileErr;
    };
    auto parsed = ParseSignature(Signature);
    if (!parsed) return fail(parsed.error());
    SplitName split = splitCommandName(parsed->commandPart);
    for (const auto& alias : split.aliases)
        if (auto e = validateCommandName(alias)) return fail(*e);
    if (auto e = validateCommandName(split.name)) return fail(*e);
    name = split.name;
    aliases = split.aliases;
    definition = std::make_shared<InputDefinition>();
    for (const auto& argument : parsed->arguments)
        if (auto r = definition->AddArgument(argument); !r) return fail(r.error());
    for (const auto& option : parsed->options)
        if (auto r = definition->AddOption(option); !r) return fail(r.error());
    if (!isAbsentText(Description)) description = Description;
    if (!isAbsentText(Help)) help = Help;
    hidden = split.hidden || Hidden;
    if (Aliases) {
        for (const auto& alias : *Aliases)
            if (auto e = validateCommandName(alias)) return fail(*e);
        aliases = *Aliases;
    }
    return std::nullopt;
}

std::string Command::Name() {
    if (compile()) return {};
    return name;
}

std::string Command::Synopsis(bool shortForm) {
    compile();
    auto cached = synopsis.find(shortForm);
    if (cached != synopsis.end()) return cached->second;
    std::string text(php::Trim(name + " " + definition->Synopsis(shortForm)));
    synopsis[shortForm] = text;
    return text;
}

std::optional<Exception> Command::mergeApplicationDefinition(bool mergeArguments) {
    if (!app) return std::nullopt;
    auto merged = std::make_shared<InputDefinition>();
    const InputDefinition& global = app->getDefinition();
    for (const auto& optionName : definition->OptionNames())
        if (auto r = merged->AddOption(definition->Option(optionName)); !r) return r.error();
    for (const auto& optionName : global.OptionNames())
        if (auto r = merged->AddOption(global.Option(optionName)); !r) return r.error();
    if (mergeArguments)
        for (const auto& argumentName : global.ArgumentNames())
            if (auto r = merged->AddArgument(global.Argument(argumentName)); !r) return r.error();
    for (const auto& argumentName : definition->ArgumentNames())
        if (auto r = merged->AddArgument(definition->Argument(argumentName)); !r) return r.error();
    full = merged;
    return std::nullopt;
}

// The magic login takes the visitor's word for the address typed: it keeps casual visitors out, nothing more.
#define MAGIC_AUTH_HELP                                                                                         \
    "Ask visitors for an allowed e-mail address before they see the site; empty for any address. A soft gate, " \
    "not access control: the address is not verified"

std::vector<CommandPtr> Commands() {
    static const struct {
        const char* signature;
        const char* description;
    } table[] = {
        {"default-domain:clear", "Clear the default domain to use with Ravlin."},
        {"default-server:clear", "Clear the default server to use with Ravlin."},
        {"make:plugin", "Create a new custom request plugin."},
        {"token:get", "Retrieve the authentication token to use with Ravlin."},
        {"info {--json} {--servers} {--custom-domains}", "Displays the current configuration for Ravlin."},
        {"plugins", "List all active request plugins."},
        {"login", "Login to Ravlin via your browser"},
        {"plugins:manage {--add=}", "Activate and deactivate request plugins."},
        {"publish {--force}", "Publish the ravlin configuration file"},
        {"token:rollback", "Rollback the Ravlin token and setup to the previous version, if applicable."},
        {"servers {--json} {--server=} {--server-host=} {--server-port=}",
         "Set or retrieve the default server to use with Ravlin."},
        {"default-domain {domain?} {--server=}", "Set or retrieve the default domain to use with Ravlin."},
        {"default-server {server?}", "Set or retrieve the default server to use with Ravlin."},
        {"catch-all {host?} {--subdomain=} {--auth=} {--basicAuth=} {--dns=} {--domain=} {--prevent-cors} {--qr} "
         "{--qr-code} {--server=} {--server-host=} {--server-port=}",
         "Share a catch-all site"},
        {"share {host} {--subdomain=} {--auth=} {--basicAuth=} {--magic-auth= : " MAGIC_AUTH_HELP
         "} {--dns=} {--domain=} {--prevent-cors} "
         "{--qr} {--qr-code} {--server=} {--server-host=} {--server-port=}",
         "Share a local url with a remote ravlin server"},
        {"share-cwd {host?} {--subdomain=} {--auth=} {--basicAuth=} {--magic-auth= : " MAGIC_AUTH_HELP
         "} {--dns=} {--domain=} "
         "{--prevent-cors} {--qr} {--qr-code} {--server=} {--server-host=} {--server-port=}",
         "Share a local url with a remote ravlin server"},
        {"share-port {port} {--auth=} {--server=} {--server-host=} {--server-port=}",
         "Share a local port with a remote ravlin server"},
        {"token {token?} {--clear : Remove the authentication token, the one kept for token:rollback too}",
         "Set the authentication token to use with Ravlin."},
    };
    std::vector<CommandPtr> commands;
    for (const auto& row : table) {
        auto command = std::make_shared<Command>();
        command->Signature = row.signature;
        command->Description = row.description;
        command->Hidden = std::string_view(row.signature).starts_with("share-cwd ");
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace ravlin::cli
