/*
 * Runs real commands through runRootShellCommand and executeAllowedCommand and compares the
 * status, the trimmed output and the log lines they leave. The fixture installs a log sink before
 * its tests run; the sink appends to a list that the tests read through log(), so they can check
 * what was logged as well as what was returned. readPipeText is tested by itself, without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <mutex>

#include "helper/HelperLog.h"
#include "helper/RootCommandRunner.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;

namespace {

class RootCommandRunner : public ::testing::Test {
protected:
    void SetUp() override {
        setHelperLogSink([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.append(line);
        });
    }
    // The sink captures this fixture, so an empty one takes its place before the mutex and the
    // list are destroyed.
    void TearDown() override { setHelperLogSink({}); }

    // Returns a copy made under the lock, so a test can walk through the lines without holding it.
    QStringList log() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    QStringList lines;
};

// The test process acts as its own requester, with its real process, user and group numbers.
platform::xpc::PeerCredentials self() { return {getpid(), getuid(), getgid()}; }

}  // namespace

TEST_F(RootCommandRunner, CollectsStatusOutputAndErrorAndLogsThem) {
    // The shell's printf gets \n as two characters and expands it, so it writes two spaces, "out"
    // and two newlines; the result keeps "out" only.
    auto result = runRootShellCommand("printf '  out\\n\\n'; printf 'err  ' >&2; exit 3", std::nullopt, std::nullopt);
    EXPECT_EQ(result.terminationStatus, 3);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
    // The command is logged with its backslashes unexpanded, the output already trimmed. The whole
    // list is compared, so an extra line or another order fails too.
    EXPECT_EQ(log(), (QStringList{"Running command: /bin/bash --noprofile --norc --login -c printf '  out\\n\\n'; "
                                  "printf 'err  ' >&2; exit 3",
                                  "Command output: out", "Command error: err"}));
}

TEST_F(RootCommandRunner, BlankOutputIsNoOutput) {
    auto result = runRootShellCommand("printf '  \\n\\t\\n'", std::nullopt, std::nullopt);
    EXPECT_EQ(result.terminationStatus, 0);
    // Nothing but whitespace gives an empty optional rather than an empty string, and the log then
    // says so in words.
    EXPECT_FALSE(result.standardOutput);
    EXPECT_TRUE(log().contains("Command output: No output"));
    EXPECT_TRUE(log().contains("Command error: No error"));
}

TEST_F(RootCommandRunner, LargeOutputOnOneStreamDoesNotBlock) {
    // 1 MiB on standard output, then a line on standard error: both pipes are drained together.
    auto result =
        runRootShellCommand("head -c 1048576 /dev/zero | tr '\\0' a; echo done >&2", std::nullopt, std::nullopt);
    EXPECT_EQ(result.terminationStatus, 0);
    ASSERT_TRUE(result.standardOutput);
    // Far more than a Linux pipe holds by default (64 KiB), so a reader that first waited for the
    // exit would leave the writer stuck. The zero bytes become letters, which trimming leaves
    // alone, so the size is exact.
    EXPECT_EQ(result.standardOutput->size(), 1048576);
    EXPECT_EQ(result.standardError, "done");
}

TEST_F(RootCommandRunner, GivenEnvironmentReplacesTheHelpersWithoutUnsafeVariables) {
    // Set in the test process, which the command inherits from unless it is given an environment.
    setenv("PLIX_INHERITED", "yes", 1);
    Environment env{{"FOO", "bar"},
                    {"LD_PRELOAD", "/tmp/evil.so"},
                    {"BASH_ENV", "/tmp/evil.sh"},
                    {"BASH_FUNC_ls%%", "() { id; }"},
                    {"PATH", "/home/user/bin"}};
    auto result = runRootShellCommand("echo \"$FOO|$LD_PRELOAD|$BASH_ENV|$PLIX_INHERITED|$PATH\"", env, std::nullopt);
    // Between "bar" and the path lie three empty fields: the two loader and shell variables were
    // given but dropped, and PLIX_INHERITED was not carried over. PATH is a list of system folders
    // instead of the given one.
    EXPECT_EQ(result.standardOutput, "bar||||/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    auto inherited = runRootShellCommand("echo \"$PLIX_INHERITED\"", std::nullopt, std::nullopt);
    EXPECT_EQ(inherited.standardOutput, "yes");
}

TEST_F(RootCommandRunner, WorkingFolderIsUsedAndAMissingOneFailsWithoutHarm) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("cwd"));
    EXPECT_EQ(runRootShellCommand("pwd", std::nullopt, folder).standardOutput, folder);
    auto missing = runRootShellCommand("pwd", std::nullopt, folder + "/absent");
    // A finished command's exit status is 0 to 255, so -1 tells a failed launch from a command
    // that failed.
    EXPECT_EQ(missing.terminationStatus, -1);
    EXPECT_TRUE(missing.standardError);
    EXPECT_TRUE(log().last().startsWith("Command could not be started: "));
}

TEST(ReadPipeText, TrimsAndRejectsNonUtf8) {
    EXPECT_EQ(readPipeText(" \n héllo \r\n"), "héllo");
    EXPECT_FALSE(readPipeText(" \n\t"));
    // The bytes ff and fe occur nowhere in UTF-8. The whole text is rejected, the valid "ab" with
    // it, instead of being patched with replacement characters.
    EXPECT_FALSE(readPipeText(QByteArray("ab\xff\xfe", 4)));
}

TEST_F(RootCommandRunner, OnlyAllowedFormsRunAndRealResultsComeBack) {
    // A process number above the kernel's limit exists nowhere: kill fails and says so.
    auto reply =
        executeAllowedCommand(AllowedCommandMessage::standard({"exec /bin/kill -HUP 4194304", {}, {}}), self());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->terminationStatus, 1);
    EXPECT_FALSE(reply->standardOutput);
    ASSERT_TRUE(reply->standardError);
    EXPECT_TRUE(reply->standardError->contains("No such process"));

    auto refused = executeAllowedCommand(AllowedCommandMessage::standard({"id", {}, {}}), self());
    ASSERT_FALSE(refused);
    // A refusal comes back as a typed error whose value has to be decoded to learn its kind, not
    // as a reply with a status.
    EXPECT_EQ(refused.error().type, "AllowedCommandError");
    EXPECT_EQ(AllowedCommandError::decode(refused.error().value)->kind, AllowedCommandError::Kind::authorizationFailed);
    for (const QString& line : log()) EXPECT_FALSE(line.startsWith("Running command: id")) << line.toStdString();

    auto empty = executeAllowedCommand(AllowedCommandMessage::standard({}), self());
    ASSERT_TRUE(empty);
    // An empty command is answered with a failing status, unlike the refused one above, which gets
    // an error.
    EXPECT_EQ(empty->terminationStatus, 1);
}

TEST_F(RootCommandRunner, AuthorizedCommandWithoutTheRightRunsNothing) {
    // No polkit policy grants this right here, so the request is refused or fails; either way nothing runs.
    auto reply = executeAllowedCommand(
        AllowedCommandMessage::authorized({"exec /bin/kill -HUP 4194304", {}, {}}, QByteArray(32, '\0')), self());
    ASSERT_FALSE(reply);
    for (const QString& line : log()) EXPECT_FALSE(line.startsWith("Running command: ")) << line.toStdString();
}
