/*
 * Decides from the environment whether a coding agent runs the tool, and reports a run's outcome
 * as one JSON line on standard output. Detection goes from the explicit override through
 * environment variables to a marker path on disk, and the first match settles it. Reporting
 * depends on whether an error is passed in: a failure carries the message and the end of the run
 * log, a success removes the log.
 */
#include "projecttool/src/main/Agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/Style.h"

namespace quandor::agent {
namespace {

constexpr const char* kAgentVariables[] = {
    "CURSOR_AGENT",
    "GROK_PLUGIN_ROOT",
    "GROK_PLUGIN_DATA",
    "QWEN_CODE",
    "GEMINI_CLI",
    "CODEX_SANDBOX",
    "CODEX_CI",
    "CODEX_THREAD_ID",
    "CODEX_SANDBOX_NETWORK_DISABLED",
    "AUGMENT_AGENT",
    "OPENCODE_CLIENT",
    "OPENCODE",
    "AMP_CURRENT_THREAD_ID",
    "CLAUDECODE",
    "CLAUDE_CODE",
    "REPL_ID",
    "COPILOT_MODEL",
    "COPILOT_ALLOW_ALL",
    "COPILOT_GITHUB_TOKEN",
    "COPILOT_CLI",
    "ANTIGRAVITY_AGENT",
    "ANTIGRAVITY_CLI_ALIAS",
    "PI_CODING_AGENT",
    "MATTERHORN_SESSION_ID",
    "JUNIE_DATA",
    "JUNIE_SHIM_PATH",
    "KIRO_AGENT_PATH",
    "KIMI_PLUGIN_ROOT",
    "CLINE_ACTIVE",
    "GOOSE_TERMINAL",
    "OPENCLAW_SHELL",
    "ZCODE_ENV",
    "CRUSH",
    "WINDSURF_CASCADE_TERMINAL",
};

// Presence alone counts, so a variable set to an empty string is a signal too.
bool is_set(const char* name) { return std::getenv(name) != nullptr; }

// An unset variable matches nothing, not even an empty value: the `PAGER` check in `detect` needs
// it set and empty.
bool equals(const char* name, std::string_view value) {
    const char* actual = std::getenv(name);
    return actual != nullptr && value == actual;
}

// The final normal component of the path, or nothing ("." and ".." have none).
std::optional<std::string> final_name(const std::filesystem::path& path) {
    std::optional<std::string> last;
    for (const auto& part : path) {
        const std::string& text = part.native();
        // `a/b/` iterates as `a`, `b` and an empty part; skipping the empty one leaves `b`.
        if (text.empty()) continue;
        last = text;
    }
    if (!last || *last == "." || *last == ".." || *last == "/") return std::nullopt;
    return text::lossy_utf8(*last);
}

// An unreadable or non-UTF-8 log gives an empty tail, so the JSON result is still written.
std::string log_tail(const std::filesystem::path& log) {
    auto bytes = app::read_bytes(log);
    if (!bytes || !text::is_valid_utf8(*bytes)) return "";
    std::vector<std::string> lines = style::split_lines(*bytes);
    std::size_t from = lines.size() > 50 ? lines.size() - 50 : 0;
    return text::join(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()), "\n");
}

}  // namespace

bool detect() {
    if (const char* override_value = std::getenv(kOverrideVariable)) {
        if (std::strcmp(override_value, "0") == 0) return false;
        if (std::strcmp(override_value, "1") == 0) return true;
    }
    // A blank or non-UTF-8 value doesn't count, and the search goes on to the other signals.
    if (const char* value = std::getenv("AI_AGENT");
        value != nullptr && text::is_valid_utf8(value) && !text::trim(value).empty())
        return true;
    for (const char* name : kAgentVariables)
        if (is_set(name)) return true;
    if (equals("TERM_PROGRAM", "zed") && equals("PAGER", "") && equals("GIT_PAGER", "cat")) return true;
    // This terminal is a signal only when standard output isn't a terminal, as when it is captured
    // through a pipe.
    if (equals("TERM_PROGRAM", "kiro") && ::isatty(STDOUT_FILENO) != 1) return true;
    if (is_set("COPILOT_AGENT_SESSION_ID") && is_set("GITHUB_ACTIONS")) return true;
    if (equals("HOME", "/home/jules") && equals("USER", "swebot")) return true;
    struct stat info {};
    return ::stat("/opt/.devin", &info) == 0;
}

void print_result(const std::filesystem::path& log, const std::optional<std::filesystem::path>& directory,
                  const Error* error) {
    nlohmann::ordered_json result;
    result["success"] = error == nullptr;
    if (directory) {
        auto name = final_name(*directory);
        // `name` is null for a path without a final name, while both keys are absent when no
        // directory was passed.
        result["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
        result["directory"] = app::display_path(*directory);
    }
    if (error != nullptr) {
        result["error"] = error->render();
        result["log"] = app::display_path(log);
        result["tail"] = log_tail(log);
    } else {
        ::unlink(log.c_str());
    }
    // Indent -1 keeps the result on one line, with line breaks in the tail escaped. The `replace`
    // handler substitutes invalid UTF-8, where the default would throw.
    std::string line = result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quandor::agent
