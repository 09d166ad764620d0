#include "projecttool/src/main/Cli.h"

#include <array>
#include <string_view>
#include <utility>

#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/Style.h"

namespace quandor::cli {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array<Row, 3> kCommands{{
    {"new <NAME>", "Create a Quandor application"},
    {"dev", "Start the application's development processes"},
    {"<COMMAND>", "Run an application console command"},
}};

constexpr std::array<Row, 2> kOptions{{
    {"-h, --help", "Print help"},
    {"-V, --version", "Print version"},
}};

constexpr std::array<std::string_view, 5> kExamples{"quandor new example-app", "quandor route:list --json",
                                                    "quandor help route:list", "quandor -- dev", "quandor -- --help"};

std::string bold(std::string_view text, bool colors) { return style::paint("1", text, colors); }

template <std::size_t N>
void append_table(std::string& out, const std::array<Row, N>& rows, bool colors) {
    std::size_t width = 0;
    for (const Row& row : rows) width = std::max(width, row.first.size());
    for (const Row& row : rows) {
        out += "  ";
        out += text::style_help_entry(row.first, colors);
        out.append(width - row.first.size() + 2, ' ');
        out += row.second;
        out += '\n';
    }
}

}  // namespace

std::string print_help(bool colors) {
    std::string out = "Quandor CLI\n\n";
    out += bold("Usage:", colors) + " " + style::paint("36", "quandor", colors) + " " +
           text::style_help_entry("<COMMAND> [ARGS]...", colors) + "\n\n";
    out += bold("Commands:", colors) + "\n";
    append_table(out, kCommands, colors);
    out += "\n" + bold("Options:", colors) + "\n";
    append_table(out, kOptions, colors);
    out += "\n" + bold("Examples:", colors) + "\n";
    for (std::string_view example : kExamples) {
        out += "  ";
        out += example;
        out += '\n';
    }
    out += "\nRun application commands from the project directory or any of its subdirectories.\n";
    out += "Use `--` to run an application command whose name this CLI reserves, such as `dev` or `--help`.";
    return out;
}

}  // namespace quandor::cli
