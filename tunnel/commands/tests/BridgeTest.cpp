// Prompts asked through the command record on a real pseudo-terminal and on a pipe, nested commands through the
// bridge, and the built ravlin's entry as a user meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tunnel/tests/support/Terminal.h"

using ravlin::testing::onPipe;
using ravlin::testing::TerminalSession;

namespace {

// The program to run has to come first, so the given words follow COMMAND_DRIVER in their order:
// {"ask", "confirm"} becomes {COMMAND_DRIVER, "ask", "confirm"}.
std::vector<std::string> driver(std::vector<std::string> extra) {
    std::vector<std::string> args{COMMAND_DRIVER};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A substring match leaves room for colours, frames and other text around the part. An empty part
// would match any text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each walk runs in a session of its own. A failed ASSERT returns from the whole test, so the
// later walks are then not tried, while a failed EXPECT lets them go on.
TEST(PromptBridge, EachPromptOnATerminalRestoresItsMode) {
    // This is the escape sequence a terminal sends for the cursor-down key.
    const std::string down = "\x1b[B";
    // In a walk, first is the text to wait for before a key is sent, keys pairs the bytes to type
    // with the text expected after them, and result is what must follow RESULT=.
    struct Walk {
        std::vector<std::string> args;
        std::string first;
        std::vector<std::pair<std::string, std::string>> keys;
        std::string result;
    };
    // In the multiselect walk a space ticks the first entry, cursor-down moves to Banana, a second
    // space ticks that too, and Enter submits both as "apple,banana". The select walk moves down
    // once before Enter, so its answer is the second entry.
    const Walk walks[] = {
        {{"ask", "confirm"}, "Share this site?", {{"y", "Yes"}, {"\r", "RESULT="}}, "yes"},
        {{"ask", "select"}, "Which server?", {{down, "Banana"}, {"\r", "RESULT="}}, "banana"},
        {{"ask", "multiselect"},
         "Which plugins?",
         {{" ", "◼"}, {down, "Banana"}, {" ", "◼"}, {"\r", "RESULT="}},
         "apple,banana"},
        {{"ask", "text"}, "Subdomain", {{"blog", "blog"}, {"\r", "RESULT="}}, "blog"},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.args[1]);
        TerminalSession session(driver(walk.args));
        ASSERT_TRUE(session.waitFor(walk.first)) << session.out;
        for (const auto& [keys, shows] : walk.keys) ASSERT_TRUE(session.press(keys, shows)) << session.out;
        auto outcome = session.finish();
        EXPECT_EQ(outcome.code, 0) << outcome.out;
        // The line breaks on both sides pin the whole line, so "apple" alone would not pass for
        // "apple,banana".
        EXPECT_TRUE(has(outcome.out, "\nRESULT=" + walk.result + "\n")) << outcome.out;
        EXPECT_TRUE(has(outcome.out, "MODE=same")) << outcome.out;
    }
}

TEST(PromptBridge, CtrlCInAPromptEndsTheProcessWithOneAfterRestoringTheTerminal) {
    const std::pair<const char*, const char*> prompts[] = {{"confirm", "Share this site?"},
                                                           {"select", "Which server?"},
                                                           {"multiselect", "Which plugins?"},
                                                           {"text", "Subdomain"}};
    for (const auto& [kind, label] : prompts) {
        SCOPED_TRACE(kind);
        TerminalSession session(driver({"ask", kind}));
        // The frame is drawn once the terminal is in key-by-key mode.
        ASSERT_TRUE(session.waitFor(label)) << session.out;
        // Byte 0x03 is what Ctrl-C types. While a terminal still has its default signal keys, it
        // turns this byte into SIGINT instead of handing it to the reader, so the byte must not be
        // sent before the wait above has succeeded.
        session.send("\x03");
        auto outcome = session.finish();
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        // No exception is rendered and the handler does not go on.
        EXPECT_FALSE(has(outcome.out, "RESULT=")) << outcome.out;
        EXPECT_FALSE(has(outcome.out, "Exception")) << outcome.out;
        // The cursor is shown again.
        EXPECT_GT(outcome.out.rfind("\x1b[?25h"), outcome.out.rfind("\x1b[?25l"));
    }
}

// With PATH pointing at a directory that does not exist, a program looked up by its bare name is
// not found. That is why env is given by its full path, and COMMAND_DRIVER must be a path as well.
TEST(PromptBridge, ATerminalThatCannotBeSetUpIsTriedOnceAndTheLineQuestionsAnswer) {
    // Without stty the first prompt falls back; the second goes straight to the fallback.
    TerminalSession session({"/usr/bin/env", "PATH=/nonexistent", COMMAND_DRIVER, "ask", "two-texts"});
    ASSERT_TRUE(session.waitFor("First name")) << session.out;
    ASSERT_TRUE(session.press("ann\r", "Second name")) << session.out;
    session.send("bob\r");
    auto outcome = session.finish();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "RESULT=ann,bob")) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "MODE=same")) << outcome.out;
    // Each mention of stty in the output counts as one attempt. A second mention would mean that
    // the second prompt tried the terminal setup again instead of remembering the first failure.
    std::size_t tries = 0;
    for (auto at = outcome.out.find("stty"); at != std::string::npos; at = outcome.out.find("stty", at + 1)) ++tries;
    EXPECT_EQ(tries, 1u) << outcome.out;
}

TEST(PromptBridge, WithoutATerminalTheDefaultsAnswerAndARequiredAnswerFails) {
    // On a pipe the input is interactive but standard input is no terminal: no prompt is drawn.
    auto confirm = onPipe(driver({"ask", "confirm", "--default=yes"}));
    EXPECT_EQ(confirm.code, 0);
    EXPECT_TRUE(has(confirm.out, "RESULT=yes")) << confirm.out;
    auto select = onPipe(driver({"ask", "select", "--default=cherry"}));
    EXPECT_TRUE(has(select.out, "RESULT=cherry")) << select.out;
    auto text = onPipe(driver({"ask", "text"}));
    EXPECT_EQ(text.code, 0);
    // The line break right after the equals sign proves that the answer is empty; without it any
    // answer would match.
    EXPECT_TRUE(has(text.out, "RESULT=\n")) << text.out;

    // A line is supplied as input in both runs, yet the required question still fails, with and
    // without -n.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ask", "required-text"}, std::vector<std::string>{"ask", "required-text", "-n"}}) {
        auto required = onPipe(driver(args), "typed\n");
        EXPECT_EQ(required.code, 1) << required.out;
        EXPECT_TRUE(has(required.out, "In Interactivity.php line 32:")) << required.out;
        // The two spaces on each side belong to the padded block in which an exception is shown,
        // so the bare word elsewhere does not satisfy this.
        EXPECT_TRUE(has(required.out, "  Required.  ")) << required.out;
    }
}

// In the driver's output the bar marks where the captured text ends. It shows that the inner
// command's line break was captured too, and that "CAPTURED=|" means nothing was.
TEST(CommandBridge, NestedCommandsAreCapturedAndTheirFailureEndsTheCaller) {
    auto captured = onPipe(driver({"nested", "inner --flag=blue"}));
    EXPECT_EQ(captured.code, 0) << captured.out;
    EXPECT_TRUE(has(captured.out, "CAPTURED=inner ran with blue\n|")) << captured.out;

    // The inner failure is not part of the captured text: it is rendered by the outer run, which
    // also takes exit code 1.
    auto failed = onPipe(driver({"nested", "boom"}));
    EXPECT_EQ(failed.code, 1) << failed.out;
    EXPECT_TRUE(has(failed.out, "CAPTURED=|")) << failed.out;
    EXPECT_TRUE(has(failed.out, "In Boom.php line 7:")) << failed.out;
    EXPECT_TRUE(has(failed.out, "  inner failed  ")) << failed.out;
    // With -v the class is named as well.
    auto verbose = onPipe(driver({"nested", "boom", "-v"}));
    EXPECT_TRUE(has(verbose.out, "[RuntimeException]")) << verbose.out;

    auto missing = onPipe(driver({"nested", "nothing-here"}));
    EXPECT_EQ(missing.code, 1) << missing.out;
    EXPECT_TRUE(has(missing.out, "The command \"nothing-here\" does not exist.")) << missing.out;

    // A configuration warning is printed once per process, not again by the nested command.
    std::string config = plix::testing::makeTempDir("config") + "/config.yml";
    plix::testing::writeFile(config, "bogus_key: 1\n");
    auto warned = onPipe({"/usr/bin/env", "RAVLIN_CONFIG_FILE=" + config, COMMAND_DRIVER, "nested", "inner"});
    EXPECT_EQ(warned.code, 0) << warned.out;
    // The whole output is compared, because a substring check would also pass if the warning came
    // twice. No flag is given here, so nothing follows "inner ran with ".
    EXPECT_EQ(warned.out,
              config + ": Unknown setting `bogus_key` on line 1 is ignored.\nCAPTURED=inner ran with \n|\n");

    auto manual = onPipe(driver({"fail"}));
    EXPECT_EQ(manual.code, 1);
    EXPECT_TRUE(has(manual.out, "Command failed manually.")) << manual.out;
    // A message given to fail replaces the default one, and the output ends it with a full stop
    // that the argument does not have.
    auto named = onPipe(driver({"fail", "Stopped here"}));
    EXPECT_EQ(named.code, 1);
    EXPECT_TRUE(has(named.out, "Stopped here.")) << named.out;
}

// ---- The program's entry ----

std::vector<std::string> ravlin(std::vector<std::string> env, std::vector<std::string> extra,
                                const std::string& program = RAVLIN) {
    // env reads NAME=VALUE words up to the first word without an equals sign and runs that one, so
    // the assignments must stand before the program: /usr/bin/env HOME=... RAVLIN list. The rest
    // of the environment is inherited.
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back(program);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(Entry, VersionHubErrorsAndThePreParsedOptions) {
    // A fresh home keeps the configuration and token of the account running the tests out of the
    // results.
    std::string home = "HOME=" + plix::testing::makeTempDir("home");
    auto version = onPipe(ravlin({home}, {"--version", "--no-ansi"}));
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "Ravlin 4.6.0\n");

    // In the first case another option stands where the ID should be, and it is not taken as the
    // ID.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--hub-member", "--verbose", "help"}, "The --hub-member option takes an ID of up to 128 characters.\n"},
        {{"--hub-replay=soon", "list"}, "The --hub-replay option takes a duration, like --hub-replay=15m.\n"},
    };
    for (const auto& [args, message] : refused) {
        auto r = onPipe(ravlin({home}, args));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, message);
    }
    // 129 characters is one more than the limit. The message names the variable instead of the
    // option, so the user can tell which of the two to correct.
    auto envMember = onPipe(ravlin({home, "RAVLIN_HUB_MEMBER=" + std::string(129, 'x')}, {"list"}));
    EXPECT_EQ(envMember.code, 1);
    EXPECT_EQ(envMember.out, "RAVLIN_HUB_MEMBER takes an ID of up to 128 characters.\n");

    // Accepted pre-parsed options reach no command; the default command (share-cwd) runs without arguments, and
    // without a token or a terminal it explains and stops.
    const std::string noUpdate = "RAVLIN_DISABLE_AUTOUPDATE=1";
    // Port 0 is refused by the command's own check, which shows that --hub-member was removed
    // before the command saw its arguments; an unknown option would have been reported as one that
    // does not exist.
    auto lan = onPipe(ravlin({home, noUpdate}, {"--lan=0", "--hub-member=me", "share-port", "8000"}));
    EXPECT_EQ(lan.code, 1);
    EXPECT_TRUE(has(lan.out, "The --lan option takes a port number, like --lan=8080.")) << lan.out;
    EXPECT_FALSE(has(lan.out, "does not exist")) << lan.out;
    auto none = onPipe(ravlin({home, noUpdate}, {}));
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(has(none.out, "There is no Ravlin token yet")) << none.out;
}

TEST(Entry, ABrokenEnvironmentFileOrConfigurationStopsOnlyTheCommands) {
    // A copy of the program beside an .env file it cannot parse.
    std::string dir = plix::testing::makeTempDir("program");
    // The .env file is looked for beside the program, so a copy in its own directory can have a
    // broken one without touching the built program.
    std::string copy = dir + "/ravlin";
    std::filesystem::copy_file(RAVLIN, copy);
    ::chmod(copy.c_str(), 0755);
    std::string home = "HOME=" + plix::testing::makeTempDir("home");
    // The space makes the name before the equals sign invalid.
    plix::testing::writeFile(dir + "/.env", "FOO BAR=1\n");
    auto broken = onPipe(ravlin({home}, {"token:get"}, copy));
    EXPECT_EQ(broken.code, 1);
    EXPECT_TRUE(has(broken.out, "ERROR  The environment file " + dir +
                                    "/.env could not be loaded: Failed to parse dotenv file. Encountered an invalid "
                                    "name at [FOO BAR]."))
        << broken.out;
    auto help = onPipe(ravlin({home}, {"help", "token:get"}, copy));
    EXPECT_EQ(help.code, 0) << help.out;

    // A user configuration that does not load: the built-in commands still run.
    std::string user = plix::testing::makeTempDir("user");
    std::filesystem::create_directories(user + "/.ravlin");
    // The bracket opens a YAML list that is never closed, so the file fails to parse rather than
    // holding a wrong value.
    plix::testing::writeFile(user + "/.ravlin/config.yml", "default_server: [unclosed\n");
    auto failing = onPipe(ravlin({"HOME=" + user}, {"servers"}));
    EXPECT_EQ(failing.code, 1);
    EXPECT_TRUE(has(failing.out, "ERROR")) << failing.out;
    EXPECT_TRUE(has(failing.out, user + "/.ravlin/config.yml")) << failing.out;
    EXPECT_EQ(onPipe(ravlin({"HOME=" + user}, {"list"})).code, 0);
    EXPECT_EQ(onPipe(ravlin({"HOME=" + user}, {"help", "servers"})).code, 0);
}

}  // namespace
