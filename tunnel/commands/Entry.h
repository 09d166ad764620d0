#pragma once
// The tunnel client's process entry: the options taken off the command line before the console application sees
// them, the 25 commands and the wrapper every handler runs in (configuration loaded once per process, a fresh
// runtime and command record per run, a returned error raised as a console exception).
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/cli/application/Application.h"
#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// The local-network option as the command line gave it: absent, or its value (possibly empty).
extern std::optional<std::string> lanOption;
// The environment's server-variable lookup, for the proxy settings.
extern console::Lookup serverLookup;

std::vector<std::string> ExtractLANOption(std::vector<std::string> arguments);
std::expected<std::vector<std::string>, Exception> ExtractHubOptions(std::vector<std::string> arguments,
                                                                     const console::Lookup& getenv);
// A duration such as 15m, 90s or 1h30m; nullopt when the text is none.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

using ErrorHandler = std::function<Result(Command&)>;
using CodeHandler = std::function<std::pair<int, Result>(Command&)>;

// The wrapper a command's handler runs in.
cli::Handler bind(CodeHandler handler);
cli::Handler bind(ErrorHandler handler);

// The commands whose handlers are not part of this build: each says so in one error line and exits with 1.
const std::vector<std::string>& commandNames();

app::Runtime newRuntime(cli::Context& c, app::Config& config);

// Raises the error as a console exception.
[[noreturn]] void raise(cli::Context& c, const Error& error);

// The handlers of the commands, by name; a command without one says that it is not part of this build.
using Handlers = std::vector<std::pair<std::string, cli::Handler>>;
int run(int argc, char** argv, const Handlers& handlers = {});

}  // namespace ravlin::commands
