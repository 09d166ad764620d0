#include "projecttool/src/main/NewCommandLine.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/Style.h"

namespace quandor::cli {
namespace {

constexpr std::string_view kUsage = "Usage: quandor new [OPTIONS] [NAME]";
constexpr std::string_view kMoreInformation = "For more information, try '--help'.";

struct Arg {
    std::string id;
    std::string long_name;
    char short_name = 0;
    std::string value_name;  // empty for a flag
    std::vector<std::string> possible_values;
    std::string help;
    std::string heading;
};

struct Definition {
    std::vector<Arg> args;
};

void add_flag(Definition& def, std::string id, std::string help, std::string heading, char short_name = 0) {
    std::string long_name = id;
    std::replace(long_name.begin(), long_name.end(), '_', '-');
    def.args.push_back(
        Arg{std::move(id), std::move(long_name), short_name, "", {}, std::move(help), std::move(heading)});
}

void php_options(Definition& def) {
    const std::string heading = "PHP options";
    def.args.push_back(Arg{"database",
                           "database",
                           0,
                           "DRIVER",
                           {"mysql", "mariadb", "pgsql", "sqlite", "sqlsrv"},
                           "The database driver your application will use",
                           heading});
    add_flag(def, "react", "Install the React Starter Kit", heading);
    add_flag(def, "svelte", "Install the Svelte Starter Kit", heading);
    add_flag(def, "vue", "Install the Vue Starter Kit", heading);
    add_flag(def, "livewire", "Install the Livewire Starter Kit", heading);
    add_flag(def, "livewire_class_components", "Generate stand-alone Livewire class components", heading);
    add_flag(def, "workos", "Use WorkOS for authentication", heading);
    add_flag(def, "teams", "Install team support", heading);
    add_flag(def, "no_authentication", "Do not generate authentication scaffolding", heading);
    add_flag(def, "pest", "Install the Pest testing framework", heading);
    add_flag(def, "phpunit", "Install the PHPUnit testing framework", heading);
    add_flag(def, "npm", "Install and build NPM dependencies", heading);
    add_flag(def, "no_node", "Skip installing and building NPM dependencies", heading);
    add_flag(def, "virel", "Install Quandor Virel to improve AI assisted coding", heading);
    add_flag(def, "no_virel", "Skip Quandor Virel installation", heading);
    def.args.push_back(Arg{"using",
                           "using",
                           0,
                           "PACKAGE",
                           {},
                           "Install a custom starter kit from a community maintained package",
                           heading});
    add_flag(def, "force", "Forces install even if the directory already exists", heading, 'f');
}

const Definition& definition() {
    static const Definition def = [] {
        Definition d;
        add_flag(d, "php", "Use Quandor for PHP without asking", "Options");
        add_flag(d, "rust", "Use Quandor for Rust without asking", "Options");
        add_flag(d, "go", "Use Quandor for Go without asking", "Options");
        php_options(d);
        return d;
    }();
    return def;
}

// The argument as the parser shows it: its long name, with the value name for an option that takes one.
std::string shown(const Arg& arg) {
    std::string out = "--" + arg.long_name;
    if (!arg.value_name.empty()) out += " <" + arg.value_name + ">";
    return out;
}

ParseError error_with_usage(ParseErrorKind kind, std::vector<std::string> context, const std::string& message) {
    return ParseError{kind, std::move(context),
                      fmt::format("error: {}\n\n{}\n\n{}\n", message, kUsage, kMoreInformation)};
}

ParseError value_error(const Arg& arg, std::optional<std::string_view> given) {
    std::string message = given ? fmt::format("invalid value '{}' for '{}'", *given, shown(arg))
                                : fmt::format("a value is required for '{}' but none was supplied", shown(arg));
    if (!arg.possible_values.empty())
        message += fmt::format("\n  [possible values: {}]", text::join(arg.possible_values, ", "));
    return ParseError{
        ParseErrorKind::InvalidValue, {shown(arg)}, fmt::format("error: {}\n\n{}\n", message, kMoreInformation)};
}

void set_flag(Options& options, const std::string& id) {
    PhpOptions& p = options.php_options;
    bool* fields[] = {&options.php, &options.rust, &options.go,          &p.react,
                      &p.svelte,    &p.vue,        &p.livewire,          &p.livewire_class_components,
                      &p.workos,    &p.teams,      &p.no_authentication, &p.pest,
                      &p.phpunit,   &p.npm,        &p.no_node,           &p.virel,
                      &p.no_virel,  &p.force};
    const char* ids[] = {"php",
                         "rust",
                         "go",
                         "react",
                         "svelte",
                         "vue",
                         "livewire",
                         "livewire_class_components",
                         "workos",
                         "teams",
                         "no_authentication",
                         "pest",
                         "phpunit",
                         "npm",
                         "no_node",
                         "virel",
                         "no_virel",
                         "force"};
    for (std::size_t i = 0; i < std::size(ids); ++i)
        if (id == ids[i]) *fields[i] = true;
}

std::string bold(std::string_view text, bool colors) { return style::paint("1", text, colors); }
std::string literal(std::string_view text, bool colors) { return style::paint("36", text, colors); }
std::string placeholder(std::string_view text, bool colors) { return style::paint("2", text, colors); }

}  // namespace

std::variant<Options, HelpRequest, ParseError> parse(const std::vector<std::string>& args) {
    const Definition& def = definition();
    Options options;
    std::vector<const Arg*> given;
    bool only_positionals = false;

    auto find_long = [&](std::string_view name) -> const Arg* {
        for (const Arg& arg : def.args)
            if (arg.long_name == name) return &arg;
        return nullptr;
    };
    auto mark = [&](const Arg& arg) -> std::optional<ParseError> {
        if (std::find(given.begin(), given.end(), &arg) != given.end())
            return error_with_usage(ParseErrorKind::ArgumentConflict, {shown(arg), shown(arg)},
                                    fmt::format("the argument '{}' cannot be used multiple times", shown(arg)));
        given.push_back(&arg);
        return std::nullopt;
    };
    auto positional = [&](const std::string& word) -> std::optional<ParseError> {
        if (options.name)
            return error_with_usage(ParseErrorKind::UnknownArgument, {word},
                                    fmt::format("unexpected argument '{}' found", word));
        options.name = word;
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (only_positionals || word == "-" || !word.starts_with("-")) {
            if (auto error = positional(word)) return *error;
            continue;
        }
        if (word == "--") {
            only_positionals = true;
            continue;
        }
        if (word.starts_with("--")) {
            std::string_view body = std::string_view(word).substr(2);
            std::size_t equals = body.find('=');
            std::string_view name = body.substr(0, equals);
            std::optional<std::string_view> attached;
            if (equals != std::string_view::npos) attached = body.substr(equals + 1);
            if (name == "help" && !attached) return HelpRequest{};
            const Arg* arg = find_long(name);
            if (arg == nullptr)
                return error_with_usage(ParseErrorKind::UnknownArgument, {word},
                                        fmt::format("unexpected argument '{}' found", word));
            if (arg->value_name.empty()) {
                if (attached)
                    return error_with_usage(ParseErrorKind::Other, {},
                                            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                        *attached, shown(*arg)));
                if (auto error = mark(*arg)) return *error;
                set_flag(options, arg->id);
                continue;
            }
            if (auto error = mark(*arg)) return *error;
            std::string value;
            if (attached) {
                value = std::string(*attached);
            } else if (i + 1 < args.size() && !(args[i + 1].starts_with("-") && args[i + 1] != "-")) {
                value = args[++i];
            } else {
                return value_error(*arg, std::nullopt);
            }
            if (!arg->possible_values.empty()) {
                if (value.empty()) return value_error(*arg, std::nullopt);
                if (std::find(arg->possible_values.begin(), arg->possible_values.end(), value) ==
                    arg->possible_values.end())
                    return value_error(*arg, value);
            }
            (arg->id == "database" ? options.php_options.database : options.php_options.using_package) = value;
            continue;
        }
        // A cluster of short flags.
        for (std::size_t c = 1; c < word.size(); ++c) {
            char letter = word[c];
            if (letter == 'h') return HelpRequest{};
            const Arg* arg = nullptr;
            for (const Arg& candidate : def.args)
                if (candidate.short_name == letter) arg = &candidate;
            if (arg == nullptr) {
                std::string typed = "-" + std::string(1, letter);
                return error_with_usage(ParseErrorKind::UnknownArgument, {typed},
                                        fmt::format("unexpected argument '{}' found", typed));
            }
            if (auto error = mark(*arg)) return *error;
            set_flag(options, arg->id);
        }
    }

    // The language flags exclude one another.
    std::vector<std::string> languages;
    for (const Arg* arg : given)
        if (arg->id == "php" || arg->id == "rust" || arg->id == "go") languages.push_back(shown(*arg));
    if (languages.size() == 2)
        return error_with_usage(ParseErrorKind::ArgumentConflict, languages,
                                fmt::format("the argument '{}' cannot be used with '{}'", languages[0], languages[1]));
    if (languages.size() > 2) {
        std::vector<std::string> others(languages.begin() + 1, languages.end());
        std::string list;
        for (const std::string& other : others) list += "\n  '" + other + "'";
        return error_with_usage(ParseErrorKind::ArgumentConflict, languages,
                                fmt::format("the argument '{}' cannot be used with:{}", languages[0], list));
    }
    return options;
}

std::string argument_display(std::string_view value) {
    if (value.starts_with("-")) return std::string(value.substr(0, value.find_first_of("= ")));
    auto trimmed = [](char c) { return c == '<' || c == '>' || c == '[' || c == ']' || c == '.'; };
    while (!value.empty() && trimmed(value.front())) value.remove_prefix(1);
    while (!value.empty() && trimmed(value.back())) value.remove_suffix(1);
    return "<" + std::string(value) + ">";
}

std::vector<std::string> usage_error_paragraphs(const std::vector<std::string>& paragraphs, bool headline_replaced) {
    std::vector<std::string> out;
    bool skipping = headline_replaced;
    for (std::string paragraph : paragraphs) {
        if (skipping) {
            if (!paragraph.starts_with("Usage:") && !paragraph.starts_with("For more information,")) continue;
            skipping = false;
        }
        for (std::size_t at = paragraph.find("'--help'"); at != std::string::npos;
             at = paragraph.find("'--help'", at + 8))
            paragraph.replace(at, 8, "`--help`");
        std::size_t first = paragraph.find_first_not_of(" \t\n");
        if (first != std::string::npos && std::string_view(paragraph).substr(first).starts_with("tip:")) continue;
        out.push_back(std::move(paragraph));
    }
    return out;
}

std::string usage_error_text(const ParseError& error) {
    std::string_view text = error.rendered;
    if (text.starts_with("error: ")) text.remove_prefix(7);
    std::vector<std::string> paragraphs;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find("\n\n", start);
        paragraphs.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }

    const std::vector<std::string>& c = error.context;
    std::optional<std::string> headline;
    switch (error.kind) {
    case ParseErrorKind::InvalidValue:
        if (!c.empty()) headline = fmt::format("argument `{}` requires a value", argument_display(c[0]));
        break;
    case ParseErrorKind::UnknownArgument:
        if (!c.empty()) headline = fmt::format("unexpected argument `{}`", argument_display(c[0]));
        break;
    case ParseErrorKind::ArgumentConflict:
        if (c.size() == 2 && c[0] == c[1])
            headline = fmt::format("argument `{}` can't be used multiple times", argument_display(c[0]));
        else if (c.size() == 2)
            headline =
                fmt::format("argument `{}` can't be used with `{}`", argument_display(c[0]), argument_display(c[1]));
        break;
    case ParseErrorKind::MissingRequiredArgument:
        if (c.size() == 1) {
            headline = fmt::format("missing required argument `{}`", argument_display(c[0]));
        } else if (c.size() > 1) {
            std::vector<std::string> names;
            for (const std::string& name : c) names.push_back(argument_display(name));
            headline = "missing required arguments:\n  " + text::join(names, "\n  ");
        }
        break;
    case ParseErrorKind::Other: break;
    }

    std::vector<std::string> rest(paragraphs.begin() + 1, paragraphs.end());
    std::vector<std::string> kept{headline ? *headline : paragraphs.front()};
    for (std::string& paragraph : usage_error_paragraphs(rest, headline.has_value()))
        kept.push_back(std::move(paragraph));
    std::string out = text::join(kept, "\n\n");
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string render_help(bool colors) {
    const Definition& def = definition();
    struct Row {
        std::string plain;
        std::string styled;
        std::string help;
    };
    auto option_row = [&](const Arg& arg) {
        std::string plain = arg.short_name ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
        std::string styled =
            arg.short_name ? literal(fmt::format("-{}", arg.short_name), colors) + ", " : std::string("    ");
        plain += "--" + arg.long_name;
        styled += literal("--" + arg.long_name, colors);
        if (!arg.value_name.empty()) {
            plain += " <" + arg.value_name + ">";
            styled += " " + placeholder("<" + arg.value_name + ">", colors);
        }
        std::string help = arg.help;
        if (!arg.possible_values.empty()) help += " [possible values: " + text::join(arg.possible_values, ", ") + "]";
        return Row{plain, styled, help};
    };

    std::vector<std::pair<std::string, std::vector<Row>>> sections{
        {"Arguments", {Row{"[NAME]", placeholder("[NAME]", colors), "The application's directory name"}}},
        {"Options", {}},
        {"PHP options", {}}};
    for (const Arg& arg : def.args)
        (arg.heading == "Options" ? sections[1] : sections[2]).second.push_back(option_row(arg));
    sections[1].second.push_back(
        Row{"-h, --help", literal("-h", colors) + ", " + literal("--help", colors), "Print help"});

    std::size_t width = 0;
    for (const auto& section : sections)
        for (const Row& row : section.second) width = std::max(width, row.plain.size());

    std::string out = "Create a Quandor application\n\n";
    out += bold("Usage:", colors) + " " + literal("quandor new", colors) + " " + placeholder("[OPTIONS]", colors) +
           " " + placeholder("[NAME]", colors) + "\n";
    for (const auto& [heading, rows] : sections) {
        out += "\n" + bold(heading + ":", colors) + "\n";
        for (const Row& row : rows) {
            out += "  " + row.styled + std::string(width - row.plain.size() + 2, ' ') + row.help + "\n";
        }
    }
    return out;
}

ParseOutcome parse_args(const std::vector<std::string>& args) {
    auto result = parse(args);
    if (auto* options = std::get_if<Options>(&result)) return std::move(*options);
    if (std::holds_alternative<HelpRequest>(result)) {
        std::string help = render_help(style::colors_enabled_for(STDOUT_FILENO));
        std::fwrite(help.data(), 1, help.size(), stdout);
        std::fflush(stdout);
        return Exit{0};
    }
    style::print_error(usage_error_text(std::get<ParseError>(result)));
    return Exit{2};
}

}  // namespace quandor::cli
