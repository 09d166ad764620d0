// Agent mode: when it is chosen, and the one JSON result with the end of the run log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "projecttool/src/main/Agent.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;

// `new blog` names no language, so each run fails with the same message, and the form of that
// message shows which mode was chosen: one JSON object on standard output, or a plain line on
// standard error.
TEST(QuandorAgent, DetectionRules) {
    struct Case {
        std::map<std::string, std::string> env;
        bool agent;
    };
    // For `AI_AGENT` a blank or non-UTF-8 value does not count, while `CLAUDECODE` counts even
    // when empty. The zed rule needs `PAGER` to be present as well as `GIT_PAGER`, but `PAGER` may
    // be empty. An override that is neither 0 nor 1, such as `maybe`, is ignored and the other
    // variables decide.
    const std::vector<Case> cases{
        {{}, false},
        {{{"AI_AGENT", " \t "}}, false},
        {{{"AI_AGENT", "\xff"}}, false},
        {{{"AI_AGENT", "some-agent"}}, true},
        {{{"CLAUDECODE", ""}}, true},
        {{{"WINDSURF_CASCADE_TERMINAL", "1"}}, true},
        {{{"TERM_PROGRAM", "zed"}, {"GIT_PAGER", "cat"}}, false},
        {{{"TERM_PROGRAM", "zed"}, {"GIT_PAGER", "cat"}, {"PAGER", ""}}, true},
        {{{"TERM_PROGRAM", "kiro"}}, true},  // standard output is a pipe here
        {{{"COPILOT_AGENT_SESSION_ID", "x"}}, false},
        {{{"COPILOT_AGENT_SESSION_ID", "x"}, {"GITHUB_ACTIONS", "true"}}, true},
        {{{"HOME", "/home/jules"}, {"USER", "swebot"}}, true},
        // The explicit override comes first, both ways.
        {{{"QUANDOR_CLI_AGENT", "0"}, {"CLAUDECODE", "1"}, {"AI_AGENT", "x"}}, false},
        {{{"QUANDOR_CLI_AGENT", "1"}}, true},
        {{{"QUANDOR_CLI_AGENT", "maybe"}, {"CODEX_CI", "1"}}, true},
    };
    std::string tmp = makeTempDir("agenttmp");
    for (const Case& c : cases) {
        std::map<std::string, std::string> env = c.env;
        // Agent mode writes its run log under `TMPDIR`, so this keeps the logs of these failing
        // runs in the test's own folder.
        env["TMPDIR"] = tmp;
        RunOutput run = run_quandor({"new", "blog"}, {.env = env});
        EXPECT_EQ(run.status, 1);
        // The label is the smallest key, because std::map is sorted: both zed cases report as
        // `GIT_PAGER`. The check for an empty map comes first because begin() must not be
        // dereferenced there.
        std::string first = c.env.empty() ? "(none)" : c.env.begin()->first;
        if (c.agent) {
            EXPECT_EQ(run.err, "") << first;
            // Only the start is compared, since the object goes on with a log path that differs
            // from run to run.
            EXPECT_TRUE(run.out.starts_with(R"({"success":false,"error":"choose a language)")) << first << run.out;
        } else {
            EXPECT_EQ(run.out, "") << first;
            EXPECT_EQ(run.err, "choose a language with `--php`, `--rust`, or `--go`\n") << first;
        }
    }
}

// Without a name the run fails before a project directory is known, so the result has neither
// `name` nor `directory`.
TEST(QuandorAgent, FailureBeforeTheDirectoryKeepsAPrivateLog) {
    std::string tmp = makeTempDir("agenttmp");
    RunOutput run = run_quandor({"new", "--php"}, {.env = {{"CLAUDECODE", "1"}, {"TMPDIR", tmp}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(run.out.ends_with("}\n"));
    // ordered_json keeps the keys as they were written. The default json type sorts them, and the
    // order check below would then prove nothing.
    auto result = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "error", "log", "tail"}));
    EXPECT_EQ(result["error"], "missing required argument `<NAME>`");
    EXPECT_EQ(result["tail"], "");
    std::string log = result["log"];
    EXPECT_TRUE(log.starts_with(tmp + "/quandor-cli-")) << log;
    EXPECT_TRUE(log.ends_with(".log"));
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the log would fail the regular
    // file check.
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Two runs never share a log.
    RunOutput again = run_quandor({"new", "--php"}, {.env = {{"CLAUDECODE", "1"}, {"TMPDIR", tmp}}});
    // The second run has the same arguments and the same `TMPDIR`, so only the file name can tell
    // the two logs apart.
    EXPECT_NE(nlohmann::json::parse(again.out)["log"], log);
}

TEST(QuandorAgent, UncreatableLogIsReportedWithoutJson) {
    // The parent folder exists but `missing` does not, so the log can't be opened. The cause is
    // then printed as plain text, even though `CLAUDECODE` asks for agent mode.
    RunOutput run = run_quandor({"new", "blog", "--php"},
                                {.env = {{"CLAUDECODE", "1"}, {"TMPDIR", makeTempDir("gone") + "/missing"}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "No such file or directory (os error 2)\n");
}

// The result line as print_result writes it on standard output.
std::string result_line(const std::filesystem::path& log, const std::optional<std::filesystem::path>& dir,
                        const Error* error) {
    std::string captured = makeTempDir("stdout") + "/out";
    // Text already buffered must leave before the descriptor is switched, or it would end up in
    // the captured file.
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    FILE* file = std::fopen(captured.c_str(), "w");
    ::dup2(::fileno(file), STDOUT_FILENO);
    agent::print_result(log, dir, error);
    // print_result may leave its text in the stdio buffer. It has to be flushed while the
    // descriptor still points at the file, before the saved one is put back.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(file);
    return readFile(captured);
}

TEST(QuandorAgent, ResultShapesAndLogTail) {
    std::string folder = makeTempDir("logs");
    std::string log = folder + "/run.log";
    std::string lines;
    // Odd lines end in CRLF and even ones in LF, so the expected tail also shows that both endings
    // become a plain line feed.
    for (int i = 1; i <= 120; ++i) lines += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    write_file(log, lines);
    Error error = Error::message("couldn't compile `/x/blog`\nerror[E0425]: \"x\"");
    std::string expected_tail;
    for (int i = 71; i <= 120; ++i) expected_tail += (i > 71 ? "\n" : "") + std::string("line ") + std::to_string(i);
    nlohmann::ordered_json expected{{"success", false},
                                    {"name", "blog"},
                                    {"directory", "/x/blog"},
                                    {"error", "couldn't compile `/x/blog`\nerror[E0425]: \"x\""},
                                    {"log", log},
                                    {"tail", expected_tail}};
    EXPECT_EQ(result_line(log, std::filesystem::path("/x/blog"), &error), expected.dump() + "\n");
    EXPECT_TRUE(std::filesystem::exists(log));

    // Three lines are fewer than 50, so the whole log is the tail. The directory `.` gives no
    // name, and the key stays with a null value.
    write_file(log, "a\nb\nc\n");
    EXPECT_EQ(
        result_line(log, std::filesystem::path("."), &error),
        R"({"success":false,"name":null,"directory":".","error":"couldn't compile `/x/blog`\nerror[E0425]: \"x\"","log":")" +
            log + R"(","tail":"a\nb\nc"})" + "\n");

    // One invalid byte empties the whole tail; the rest of the line is not salvaged.
    write_file(log, "bad \xff byte\n");
    EXPECT_NE(result_line(log, std::nullopt, &error).find(R"("tail":""})"), std::string::npos);

    // A null error means success: the object has no `log` or `tail`, and `é` is written as it is,
    // not as an escape.
    EXPECT_EQ(result_line(log, std::filesystem::path("/x/café"), nullptr),
              "{\"success\":true,\"name\":\"café\",\"directory\":\"/x/café\"}\n");
    EXPECT_FALSE(std::filesystem::exists(log));  // a successful run leaves no log behind
}

}  // namespace
}  // namespace quandor::testing
