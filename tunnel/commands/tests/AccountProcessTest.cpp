// The account commands of the built ravlin as the application and people run them: against the loopback platform
// fake, and self-update against a loopback download server with archives made here and a key made here.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/tests/support/Terminal.h"

namespace {

using namespace std::chrono_literals;
using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;
using ravlin::commands::testing::FakePlatform;
using ravlin::commands::testing::ScriptedHTTP;
using ravlin::testing::onPipe;
using ravlin::testing::TerminalSession;
using Reply = FakePlatform::Reply;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stands for the version folder's address in an expected message.
const std::string u_placeholder() { return "<base>"; }

// Gives 0 for a path that cannot be examined, so a missing file fails a comparison with 0600
// instead of passing unnoticed.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A user whose configuration points at the fake platform.
struct User {
    std::string home = makeTempDir("home");
    // NAME=value entries that command() hands to /usr/bin/env on top of the inherited environment.
    std::vector<std::string> env;

    // extra is appended as raw lines of YAML, so it has to end its own lines. The folder must
    // exist before the file can be written.
    explicit User(const std::string& platform, const std::string& extra = "") {
        std::filesystem::create_directories(home + "/.ravlin");
        writeFile(config(), "platform_url: '" + platform + "'\n" + extra);
        ::chmod(config().c_str(), 0600);
    }
    std::string config() const { return home + "/.ravlin/config.yml"; }
    std::string previous() const { return home + "/.ravlin/previous_setup.json"; }
    // The order is fixed by how env reads its arguments: assignments first, and the first word
    // without an equals sign is the program. HOME stays at index 1, on which Update::run relies
    // when it inserts TMPDIR.
    std::vector<std::string> command(std::vector<std::string> args, const std::string& program = RAVLIN) const {
        std::vector<std::string> all{"/usr/bin/env", "HOME=" + home};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    ravlin::testing::Outcome run(std::vector<std::string> args) const { return onPipe(command(std::move(args))); }
};

// Sets two tokens in turn, since only the second change has an earlier token to remember. The
// shown token keeps its last four characters: "first-token-1111" has 16, so 12 asterisks precede
// 1111.
TEST(TokenCommand, AValidTokenIsStoredOwnerOnlyAndTheOldSetupRemembered) {
    FakePlatform fake;
    fake.setToken("first-token-1111", true, false);
    fake.setToken("second-token-2222", true, false);
    User user(fake.url(), "default_domain: 'team.test'\n");

    auto first = user.run({"token", "first-token-1111", "--no-interaction"});
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_TRUE(has(first.out, "Token set to ************1111.")) << first.out;
    EXPECT_FALSE(has(first.out, "first-token-1111")) << first.out;
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "auth_token: 'first-token-1111'")) << config;
    // A free account: the free server, no domain.
    EXPECT_TRUE(has(config, "default_server: 'free'")) << config;
    EXPECT_FALSE(has(config, "team.test")) << config;
    EXPECT_EQ(modeOf(user.config()), 0600u);

    auto second = user.run({"token", "second-token-2222", "--no-interaction"});
    EXPECT_EQ(second.code, 0) << second.out;
    // The exact text pins the key order too. The domain is null because the first change had
    // already dropped team.test from the configuration.
    EXPECT_EQ(readFile(user.previous()),
              R"({"token":"first-token-1111","default_server":"free","default_domain":null})");
    EXPECT_EQ(modeOf(user.previous()), 0600u);
    EXPECT_EQ(modeOf(user.config()), 0600u);
    // The platform confirmed each token once.
    EXPECT_EQ(fake.count("/api/client/token"), 2);

    // Without an argument and with a token configured: token:get, which prints it whole.
    auto shown = user.run({"token", "--no-interaction"});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out, "second-token-2222\n");
}

// Signing out, as the application's disconnect runs it: neither the configuration nor the rollback copy keeps a
// token, the other settings stay, and the platform is not asked.
TEST(TokenCommand, ClearingLeavesNoTokenInAnyFileOfTheClient) {
    FakePlatform fake;
    fake.setToken("first-token-1111", true, false);
    fake.setToken("second-token-2222", true, false);
    User user(fake.url());
    ASSERT_EQ(user.run({"token", "first-token-1111", "--no-interaction"}).code, 0);
    ASSERT_EQ(user.run({"token", "second-token-2222", "--no-interaction"}).code, 0);
    // Makes sure the rollback copy really holds a token; otherwise finding no such file after the
    // clear would prove nothing.
    ASSERT_TRUE(has(readFile(user.previous()), "first-token-1111"));
    // Taken as a baseline, so that the later comparison shows the clear sent no token request of
    // its own.
    const int asked = fake.count("/api/client/token");

    auto cleared = user.run({"token", "--clear", "--no-interaction"});
    EXPECT_EQ(cleared.code, 0) << cleared.out;
    EXPECT_EQ(cleared.out, "");
    const std::string config = readFile(user.config());
    // The fragment "token-" occurs in both tokens but not in the key auth_token, so one search
    // covers either of them.
    EXPECT_FALSE(has(config, "token-")) << config;
    EXPECT_TRUE(has(config, "auth_token: ''")) << config;
    EXPECT_TRUE(has(config, "default_server: 'free'")) << config;
    EXPECT_FALSE(std::filesystem::exists(user.previous()));
    EXPECT_EQ(fake.count("/api/client/token"), asked);
    // Nothing to show any more.
    auto shown = user.run({"token:get", "--no-interaction"});
    EXPECT_EQ(shown.out, "\n");
    // Without a token it is a no-op that still succeeds.
    EXPECT_EQ(user.run({"token", "--clear", "--no-interaction"}).code, 0);
}

// The fake was told of no token, so it has none to confirm. Both forms must end with 1, keep the
// full token out of their output, leave the configuration byte for byte the same and create no
// rollback copy.
TEST(TokenCommand, AnInvalidTokenChangesNothing) {
    FakePlatform fake;
    User user(fake.url());
    std::string before = readFile(user.config());

    auto scripted = user.run({"token", "bad-token-9999", "--no-interaction"});
    EXPECT_EQ(scripted.code, 1);
    EXPECT_TRUE(has(scripted.out, "ERROR  Token **********9999 is invalid. Please check your token and try again."))
        << scripted.out;

    // Without --no-interaction the message goes on with a hint for people who have no token yet.
    auto interactive = user.run({"token", "bad-token-9999"});
    EXPECT_EQ(interactive.code, 1);
    EXPECT_TRUE(has(interactive.out, "is invalid. Please check your token and try again. If you don't have a token"))
        << interactive.out;
    EXPECT_FALSE(has(interactive.out, "Exception")) << interactive.out;
    for (const auto& out : {scripted.out, interactive.out}) EXPECT_FALSE(has(out, "bad-token-9999")) << out;
    EXPECT_EQ(readFile(user.config()), before);
    EXPECT_FALSE(std::filesystem::exists(user.previous()));
}

// The program with exactly this environment; standard output and error on one pipe.
ravlin::testing::Outcome spawned(std::vector<std::string> args, std::vector<std::string> env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A descriptor made by dup2 loses the close-on-exec flag, so the child keeps 1 and 2 while
    // both original pipe ends close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The pointers lead into the strings of args and env, which this function holds by value and
    // which therefore live until posix_spawn has returned. Both arrays must end with a null
    // pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ravlin::testing::Outcome outcome;
    // posix_spawn returns its error instead of setting errno. No child exists then, so there is
    // nothing to read or wait for.
    if (rc != 0) {
        ::close(out[0]);
        return outcome;
    }
    char buffer[4096];
    // Ends when the last write end is closed, which is why the parent's own copy had to be closed
    // first. Reading before waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// The application hands the token over in the environment; no command line of any process carries it.
TEST(TokenCommand, TheApplicationsTokenNeverStandsOnACommandLine) {
    FakePlatform fake;
    const std::string token = "handed-over-token-5150";
    fake.setToken(token, true, false);
    // The answer waits, so that the scan below runs while the command does.
    fake.script("/api/client/token",
                {200, R"({"data":{"is_valid":true,"is_pro":false}})", std::chrono::milliseconds(1500)});
    User user(fake.url());

    // Written by one thread and read by the other while both run, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> sawCommand{0}, sawToken{0};
    std::thread scanner([&] {
        while (!done) {
            // Processes come and go while the scan reads: a vanished one is skipped.
            DIR* proc = ::opendir("/proc");
            // If /proc cannot be opened, entry is null at once and the loop body is skipped.
            // Entries that have no cmdline file fail to open and are passed over too.
            while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
                int fd = ::open(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                std::string cmdline;
                char buffer[4096];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, std::size_t(n));
                ::close(fd);
                if (cmdline.find(token) != std::string::npos) ++sawToken;
                // Arguments in cmdline are separated by NUL bytes, so this matches the program
                // path directly followed by the argument "token". The separator is added as a
                // char, because a string literal would end at the NUL.
                if (cmdline.find(std::string(RAVLIN) + '\0' + "token") != std::string::npos) ++sawCommand;
            }
            if (proc) ::closedir(proc);
        }
    });
    // As the application starts it: the environment handed to the new process, no program in between.
    auto outcome = spawned({RAVLIN, "token", "--no-interaction"},
                           {"HOME=" + user.home, "PATH=/usr/bin:/bin", "RAVLIN_SET_TOKEN=" + token});
    // Set only after the command has ended, so the scan covers its whole run. The join comes
    // before the counters are judged.
    done = true;
    scanner.join();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    // Proves that the scan saw the command running. Without it, a count of zero for the token
    // could simply mean that the scanner looked too late.
    EXPECT_GT(sawCommand.load(), 0);
    EXPECT_EQ(sawToken.load(), 0);
    EXPECT_TRUE(has(readFile(user.config()), "auth_token: '" + token + "'"));
    EXPECT_FALSE(has(outcome.out, token)) << outcome.out;
}

TEST(ConfigurationCommands, ScriptFormsGiveTheExitCodesTheApplicationReads) {
    // No platform fake is started, so these steps have to work without one. They run in order on
    // one configuration and each builds on what the earlier ones left: --server=eu-1 is what
    // default-server prints two steps later, and an empty --server= makes it print a blank line.
    User user("http://127.0.0.1:9", "default_server: 'main'\n");
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string out;  // what the output holds; "" for nothing at all
    };
    const Step steps[] = {
        {{"default-server", "--no-interaction"}, 0, "main\n"},
        {{"default-domain", "--no-interaction"}, 1, "Traversable|array|string, null given"},
        {{"default-domain", "share.example.com", "--server=eu-1", "--no-interaction"},
         0,
         "Set Ravlin default domain to share.example.com on server eu-1"},
        {{"default-domain", "--no-interaction"}, 0, "share.example.com\n"},
        {{"default-server", "--no-interaction"}, 0, "eu-1\n"},
        {{"default-domain:clear", "--no-interaction"}, 0, ""},
        {{"default-domain", "--no-interaction"}, 1, "null given"},
        {{"default-domain", "other.test", "--server="}, 0, "Set Ravlin default domain to other.test\n"},
        {{"default-server", "--no-interaction"}, 0, "\n"},
        {{"default-server:clear", "--no-interaction"}, 0, "> Ravlin"},
        {{"token:get", "--no-interaction"}, 0, "\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + (step.args.size() > 1 ? step.args[1] : ""));
        auto outcome = user.run(step.args);
        EXPECT_EQ(outcome.code, step.code) << outcome.out;
        // Every string contains the empty one, so a search would pass whatever was printed;
        // silence needs its own comparison.
        if (step.out.empty()) {
            EXPECT_EQ(outcome.out, "");
        } else
            EXPECT_TRUE(has(outcome.out, step.out)) << outcome.out;
    }
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "default_domain: 'other.test'")) << config;
    // Clearing the server removes its key altogether and leaves the domain set in an earlier step.
    EXPECT_FALSE(has(config, "default_server")) << config;
}

// A browser that only notes the address it was asked to open.
struct FakeBrowser {
    std::string bin = makeTempDir("bin");
    // Built from bin, which must therefore be declared before it.
    std::string opened = bin + "/opened";
    FakeBrowser() {
        // The script appends each argument on a line of its own, so the file also shows how often
        // the browser was opened and with how many arguments.
        writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
    }
    // The script's folder stands first, so a search for xdg-open finds it before an installed one.
    std::string path() const { return "PATH=" + bin + ":/usr/bin:/bin"; }
};

TEST(LoginCommand, TheBrowserSignInStoresTheTokenItWaitedFor) {
    FakePlatform fake;
    fake.setToken("device-token-7777", true, false);
    fake.script("/api/client/device-auth/create", {200, R"({"device_code":"dev-42"})"});
    fake.sequence("/api/client/device-auth/status",
                  {Reply{200, R"({"status":"pending"})"},
                   Reply{200, R"({"status":"completed","teams":[{"token":"device-token-7777","name":"Mine"}]})"}});
    // The configured address ends in a slash, and the address opened below must still have a
    // single slash before "cli".
    User user(fake.url() + "/");
    FakeBrowser browser;
    user.env.push_back(browser.path());

    auto outcome = user.run({"login"});
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "You're all set! Your Ravlin account has been connected.")) << outcome.out;
    EXPECT_FALSE(has(outcome.out, "device-token-7777")) << outcome.out;
    // An exact comparison: one opening, one argument, carrying the device code that the create
    // request returned.
    EXPECT_EQ(readFile(browser.opened), fake.url() + "/cli/login?device_code=dev-42\n");
    EXPECT_EQ(fake.bodies("/api/client/device-auth/create")[0], "[]");
    // Two requests show that the command asked again after "pending" and stopped at "completed".
    EXPECT_EQ(fake.count("/api/client/device-auth/status"), 2);
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "auth_token: 'device-token-7777'")) << config;
    EXPECT_TRUE(has(config, "default_server: 'free'")) << config;
    EXPECT_EQ(modeOf(user.config()), 0600u);
}

// Four ways for a sign-in to fail: the status turns to expired, the create request answers 500
// although its body holds a code, the code is empty, or no platform answers. Each must end with 1,
// a readable message and an unchanged configuration.
TEST(LoginCommand, AnExpiredOrFailedSignInEndsWithOne) {
    struct Case {
        // Without a value the case uses an address where nothing listens.
        std::optional<Reply> create;
        std::string message;
    };
    const Case cases[] = {
        {Reply{200, R"({"device_code":"dev-1"})"}, "Authentication timed out or was cancelled. Please try again."},
        {Reply{500, R"({"device_code":"dev-1"})"}, "Failed to connect to the Ravlin platform. Please try again."},
        {Reply{200, R"({"device_code":""})"}, "Failed to connect to the Ravlin platform. Please try again."},
        {std::nullopt, "Failed to connect to the Ravlin platform. Please check your internet connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakePlatform fake;
        if (c.create) fake.script("/api/client/device-auth/create", *c.create);
        fake.script("/api/client/device-auth/status", {200, R"({"status":"expired"})"});
        // Without an answer to the first request: a platform that does not listen.
        int closed = 0;
        ::close(ravlin::commands::testing::loopbackListener(closed));
        // closed is the port of a listener that was opened and closed again at once, so a
        // connection to it is expected to be refused.
        User user(c.create ? fake.url() : "http://127.0.0.1:" + std::to_string(closed));
        FakeBrowser browser;
        user.env.push_back(browser.path());
        std::string before = readFile(user.config());
        auto outcome = user.run({"login"});
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        EXPECT_TRUE(has(outcome.out, c.message)) << outcome.out;
        EXPECT_FALSE(has(outcome.out, "Exception")) << outcome.out;
        EXPECT_EQ(readFile(user.config()), before);
    }
}

// Needs a terminal, since the choice is made with keys. The sequence ESC [ B is the Down arrow:
// from "None" the first press reaches one.test and the second two.test.
TEST(InteractiveSetUp, ANewPaidTokenLeadsIntoChoosingTheDefaultDomain) {
    FakePlatform fake;
    fake.setToken("pro-token-3333", true, true);
    fake.setTeamDomains(R"({"domains":[{"name":"one.test","server":"eu-1"},{"name":"two.test","server":"us-1"}]})");
    User user(fake.url());
    TerminalSession session(user.command({"token", "pro-token-3333"}));
    ASSERT_TRUE(session.waitFor("What default domain would you like to use?")) << session.out;
    ASSERT_TRUE(session.waitFor("None (can be changed later)")) << session.out;
    // Waiting for the name after each key keeps the next key from being sent before the list has
    // moved.
    ASSERT_TRUE(session.press("\x1b[B", "one.test")) << session.out;
    ASSERT_TRUE(session.press("\x1b[B", "two.test")) << session.out;
    session.send("\r");
    auto outcome = session.finish();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "Setting up new Ravlin token")) << outcome.out;
    EXPECT_FALSE(has(outcome.out, "pro-token-3333")) << outcome.out;
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "default_domain: 'two.test'")) << config;
    // Choosing a domain also sets the server that the platform lists with it, us-1 for two.test.
    EXPECT_TRUE(has(config, "default_server: 'us-1'")) << config;
}

// SHELL_INTERACTIVE keeps the questions on piped input: the piped answer is the one taken; without it the
// question cannot be asked and its required answer is missing.
TEST(InteractiveSetUp, ShellInteractiveLetsPipedAnswersReachTheQuestions) {
    FakePlatform fake;
    fake.setToken("pro-token-5555", true, true);
    fake.setTeamDomains(R"({"domains":[{"name":"one.test","server":"eu-1"},{"name":"two.test","server":"us-1"}]})");
    // A user of its own for the run without SHELL_INTERACTIVE, so that nothing it stores can reach
    // the second half of the test.
    User quiet(fake.url());
    auto unasked = ravlin::testing::onPipe(quiet.command({"token", "pro-token-5555"}), "two.test\n");
    EXPECT_EQ(unasked.code, 1) << unasked.out;
    EXPECT_TRUE(has(unasked.out, "Required.")) << unasked.out;
    EXPECT_FALSE(has(readFile(quiet.config()), "default_domain: 'two.test'")) << readFile(quiet.config());

    User user(fake.url());
    user.env.push_back("SHELL_INTERACTIVE=1");
    auto outcome = ravlin::testing::onPipe(user.command({"token", "pro-token-5555"}), "two.test\n");
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "What default domain would you like to use?")) << outcome.out;
    EXPECT_TRUE(has(readFile(user.config()), "default_domain: 'two.test'")) << outcome.out << readFile(user.config());
}

TEST(InteractiveSetUp, DefaultServerAsksAmongThePlatformsServers) {
    FakePlatform fake;
    fake.setToken("pro-token-4444", true, true);
    // Starts with a token and a domain already configured, because the test also checks that
    // choosing another server drops the old domain.
    User user(fake.url(), "auth_token: 'pro-token-4444'\ndefault_domain: 'old.test'\n");
    TerminalSession session(user.command({"default-server"}));
    ASSERT_TRUE(session.waitFor("Would you like to set a new default server?")) << session.out;
    // The key only moves the answer to "Yes"; the carriage return sent next confirms it.
    ASSERT_TRUE(session.press("y", "Yes")) << session.out;
    session.send("\r");
    ASSERT_TRUE(session.waitFor("What default server would you like to use?")) << session.out;
    ASSERT_TRUE(session.waitFor("[us-1] US East")) << session.out;
    // One press of Down moves to us-1, which the carriage return then takes.
    ASSERT_TRUE(session.press("\x1b[B", "us-1")) << session.out;
    session.send("\r");
    auto outcome = session.finish();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "default_server: 'us-1'")) << config;
    EXPECT_FALSE(has(config, "old.test")) << config;
}

// The token change must come first, since it writes the copy that the rollback reads. That copy
// holds all three values, so a server and a domain lost with the change come back together with
// the token.
TEST(RollbackCommand, ReturnsToTheTokenServerAndDomainBeforeTheLastChange) {
    FakePlatform fake;
    fake.setToken("pro-token-aaaa", true, true);
    fake.setToken("free-token-bbbb", true, false);
    User user(fake.url(), "auth_token: 'pro-token-aaaa'\ndefault_server: 'eu-1'\ndefault_domain: 'team.test'\n");

    auto changed = user.run({"token", "free-token-bbbb", "--no-interaction"});
    ASSERT_EQ(changed.code, 0) << changed.out;
    ASSERT_TRUE(has(readFile(user.config()), "default_server: 'free'"));

    // Answered no: nothing changes.
    std::string before = readFile(user.config());
    // No answer is supplied on the pipe, so the command has to finish by itself, with 0 and
    // without a change.
    auto declined = user.run({"token:rollback"});
    EXPECT_EQ(declined.code, 0) << declined.out;
    EXPECT_EQ(readFile(user.config()), before);

    // Saying yes takes a terminal, where the key moves the answer and the carriage return confirms
    // it.
    TerminalSession session(user.command({"token:rollback"}));
    ASSERT_TRUE(session.waitFor("Do you want to rollback your Ravlin setup to the previous state?")) << session.out;
    ASSERT_TRUE(session.press("y", "Yes")) << session.out;
    session.send("\r");
    auto outcome = session.finish();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "Default Domain")) << outcome.out;
    // "pro-token-aaaa" has 14 characters, so 10 are masked and the last four stay readable.
    EXPECT_TRUE(has(outcome.out, "**********aaaa")) << outcome.out;
    EXPECT_FALSE(has(outcome.out, "pro-token-aaaa")) << outcome.out;
    std::string config = readFile(user.config());
    EXPECT_TRUE(has(config, "auth_token: 'pro-token-aaaa'")) << config;
    EXPECT_TRUE(has(config, "default_server: 'eu-1'")) << config;
    EXPECT_TRUE(has(config, "default_domain: 'team.test'")) << config;
    // The setup left behind is the previous one now, so a second rollback returns to it.
    EXPECT_EQ(readFile(user.previous()),
              R"({"token":"free-token-bbbb","default_server":"free","default_domain":null})");
    EXPECT_EQ(modeOf(user.previous()), 0600u);
}

// ---- Self-update ----

// An Ed25519 key made for the test run, as the release key would sign.
struct ReleaseKey {
    // Owned by this struct and freed with it, so the struct is handed on by reference.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ~ReleaseKey() { EVP_PKEY_free(key); }
    // Ed25519 takes the whole message in one call and hashes it internally, which is why no digest
    // is named. The result is the raw signature of 64 bytes.
    std::string sign(const std::string& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return signature;
    }
    // Base64 turns the 32 raw bytes into 44 characters, and the closing NUL that EVP_EncodeBlock
    // adds still fits the buffer.
    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        unsigned char text[64] = {0};
        EVP_EncodeBlock(text, raw, int(length));
        return reinterpret_cast<char*>(text);
    }
};

std::string sha256(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    // Two lower-case digits for each byte, the form sha256sum prints; a byte of 10 becomes "0a".
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Has to match the name the updater forms for this machine. The loader's file tells the
// architecture: present means arm64, absent means amd64.
std::string archiveName() {
    std::string machine = std::filesystem::exists("/lib/ld-linux-aarch64.so.1") ? "arm64" : "amd64";
    return "ravlin_linux_" + machine + ".tar.gz";
}

// A build that reports the version, packed with tar czf; shell is what the folder holds besides.
std::string build(const std::string& reports, const std::string& shell = "") {
    std::string dir = makeTempDir("build");
    writeFile(dir + "/ravlin", "#!/bin/sh\necho 'Ravlin " + reports + "'\n");
    ::chmod((dir + "/ravlin").c_str(), 0755);
    // A given shell command replaces the packing step altogether, so it must leave out.tar.gz in
    // this folder itself.
    std::string command = "cd '" + dir + "' && " + (shell.empty() ? "tar czf out.tar.gz ravlin" : shell);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir + "/out.tar.gz");
}

// A download server held in memory: a map from request path to body, with 404 for everything else.
// Tests may change the files between two runs of the client.
class UpdateServer {
public:
    UpdateServer()
        : http_([this](int fd, const std::string& request) {
              // Cuts the path out of the request line: "GET /a HTTP/1.1" gives "/a".
              std::string target = request.substr(request.find(' ') + 1);
              target = target.substr(0, target.find(' '));
              // Guards the files and the counts, which the request handler and the test both use.
              // A request is counted even when it is answered with 404.
              std::lock_guard guard(lock_);
              ++counts_[target];
              auto it = files_.find(target);
              std::string head = it == files_.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
              std::string body = it == files_.end() ? "" : it->second;
              ScriptedHTTP::reply(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
          }) {}
    std::string url() const { return http_.url("/ravlin/client"); }
    // Replaces the body if the path is already there, which is how a second release can be
    // published over the first.
    void set(const std::string& path, std::string body) {
        std::lock_guard guard(lock_);
        files_["/ravlin/client/" + path] = std::move(body);
    }
    void remove(const std::string& path) {
        std::lock_guard guard(lock_);
        files_.erase("/ravlin/client/" + path);
    }
    // A path that was never asked for gives 0, because the map creates the missing entry with that
    // value.
    int count(const std::string& path) {
        std::lock_guard guard(lock_);
        return counts_["/ravlin/client/" + path];
    }
    // Publishes a version: the archive, its digest list and the list's signature.
    void publish(const ReleaseKey& key, const std::string& version, const std::string& archive,
                 std::optional<std::string> digest = std::nullopt) {
        // The first line names another machine's archive, so the client has to pick its line by
        // name. A given digest replaces the true one while the list is still signed properly,
        // which separates a wrong checksum from a wrong signature.
        std::string sums =
            "0000 ravlin_linux_other.tar.gz\n" + digest.value_or(sha256(archive)) + "  " + archiveName() + "\n";
        set("latest.json", R"({"version":")" + version + R"("})");
        set(version + "/SHA256SUMS", sums);
        set(version + "/SHA256SUMS.sig", key.sign(sums));
        set(version + "/" + archiveName(), archive);
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> counts_;
    // Declared last, so the lock and the maps used by its handler are built before it and
    // destroyed after it.
    ScriptedHTTP http_;
};

// A copy of a program in a folder of its own, which the update may replace.
struct Installed {
    std::string dir = makeTempDir("install");
    // Handed to the program as TMPDIR, so that leftovers of this run can be told from other files.
    std::string tmp = makeTempDir("tmp");
    std::string path;
    std::string original;
    explicit Installed(const std::string& program) : path(dir + "/ravlin") {
        std::filesystem::copy_file(program, path);
        // The bytes before any update; a refused update must leave exactly these.
        original = readFile(path);
    }
    // Nothing but the program in its folder, and nothing left in the private download folder.
    bool clean() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        return names == std::vector<std::string>{"ravlin"} && std::filesystem::is_empty(tmp);
    }
};

// Ties together a key, a server and a user whose environment points the client at both. The
// members are built in this order, so the server's address and the public key exist when the
// constructor puts them into the environment.
struct Update {
    ReleaseKey key;
    UpdateServer server;
    User user{"http://127.0.0.1:9"};
    Update() { user.env = {"RAVLIN_UPDATE_URL=" + server.url() + "/", "RAVLIN_UPDATE_PUBLIC_KEY=" + key.publicKey()}; }
    ravlin::testing::Outcome run(const Installed& copy, std::vector<std::string> args) {
        std::vector<std::string> all = user.command(std::move(args), copy.path);
        // Index 2 lies behind "/usr/bin/env" and HOME and still before the program's name, so env
        // reads it as an assignment.
        all.insert(all.begin() + 2, "TMPDIR=" + copy.tmp);
        return onPipe(all);
    }
};

TEST(SelfUpdate, ANewerSignedBuildReplacesTheProgram) {
    Update u;
    u.server.publish(u.key, "4.7.0", build("4.7.0"));
    Installed copy(RAVLIN);

    auto checked = u.run(copy, {"self-update", "--check"});
    EXPECT_EQ(checked.code, 0) << checked.out;
    EXPECT_TRUE(has(checked.out, "Version 4.7.0 is available. Run ravlin self-update to install it.")) << checked.out;
    // A check may read the version but must not fetch the archive.
    EXPECT_EQ(u.server.count("4.7.0/" + archiveName()), 0);
    EXPECT_EQ(readFile(copy.path), copy.original);

    auto updated = u.run(copy, {"self-update"});
    EXPECT_EQ(updated.code, 0) << updated.out;
    EXPECT_TRUE(has(updated.out, "Updated from version 4.6.0 to 4.7.0.")) << updated.out;
    // Runs the replaced file itself, so the new version comes from the installed bytes and not
    // from the updater's message.
    EXPECT_EQ(onPipe({copy.path, "--version"}).out, "Ravlin 4.7.0\n");
    EXPECT_TRUE(copy.clean());
    EXPECT_EQ(modeOf(copy.path), 0755u);
}

// Each case publishes a release that fails in one respect, so the expected message tells which
// check stopped it. Afterwards the program must be unchanged and neither folder may hold
// leftovers.
TEST(SelfUpdate, NothingUncheckedReplacesTheProgram) {
    struct Case {
        std::string name;
        // Fills the server of the Update it is given; every case gets a fresh one, with its own
        // key and files.
        std::function<void(Update&)> publish;
        std::string error;
    };
    const std::string version = "4.7.0";
    const Case cases[] = {
        {"digest", [&](Update& u) { u.server.publish(u.key, version, build(version), std::string(64, 'a')); },
         "the checksum of " + archiveName() + " does not match SHA256SUMS"},
        {"signature",
         [&](Update& u) {
             // Signs correctly but with a different key from the one the client was given.
             ReleaseKey other;
             u.server.publish(other, version, build(version));
         },
         "the signature of SHA256SUMS for version 4.7.0 is not valid"},
        {"no signature",
         [&](Update& u) {
             u.server.publish(u.key, version, build(version));
             u.server.remove(version + "/SHA256SUMS.sig");
         },
         "the download server answered 404 Not Found for " + u_placeholder() + "SHA256SUMS.sig"},
        {"wrong version", [&](Update& u) { u.server.publish(u.key, version, build("4.6.9")); },
         "the downloaded client reports \"Ravlin 4.6.9\" instead of version 4.7.0"},
        {"no executable",
         [&](Update& u) {
             u.server.publish(u.key, version, build(version, "mv ravlin other && tar czf out.tar.gz other"));
         },
         archiveName() + " has no ravlin"},
        {"dot dot",
         [&](Update& u) {
             // The -P option keeps tar from stripping the leading "../" that the transform puts on
             // the member's name. Digest and signature are right here, so only the check of the
             // path can refuse it.
             u.server.publish(u.key, version,
                              build(version, "tar czf out.tar.gz -P --transform='s,^ravlin$,../ravlin,' ravlin"));
         },
         archiveName() + " holds the unsafe path \"../ravlin\""},
        {"no build",
         [&](Update& u) {
             u.server.publish(u.key, version, build(version));
             std::string sums = "0000 ravlin_linux_other.tar.gz\n";
             u.server.set(version + "/SHA256SUMS", sums);
             // The shortened list is signed anew. With the old signature the run would end at the
             // signature check and never reach the missing build.
             u.server.set(version + "/SHA256SUMS.sig", u.key.sign(sums));
         },
         "version 4.7.0 has no build for linux/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Update u;
        c.publish(u);
        Installed copy(RAVLIN);
        auto outcome = u.run(copy, {"self-update"});
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        std::string expected = c.error;
        // The server's address is known only at run time, so the mark in the expected text is
        // replaced by the address of the version's folder.
        if (auto at = expected.find(u_placeholder()); at != std::string::npos)
            expected.replace(at, u_placeholder().size(), u.server.url() + "/" + version + "/");
        EXPECT_TRUE(has(outcome.out, expected)) << outcome.out;
        EXPECT_EQ(readFile(copy.path), copy.original);
        EXPECT_TRUE(copy.clean());
    }
}

// A release folder as the download server lays it out, its digest list signed by scripts/sign-release with a key
// of the test's own, served as it lies: the signed build is installed; the same folder signed by another key is
// refused, and the program stays.
TEST(SelfUpdate, AReleaseSignedBySignReleaseIsInstalled) {
    const std::string keys = makeTempDir("keys");
    // PLIX_SOURCE_DIR must be set when the tests run, because a std::string cannot be built from a
    // null pointer.
    const std::string sign = std::string(std::getenv("PLIX_SOURCE_DIR")) + "/scripts/sign-release";
    for (const char* name : {"release", "other"})
        ASSERT_EQ(
            onPipe({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", keys + "/" + name + ".pem"}).code,
            0);
    // Returns the first line the signing script prints, which the test then gives to the client as
    // the public key.
    auto publish = [&](Update& u, const char* key) {
        const std::string folder = makeTempDir("release") + "/4.7.0";
        std::filesystem::create_directories(folder);
        writeFile(folder + "/" + archiveName(), build("4.7.0"));
        EXPECT_EQ(std::system(("cd '" + folder + "' && sha256sum " + archiveName() + " > SHA256SUMS").c_str()), 0);
        auto signed_ = onPipe({sign, folder, keys + "/" + key + ".pem"});
        EXPECT_EQ(signed_.code, 0) << signed_.out;
        // The file must hold the raw signature, as a text form of it would be longer than 64
        // bytes.
        EXPECT_EQ(std::filesystem::file_size(folder + "/SHA256SUMS.sig"), 64u);
        u.server.set("latest.json", R"({"version":"4.7.0"})");
        for (const std::string& file : {std::string("SHA256SUMS"), std::string("SHA256SUMS.sig"), archiveName()})
            u.server.set("4.7.0/" + file, readFile(folder + "/" + file));
        return signed_.out.substr(0, signed_.out.find('\n'));
    };
    Update u;
    const std::string trusted = publish(u, "release");
    // Replaces the environment set by Update, whose own key plays no part in this test.
    u.user.env = {"RAVLIN_UPDATE_URL=" + u.server.url() + "/", "RAVLIN_UPDATE_PUBLIC_KEY=" + trusted};
    Installed copy(RAVLIN);
    auto updated = u.run(copy, {"self-update"});
    EXPECT_EQ(updated.code, 0) << updated.out;
    EXPECT_EQ(onPipe({copy.path, "--version"}).out, "Ravlin 4.7.0\n");
    EXPECT_TRUE(copy.clean());

    // Overwrites the same paths on the same server while the client still expects the first key.
    publish(u, "other");
    // A new copy is needed because the first one has been replaced by the script that only prints
    // its version.
    Installed again(RAVLIN);
    auto refused = u.run(again, {"self-update"});
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_TRUE(has(refused.out, "the signature of SHA256SUMS for version 4.7.0 is not valid")) << refused.out;
    EXPECT_EQ(readFile(again.path), again.original);
    EXPECT_TRUE(again.clean());
}

// The automatic update of one share installs for the next run, which shows what happened.
TEST(AutoUpdate, TheNextRunShowsTheUpdateTheLastOneInstalled) {
    // Uses the command driver instead of the client itself, and that copy is what gets replaced.
    Update u;
    u.server.publish(u.key, "4.7.0", build("4.7.0"));
    Installed copy(COMMAND_DRIVER);
    std::string notice = u.user.home + "/.ravlin/update.json";

    auto first = u.run(copy, {"autoupdate", "--wait"});
    EXPECT_EQ(first.code, 0) << first.out;
    // The notice keeps both versions, because the run that shows it names the old one as well as
    // the new one.
    EXPECT_EQ(readFile(notice), R"({"updated":"4.7.0","from":"4.6.0"})");
    EXPECT_EQ(modeOf(notice), 0644u);
    EXPECT_EQ(onPipe({copy.path, "--version"}).out, "Ravlin 4.7.0\n");
    EXPECT_TRUE(copy.clean());

    // The next run is the new version: the notice shows once and goes.
    auto next = onPipe(u.user.command({"autoupdate", "--as=4.7.0"}, COMMAND_DRIVER));
    // That run used the built driver with --as=4.7.0, because the updated copy is now a script
    // that only prints its version.
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(has(next.out, "Ravlin updated itself from 4.6.0 to 4.7.0.")) << next.out;
    EXPECT_FALSE(std::filesystem::exists(notice));
}

TEST(AutoUpdate, AnAvailableVersionStaysAnnouncedAndTheSwitchTurnsEverythingOff) {
    // Receives the port of a listener closed again at once, so the update address should lead
    // nowhere and the announcement must come from the notice file.
    int port = 0;
    ::close(ravlin::commands::testing::loopbackListener(port));
    User user("http://127.0.0.1:9");
    user.env = {"RAVLIN_UPDATE_URL=http://127.0.0.1:" + std::to_string(port)};
    std::string notice = user.home + "/.ravlin/update.json";
    writeFile(notice, R"({"available":"4.8.0"})");
    // Two runs show that announcing an available version does not use the notice up, unlike the
    // notice of a finished update, which goes after it is shown.
    for (int run = 0; run < 2; ++run) {
        auto outcome = onPipe(user.command({"autoupdate"}, COMMAND_DRIVER));
        EXPECT_TRUE(has(outcome.out,
                        "Ravlin 4.8.0 is available, but Ravlin can't update itself here. Run sudo ravlin "
                        "self-update to install it."))
            << outcome.out;
    }
    EXPECT_TRUE(std::filesystem::exists(notice));

    // Any value switches it off, 0 too: no notice is shown and none is touched.
    writeFile(notice, R"({"updated":"4.6.0","from":"4.5.2"})");
    user.env.push_back("RAVLIN_DISABLE_AUTOUPDATE=0");
    auto disabled = onPipe(user.command({"autoupdate"}, COMMAND_DRIVER));
    EXPECT_EQ(disabled.code, 0);
    EXPECT_FALSE(has(disabled.out, "updated itself")) << disabled.out;
    // The same bytes as written above: switched off, the command neither shows the notice nor
    // removes it.
    EXPECT_EQ(readFile(notice), R"({"updated":"4.6.0","from":"4.5.2"})");
}

}  // namespace
