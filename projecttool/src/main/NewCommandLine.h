#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command line of `new`.
namespace quandor::cli {

struct PhpOptions {
    std::optional<std::string> database;
    std::optional<std::string> using_package;  // `--using`
    bool react = false;
    bool svelte = false;
    bool vue = false;
    bool livewire = false;
    bool livewire_class_components = false;
    bool workos = false;
    bool teams = false;
    bool no_authentication = false;
    bool pest = false;
    bool phpunit = false;
    bool npm = false;
    bool no_node = false;
    bool virel = false;
    bool no_virel = false;
    bool force = false;
};

struct Options {
    std::optional<std::string> name;
    bool php = false;
    bool rust = false;
    bool go = false;
    PhpOptions php_options;
};

struct Exit {
    int status;
};

using ParseOutcome = std::variant<Options, Exit>;

// Parses the arguments after `new`; prints the help screen (status 0) or a usage error (status 2) itself.
ParseOutcome parse_args(const std::vector<std::string>& args);

// What the parser reports before the tool rewrites it.
enum class ParseErrorKind { InvalidValue, UnknownArgument, ArgumentConflict, MissingRequiredArgument, Other };

struct ParseError {
    ParseErrorKind kind = ParseErrorKind::Other;
    std::vector<std::string> context;  // the argument first, then the other arguments
    std::string rendered;  // the parser's own text, beginning with "error: "
};

// The result of the parser alone: options, a help request, or its error.
struct HelpRequest {};
std::variant<Options, HelpRequest, ParseError> parse(const std::vector<std::string>& args);

// The help screen of `new`.
std::string render_help(bool colors);

// The tool's wording of a parser error, as printed in the error block.
std::string usage_error_text(const ParseError& error);
std::string argument_display(std::string_view value);
std::vector<std::string> usage_error_paragraphs(const std::vector<std::string>& paragraphs, bool headline_replaced);

}  // namespace quandor::cli
