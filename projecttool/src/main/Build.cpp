/*
 * Runs Cargo or Go for an application and returns the path of the executable. Both builds share
 * one runner, which starts the command, has its output collected on another thread and waits for
 * the result. An error from the runner means that the command couldn't be run or its output not
 * collected. A build that ran and failed comes back as an ordinary result, which the callers turn
 * into an error holding the diagnostics and exit code. Cargo's executable is found in its JSON
 * messages, Go's is the path requested.
 */
#include "projecttool/src/main/Build.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

namespace quandor::app {
namespace {

// Resolves symbolic links and relative parts, so that two spellings of one file compare equal. The
// path must exist, or `realpath` fails. It allocates the returned buffer, which is freed here once
// copied.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(Error::io(errno));
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

Result<BuildResult> build_and_run(const Command& command, bool progress) {
    auto child = process::spawn(command);
    if (!child) return std::unexpected(std::move(child.error()));

    // One-message channel: the waiter thread owns the child and its pipes and hands over the finished result.
    auto channel = std::make_shared<std::promise<Result<BuildResult>>>();
    std::future<Result<BuildResult>> result = channel->get_future();
    try {
        // The thread is detached and shares ownership of the promise, so the promise lives until
        // both sides are done with it. `started` is a copy, which leaves `child` usable in the
        // handler below if the thread can't start.
        std::thread([channel, started = *child] { channel->set_value(process::collect(started)); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: wait here, without the spinner.
        return process::collect(*child);
    }

    // `wait_for` returns as soon as the result is in, so a build of 0.3 seconds shows no spinner.
    // It comes first in the condition, so the delay applies before the terminal is even checked.
    // When no spinner is due, `get` below does the rest of the waiting.
    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready && progress &&
        ::isatty(STDERR_FILENO) == 1) {
        style::hide_cursor();
        bool colors = style::colors_enabled();
        auto spinner =
            std::make_unique<prompt::Spinner>(std::string("{spinner") + (colors ? ":.cyan" : "") + "}  {msg}\n ");
        spinner->set_message("Compiling...");
        spinner->enable_steady_tick(std::chrono::milliseconds(100));
        // The guard owns the spinner from here and is destroyed at the end of this block, before
        // the result is fetched.
        style::SpinnerGuard guard(std::move(spinner));
        result.wait();
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::unexpected(Error::io_text("the build's result channel was closed"));
    }
}

// An unindented line opens a block; indented and empty lines after it share its fate. From
// `warning: unused`, `  --> src/main.rs`, an empty line and `error: bad`, only the last is kept.
std::string filter_cargo_stderr(std::string_view err) {
    std::string kept;
    bool warning_block = false;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        // The newline stays part of the line, so the kept text has its original line ends, also
        // when the last line has none.
        std::size_t stop = end == std::string_view::npos ? err.size() : end + 1;
        std::string_view line = err.substr(start, stop - start);
        std::string_view content = line;
        if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
        if (content.empty() || content.front() == ' ') {
            if (!warning_block) kept += line;
        } else {
            // Colour codes would hide the word at the start of the line, so the test uses a
            // stripped copy while the original is what gets kept.
            std::string bare = style::strip_escapes(line);
            warning_block = bare.size() > 6 && bare.starts_with("warning");
            if (!warning_block) kept += line;
        }
        start = stop;
    }
    return kept;
}

Result<std::filesystem::path> cargo_build(const std::filesystem::path& root, bool progress) {
    bool colors = style::colors_enabled();
    Command command{
        "cargo", {"build", "--quiet", "--message-format", colors ? "json-diagnostic-rendered-ansi" : "json"}, root};
    auto run = build_and_run(command, progress);
    if (!run) return std::unexpected(std::move(run.error()).context("couldn't run Cargo"));

    // Cargo also reports artifacts of dependencies; the resolved manifest path tells this
    // package's own apart.
    auto manifest = resolve_path(root / "Cargo.toml");
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    std::string diagnostics;
    std::vector<std::string> executables;
    std::string_view out = run->out;
    std::size_t start = 0;
    // With `<=`, output ending in a newline yields one last empty line, which fails to parse and
    // is skipped. Then `start` becomes `size + 1` and the loop ends.
    while (start <= out.size()) {
        std::size_t end = out.find('\n', start);
        std::string_view line = out.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? out.size() + 1 : end + 1;
        // With exceptions turned off, a line that isn't JSON gives a discarded value and is passed
        // over.
        auto message = nlohmann::json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        auto reason = message.find("reason");
        if (reason == message.end() || !reason->is_string()) continue;
        if (*reason == "compiler-message") {
            auto body = message.find("message");
            if (body == message.end() || !body->is_object()) continue;
            auto level = body->find("level");
            bool is_warning = level != body->end() && level->is_string() && *level == "warning";
            auto rendered = body->find("rendered");
            // Rendered messages other than warnings are gathered during the scan but used only if
            // the build fails.
            if (!is_warning && rendered != body->end() && rendered->is_string())
                diagnostics += rendered->get<std::string>();
        } else if (*reason == "compiler-artifact") {
            auto target = message.find("target");
            if (target == message.end() || !target->is_object()) continue;
            auto kind = target->find("kind");
            if (kind == target->end() || !kind->is_array()) continue;
            bool bin = false;
            // `kind` is a list; a library target, for example, has no `bin` in it and is skipped.
            for (const auto& k : *kind) bin = bin || (k.is_string() && k == "bin");
            if (!bin) continue;
            auto manifest_path = message.find("manifest_path");
            auto executable = message.find("executable");
            if (manifest_path == message.end() || !manifest_path->is_string()) continue;
            auto resolved = resolve_path(manifest_path->get<std::string>());
            if (!resolved || *resolved != *manifest) continue;
            if (executable != message.end() && executable->is_string())
                executables.push_back(executable->get<std::string>());
        }
    }

    // The exit status comes before the executable count, or a compile error would be reported as a
    // missing binary.
    if (!run->succeeded()) {
        diagnostics += filter_cargo_stderr(text::lossy_utf8(run->err));
        return std::unexpected(Error::failed({std::move(diagnostics), run->exit_code()}));
    }
    if (executables.size() > 1) return fail("the application has several binaries; keep one in `src/main.rs`");
    if (executables.empty()) return fail("the application has no binary");
    return std::filesystem::path(executables.front());
}

Result<std::filesystem::path> go_build(const std::filesystem::path& root, bool progress) {
    std::filesystem::path executable = root / "app";
    Command command{"go", {"build", "-o", executable.string(), "."}, root};
    auto run = build_and_run(command, progress);
    if (!run) return std::unexpected(std::move(run.error()).context("couldn't run Go"));
    // Go's standard error is passed on whole, without the warning filter that Cargo's gets.
    if (!run->succeeded()) return std::unexpected(Error::failed({text::lossy_utf8(run->err), run->exit_code()}));
    return executable;
}

}  // namespace quandor::app
