// The external command runner and the captured runs of `new`.
#include <gtest/gtest.h>

#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/main/Process.h"

namespace quandor::process {
namespace {

// The script is one argument after `-c`, and messages show it unquoted. The empty third field is
// the working directory; `env` adds or replaces variables.
Command sh(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
    return {"sh", {"-c", std::move(script)}, {}, std::move(env)};
}

// Success gets a marker text of its own, so one string comparison covers both outcomes.
std::string error_of(const Result<void>& result) { return result ? std::string("<success>") : result.error().render(); }

TEST(QuandorRunCommand, FailureMessages) {
    struct Case {
        Command command;
        std::string message;
    };
    // The text under the `failed` heading is trimmed standard error, or standard output when
    // standard error holds only white space. The invalid byte \377 comes out as U+FFFD, the three
    // bytes EF BF BD.
    const Case cases[] = {
        {{"quandor-no-such-tool", {"install"}, {}, {}},
         "couldn't run `quandor-no-such-tool`: No such file or directory (os error 2)"},
        // A failing command without arguments still writes the space before the closing back-quote.
        {{"false", {}, {}, {}}, "`false ` failed\n"},
        {sh("echo only-out; exit 3"), "`sh -c echo only-out; exit 3` failed\nonly-out"},
        {sh("printf ' \\n\\t' >&2; echo out; exit 1"), "`sh -c printf ' \\n\\t' >&2; echo out; exit 1` failed\nout"},
        {sh("echo '  err text  ' >&2; echo out; exit 1"),
         "`sh -c echo '  err text  ' >&2; echo out; exit 1` failed\nerr text"},
        {sh("printf 'bad \\377 byte' >&2; exit 1"),
         "`sh -c printf 'bad \\377 byte' >&2; exit 1` failed\nbad \xEF\xBF\xBD byte"},
        {sh("kill -9 $$"), "`sh -c kill -9 $$` failed\n"},
        // Standard input is the null device: the read ends at once.
        {sh("read line; echo \"read=$? [$line]\" >&2; exit 1"),
         "`sh -c read line; echo \"read=$? [$line]\" >&2; exit 1` failed\nread=1 []"},
        {sh("echo \"$QUANDOR_INSTALLER_DEFER_HOOKS\" >&2; exit 1", {{"QUANDOR_INSTALLER_DEFER_HOOKS", "1"}}),
         "`sh -c echo \"$QUANDOR_INSTALLER_DEFER_HOOKS\" >&2; exit 1` failed\n1"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(run_command(c.command)), c.message) << c.command.args.back();
}

TEST(QuandorRunCommand, SuccessIgnoresWhatTheProgramPrinted) {
    EXPECT_EQ(error_of(run_command(sh("echo noise >&2; echo more"))), "<success>");
}

// Reading one stream to its end before the other would deadlock: the child blocks on its full
// standard error, so standard output never closes. The exact comparison also catches lost or mixed
// bytes.
TEST(QuandorRunCommand, LargeOutputOnBothStreamsDoesNotBlock) {
    // Each stream alone overfills a pipe; the child writes them one after the other.
    auto output = capture(sh("head -c 3000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2"));
    // The lines below dereference the result, so a failure has to stop the test here.
    ASSERT_TRUE(output) << output.error().render();
    EXPECT_TRUE(output->succeeded());
    EXPECT_EQ(output->out, std::string(3000000, 'a'));
    EXPECT_EQ(output->err, std::string(3000000, 'b'));
}

TEST(QuandorRunCommand, WorkingDirectoryAndReplacedVariables) {
    // HOME is normally inherited, so `/elsewhere` in the output shows that the listed value wins.
    auto output = capture({"sh", {"-c", "pwd; echo \"$HOME\""}, "/", {{"HOME", "/elsewhere"}}});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "/\n/elsewhere\n");
}

// The label takes the place of the quoted command line. A program that can't start adds its reason
// after a colon; one that exits with a failure adds its output on the next line, trimmed and
// chosen as for `run_command`.
TEST(QuandorRunCaptured, LabelHeadsEveryFailure) {
    EXPECT_EQ(error_of(newapp::run_captured({"quandor-no-such-tool", {}, {}, {}}, "npm couldn't install")),
              "npm couldn't install: No such file or directory (os error 2)");
    EXPECT_EQ(error_of(newapp::run_captured(sh("echo ' npm ERR! x ' >&2; exit 1"), "npm couldn't install")),
              "npm couldn't install\nnpm ERR! x");
    EXPECT_EQ(error_of(newapp::run_captured(sh("echo from-out; exit 1"), "label")), "label\nfrom-out");
    EXPECT_EQ(error_of(newapp::run_captured(sh("exit 0"), "label")), "<success>");
}

}  // namespace
}  // namespace quandor::process
