#include "tunnel/cli/application/Builtins.h"

#include <stdexcept>

namespace ravlin::cli {

namespace {

template <typename T>
T built(std::expected<T, Exception> r) {
    if (!r) throw std::logic_error(r.error().Message);
    return *r;
}

void define(Command& command, const std::vector<ArgumentPtr>& arguments, const std::vector<OptionPtr>& options) {
    command.definition = built(NewInputDefinition(arguments, options));
}

CommandPtr builtin(const char* name, std::function<void(Command&)> configured) {
    auto command = std::make_shared<Command>();
    command->builtin = name;
    command->configured = std::move(configured);
    return command;
}

}  // namespace

std::vector<CommandPtr> builtinCommands() {
    constexpr int required = InputOption::VALUE_REQUIRED;
    auto help = builtin("help", [](Command& c) {
        c.name = "help";
        c.ignoreErrs = true;
        define(
            c, {built(NewInputArgument("command_name", InputArgument::OPTIONAL, "The command name", Value("help")))},
            {built(NewInputOption("format", "", required, "The output format (txt, xml, json, or md)", Value("txt"))),
             built(NewInputOption("raw", "", InputOption::VALUE_NONE, "To output raw command help"))});
        c.description = "Display help for a command";
        c.help =
            "The <info>%command.name%</info> command displays help for a given command:\n\n"
            "  <info>%command.full_name% list</info>\n\n"
            "You can also output the help in other formats by using the <info>--format</info> option:\n\n"
            "  <info>%command.full_name% --format=xml list</info>\n\n"
            "To display the list of available commands, please use the <info>list</info> command.";
    });
    auto list = builtin("list", [](Command& c) {
        c.name = "list";
        define(
            c, {built(NewInputArgument("namespace", InputArgument::OPTIONAL, "The namespace name"))},
            {built(NewInputOption("raw", "", InputOption::VALUE_NONE, "To output raw command list")),
             built(NewInputOption("format", "", required, "The output format (txt, xml, json, or md)", Value("txt"))),
             built(NewInputOption("short", "", InputOption::VALUE_NONE, "To skip describing commands' arguments"))});
        c.description = "List commands";
        c.help =
            "The <info>%command.name%</info> command lists all commands:\n\n"
            "  <info>%command.full_name%</info>\n\n"
            "You can also display the commands for a specific namespace:\n\n"
            "  <info>%command.full_name% test</info>\n\n"
            "You can also output the information in other formats by using the <info>--format</info> option:\n\n"
            "  <info>%command.full_name% --format=xml</info>\n\n"
            "It's also possible to get raw list of commands (useful for embedding command runner):\n\n"
            "  <info>%command.full_name% --raw</info>";
    });
    auto complete = builtin("_complete", [](Command& c) {
        c.name = "_complete";
        c.hidden = true;
        define(c, {},
               {built(NewInputOption("shell", "s", required, "The shell type (\"bash\", \"fish\", \"zsh\")")),
                built(NewInputOption("input", "i", required | InputOption::VALUE_IS_ARRAY,
                                     "An array of input tokens (e.g. COMP_WORDS or argv)")),
                built(NewInputOption("current", "c", required,
                                     "The index of the \"input\" array that the cursor is in (e.g. COMP_CWORD)")),
                built(NewInputOption("api-version", "a", required, "The API version of the completion script")),
                built(NewInputOption("symfony", "S", required, "deprecated"))});
        c.description = "Internal command to provide shell completion suggestions";
    });
    auto completion = builtin("completion", [](Command& c) {
        c.name = "completion";
        define(c,
               {built(NewInputArgument("shell", InputArgument::OPTIONAL,
                                       "The shell type (e.g. \"bash\"), the value of the \"$SHELL\" env var will be "
                                       "used if this is not given"))},
               {built(NewInputOption("debug", "", InputOption::VALUE_NONE, "Tail the completion debug log"))});
        c.description = "Dump the shell completion script";
    });
    return {help, list, complete, completion};
}

}  // namespace ravlin::cli
