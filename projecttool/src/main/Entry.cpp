#include "projecttool/src/main/Entry.h"

#include "projecttool/src/main/Signal.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "projecttool/src/main/Agent.h"
#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Build.h"
#include "projecttool/src/main/Cli.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/main/NewCommandLine.h"
#include "projecttool/src/main/RunLog.h"
#include "projecttool/src/main/Settings.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/main/Update.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

namespace quandor::main {
namespace {

// Either an exit status or an error to report.
using Outcome = Result<int>;

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Replaces the tool's process; returns only when that fails.
Error replace_process(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
    std::fflush(nullptr);
    if (::chdir(cwd.c_str()) != 0) return Error::io(errno).context("couldn't start the application command");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    return Error::io(errno)
        .context("couldn't run `" + text::lossy_utf8(program) + "`")
        .context("couldn't start the application command");
}

// A build that does not compile prints its diagnostics as they are and ends with the build tool's code.
Outcome build_failure(Error error) {
    if (!error.is(ErrorKind::Failed)) return std::unexpected(std::move(error));
    Failed failed = *error.take_failed();
    style::write_stderr(failed.diagnostics);
    return failed.code;
}

Outcome forward(const app::Located& app, const std::vector<std::string>& args) {
    switch (app.kind) {
    case app::Kind::Php: {
        std::vector<std::string> full{"tolvane"};
        full.insert(full.end(), args.begin(), args.end());
        return std::unexpected(replace_process("php", full, app.root));
    }
    case app::Kind::Rust: {
        auto executable = app::cargo_build(app.root, true);
        if (!executable) return build_failure(std::move(executable.error()));
        return std::unexpected(replace_process(executable->string(), args, app.root));
    }
    case app::Kind::Go: {
        auto executable = app::go_build(app.root, true);
        if (!executable) return build_failure(std::move(executable.error()));
        return std::unexpected(replace_process(executable->string(), args, app.root));
    }
    }
    return fail("unknown application kind");
}

Outcome run_new(const std::vector<std::string>& args) {
    cli::ParseOutcome parsed = cli::parse_args(args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) return exit->status;
    std::optional<std::filesystem::path> target_dir;
    if (agent::detect()) {
        auto log = log::create_log_file();
        if (!log) return std::unexpected(std::move(log.error()));
        auto created = newapp::run(std::move(std::get<cli::Options>(parsed)), false, true, target_dir);
        agent::print_result(*log, target_dir, created ? nullptr : &created.error());
        return created ? 0 : 1;
    }
    bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
    auto created = newapp::run(std::move(std::get<cli::Options>(parsed)), interactive, false, target_dir);
    if (created) return 0;
    // The prompt already showed the cancellation.
    if (created.error().is(ErrorKind::Cancelled)) return 1;
    return std::unexpected(std::move(created.error()));
}

Outcome dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        write_stdout(cli::print_help(style::colors_enabled_for(STDOUT_FILENO)) + "\n");
        return 0;
    }
    const std::string& first = args.front();
    if (text::is_valid_utf8(first)) {
        if (first == "-h" || first == "--help") {
            write_stdout(cli::print_help(style::colors_enabled_for(STDOUT_FILENO)) + "\n");
            return 0;
        }
        if (first == "-V" || first == "--version") {
            write_stdout(std::string(settings::kVersionLine) + "\n");
            return 0;
        }
        if (first == "new") return run_new(std::vector<std::string>(args.begin() + 1, args.end()));
    }

    auto cwd = fs::working_directory();
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    auto app = app::locate(*cwd);
    if (!app) return std::unexpected(std::move(app.error()));

    if (first == "--") return forward(*app, std::vector<std::string>(args.begin() + 1, args.end()));
    if (first == "dev") {
        if (args.size() > 1)
            return fail("the `dev` command takes no arguments; run application commands with `quandor -- dev`");
        std::string program = app->kind == app::Kind::Php ? "composer" : "npm";
        return std::unexpected(replace_process(program, {"run", "dev"}, app->root));
    }
    return forward(*app, args);
}

}  // namespace

int run(int argc, char** argv) {
    style::install_prompt_theme();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    update::remember_arguments(args);

    Outcome outcome = dispatch(args);
    // A child that died of the same interrupt must not turn the interrupt's status 130 into a failure.
    if (signal::interrupted()) signal::on_ctrlc();
    int status = 0;
    if (outcome) {
        status = *outcome;
    } else {
        style::print_error(outcome.error().render());
        status = 1;
    }
    style::show_cursor();
    style::close_timeline();
    return status;
}

}  // namespace quandor::main
