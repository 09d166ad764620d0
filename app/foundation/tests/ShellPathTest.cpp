// Tools into the bin folder and the start-up file lines, in the test's private home and base folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/process/ShellStartup.h"
#include "app/foundation/ToolCopier.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"

using namespace plix;

namespace {

std::string home() { return QDir::homePath().toStdString(); }
QString bin() { return Paths::shared().baseDir + "/bin"; }
// No tool updater here: no sidecar tools to seed.
const auto noSidecarTools = [] {};

// A login shell and the start-up file it is expected to get its lines in, relative to the home
// folder.
struct ShellCase {
    const char* shell;
    const char* file;
};

// Runs its tests once for each shell, with the lookup of the user's shell replaced by the
// parameter.
class StartupLines : public ::testing::TestWithParam<ShellCase> {
protected:
    void SetUp() override {
        // The lambda owns a copy of the path. The hook is shared by the whole process, so TearDown
        // has to put the real lookup back for the tests that follow.
        ShellStartup::userShellPath = [shell = QString(GetParam().shell)] { return shell; };
        path = home() + "/" + GetParam().file;
    }
    void TearDown() override {
        ShellStartup::userShellPath = [] { return userLoginShellPath(); };
    }
    std::string contents() { return plix::testing::readFile(path); }
    std::string path;
};

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_P(StartupLines, AMissingFileGetsThePathLineAndASecondRunAddsNothing) {
    ::testing::internal::CaptureStdout();
    ToolCopier::linkBundledBinaries(noSidecarTools);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The missing file is reported, but that does not stop the run: the file is created all the
    // same.
    EXPECT_NE(out.find("Error checking file attributes: "), std::string::npos) << out;
    const std::string first = contents();
    // Fish has its own syntax, where PATH is a list separated by spaces, so the expected line
    // differs from the export line of bash and zsh.
    const bool fish = std::string(GetParam().shell).find("fish") != std::string::npos;
    const std::string pathLine = fish ? "set -gx PATH \"" + bin().toStdString() + "\" $PATH\n"
                                      : "export PATH=\"" + bin().toStdString() + ":$PATH\"\n";
    // A reverse search from position 0 can match only at the very start, which makes this a
    // starts-with test. The same form is used further down.
    EXPECT_EQ(first.rfind(pathLine, 0), 0u) << "created with the PATH line first, without a marker: " << first;
    // PHP's ini folder is not the start-up file's business: the bin folder's wrappers name it.
    EXPECT_EQ(first.find("INI_SCAN_DIR"), std::string::npos) << first;
    EXPECT_EQ(first.find("# Plix injected PHP 8"), std::string::npos) << first;

    // Comparing the whole file catches any addition by the second run, even a blank line.
    ToolCopier::linkBundledBinaries(noSidecarTools);
    EXPECT_EQ(contents(), first);
}

TEST_P(StartupLines, UserLinesStayAndTheMarkerIsEnoughToAddNoPathLine) {
    // The text has the marker but no PATH line after it, so only the marker can be what keeps the
    // line out.
    const std::string own = "# my own settings\nalias ll='ls -l'\n# Plix injected PHP binary.\n";
    plix::testing::writeFile(path, own);
    ToolCopier::linkBundledBinaries(noSidecarTools);
    const std::string after = contents();
    // Only the beginning is compared: the user's lines must come first and unchanged, while text
    // after them is allowed.
    EXPECT_EQ(after.rfind(own, 0), 0u) << after;
    EXPECT_EQ(after.find(bin().toStdString() + ":$PATH"), std::string::npos);
    EXPECT_EQ(after.find("set -gx PATH"), std::string::npos);
}

// The suffix is the bare program name, such as bash, because GoogleTest accepts only letters,
// digits and underscores in a test name and a path has slashes.
INSTANTIATE_TEST_SUITE_P(Shells, StartupLines,
                         ::testing::Values(ShellCase{"/bin/bash", ".bashrc"}, ShellCase{"/usr/bin/zsh", ".zshrc"},
                                           ShellCase{"/usr/bin/fish", ".config/fish/config.fish"}),
                         [](const auto& info) {
                             return std::string(QFileInfo(info.param.shell).fileName().toStdString());
                         });

class BashStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
    }
    void TearDown() override {
        ShellStartup::userShellPath = [] { return userLoginShellPath(); };
    }
    std::string rc() { return home() + "/.bashrc"; }
};

TEST_F(BashStartup, LinesGoBeforeDebiansInteractiveGuardSoLoginShellsOfScriptsSeeThem) {
    // The guard returns from the file when the shell is not interactive, so a PATH line placed
    // after it would never be reached by such a shell.
    const std::string guard =
        "# If not running interactively, don't do anything\ncase $- in\n    *i*) ;;\n      *) return;;\nesac\n";
    plix::testing::writeFile(rc(), "export EDITOR=vim\n" + guard + "alias ll='ls -l'\n");
    ::chmod(rc().c_str(), 0600);
    ToolCopier::linkBundledBinaries(noSidecarTools);
    struct stat attributes {};
    ASSERT_EQ(::stat(rc().c_str(), &attributes), 0);
    // The mask drops the file type bits that stat reports in the same field. Rewriting the file
    // must not widen its mode from 0600 to a default one.
    EXPECT_EQ(attributes.st_mode & 0777, 0600u) << "a private start-up file stays private";
    const std::string after = plix::testing::readFile(rc());
    const size_t block = after.find("# Plix injected PHP binary.");
    ASSERT_NE(block, std::string::npos) << after;
    EXPECT_LT(block, after.find("case $- in"));
    EXPECT_NE(after.find("alias ll='ls -l'\n"), std::string::npos);
    // A bash login shell reads only the first it finds of .bash_profile, .bash_login and .profile,
    // so creating the first would cut off a .profile the user already has.
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + "/.bash_profile"));
    // A non-interactive login shell gets the value.
    QProcess shell;
    shell.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // A shell started with -c is not interactive, so the guard ends the sourced file early and
    // PATH is right only if its line ran before that. The tilde is expanded from HOME, which comes
    // from the environment passed above.
    shell.start("/bin/bash", {"-c", "source ~/.bashrc; printf %s \"$PATH\""});
    ASSERT_TRUE(shell.waitForFinished());
    EXPECT_EQ(shell.readAllStandardOutput().toStdString().rfind(bin().toStdString() + ":", 0), 0u);
}

TEST_F(BashStartup, ARelativeLinkIsFollowedBelowTheHomeFolderAndStaysALink) {
    QDir().mkpath(QDir::homePath() + "/dotfiles");
    plix::testing::writeFile(home() + "/dotfiles/bashrc", "# mine\n");
    ASSERT_EQ(::symlink("dotfiles/bashrc", rc().c_str()), 0);
    ToolCopier::linkBundledBinaries(noSidecarTools);
    // Replacing the link with a regular file would also give a working PATH, but would detach the
    // user's dotfiles. The link must stay and its target must change.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(rc())).isSymLink());
    EXPECT_NE(plix::testing::readFile(home() + "/dotfiles/bashrc").find(bin().toStdString() + ":$PATH"),
              std::string::npos);
}

// A dotfiles manager links ~/.config/fish/config.fish to ../../dotfiles/config.fish: relative to the link's own
// folder, which is not the home folder.
TEST(ShellPath, ARelativeFishConfigLinkIsFollowedFromItsOwnFolder) {
    ShellStartup::userShellPath = [] { return QStringLiteral("/usr/bin/fish"); };
    // The guard restores the hook on every way out, including the early return of a failed ASSERT.
    // This test has no fixture whose TearDown could do it.
    const auto restore = qScopeGuard([] { ShellStartup::userShellPath = [] { return userLoginShellPath(); }; });
    const std::string link = home() + "/.config/fish/config.fish";
    QDir().mkpath(QDir::homePath() + "/.config/fish");
    QDir().mkpath(QDir::homePath() + "/dotfiles");
    // Takes away the link and its target so that later tests in the same process do not find a
    // fish configuration.
    const auto cleanup = qScopeGuard([link] {
        ::unlink(link.c_str());
        QDir(QDir::homePath() + "/dotfiles").removeRecursively();
    });
    plix::testing::writeFile(home() + "/dotfiles/config.fish", "# mine\n");
    // From .config/fish, two steps up lead to the home folder. Resolved from the home folder
    // itself, the same text would point outside it and the file would be missed.
    ASSERT_EQ(::symlink("../../dotfiles/config.fish", link.c_str()), 0);
    EXPECT_EQ(resolveStartupFile(".config/fish/config.fish"), QDir::homePath() + "/dotfiles/config.fish");
    ToolCopier::linkBundledBinaries(noSidecarTools);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    const std::string target = plix::testing::readFile(home() + "/dotfiles/config.fish");
    EXPECT_EQ(target.rfind("# mine\n", 0), 0u) << target;
    EXPECT_NE(target.find("set -gx PATH \"" + bin().toStdString() + "\" $PATH"), std::string::npos) << target;
}

TEST_F(BashStartup, AReadOnlyFileIsReportedAndKeptAsItWas) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;  // root writes and reads files whatever their mode
    plix::testing::writeFile(rc(), "# mine\n");
    ::chmod(rc().c_str(), 0444);
    ::testing::internal::CaptureStdout();
    ToolCopier::linkBundledBinaries(noSidecarTools);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to update the PATH variable in the shell configuration file: "), std::string::npos)
        << out;
    // Mode 0444 still allows reading, so only the write fails, and it must leave neither an
    // emptied nor a half-written file.
    EXPECT_EQ(plix::testing::readFile(rc()), "# mine\n");
}

TEST_F(BashStartup, AFolderAlreadyOnTheLoginShellsPathAddsNoPathBlock) {
    // There is no marker here, so it is the folder on the PATH that keeps the block out. The
    // quotes and the trailing slash must not hide that it is the same folder.
    plix::testing::writeFile(rc(), "export PATH='" + bin().toStdString() + "/':$PATH\n");
    ToolCopier::linkBundledBinaries(noSidecarTools);
    EXPECT_EQ(plix::testing::readFile(rc()).find("# Plix injected PHP binary."), std::string::npos);
}

TEST(ShellPath, AnUnsupportedShellTouchesNoStartupFileButInstallsTheTools) {
    ShellStartup::userShellPath = [] { return QStringLiteral("/bin/dash"); };
    ::testing::internal::CaptureStdout();
    ToolCopier::linkBundledBinaries(noSidecarTools);
    ShellStartup::userShellPath = [] { return userLoginShellPath(); };
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The unsupported shell is named once for the whole run, not once for each line that would
    // have been added.
    EXPECT_EQ(count(out, "Unsupported shell.\n"), 1u) << out;
    for (const char* file : {".bashrc", ".zshrc", ".config/fish/config.fish"}) {
        EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + "/" + file)) << file;
    }
    // Tools this build does not ship are passed over quietly (the plix.phar row would name 'plix' a second time).
    for (const char* line : {"'find-usable-php' file", "'ostrel' file", "'quillbraxen' file", "Missing resource vexdo",
                             "Missing resource plix-mcp"})
        EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
    // Whether the message appears depends on what the resources folder holds, so zero and one are
    // both accepted.
    EXPECT_LE(count(out, "Failed to find the 'plix' file in the bundle."), 1u) << out;
}

// A shipped tool that is missing is reported, and a tool not shipped yet is copied once it is there.
TEST(ShellPath, AMissingShippedToolIsNamedAndALaterToolIsInstalledOnceItIsThere) {
    // A resources folder holding nothing but ostrel, so every other tool is missing: plix and
    // quandor must be named, while quillbraxen is passed over quietly.
    const QString resources = QString::fromStdString(plix::testing::makeTempDir("resources"));
    plix::testing::writeFile((resources + "/ostrel").toStdString(), "#!/bin/sh\n");
    qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
    ShellStartup::userShellPath = [] { return QStringLiteral("/bin/dash"); };
    ::testing::internal::CaptureStdout();
    ToolCopier::linkBundledBinaries(noSidecarTools);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ShellStartup::userShellPath = [] { return userLoginShellPath(); };
    qunsetenv("PLIX_RESOURCES_DIR");
    EXPECT_NE(out.find("Failed to find the 'plix' file in the bundle."), std::string::npos) << out;
    EXPECT_NE(out.find("Missing resource quandor in app, abort copy process"), std::string::npos) << out;
    EXPECT_EQ(out.find("'ostrel'"), std::string::npos) << out;
    // Being present is not enough: the installed copy must have its execute permission as well.
    EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/bin/ostrel").isExecutable());
    EXPECT_EQ(out.find("quillbraxen"), std::string::npos) << out;
}

// A tool started while the tools are still being copied waits for the copy; with no copy under way it does not wait.
TEST(ShellPath, AToolStartedDuringTheCopyWaitsForIt) {
    // No copy is under way yet, so this must return at once. If it waited, the test would hang
    // here.
    ToolCopier::awaitBundledBinaries();
    // The first promise tells the test that the copy has reached the seeding step, the second lets
    // that step finish. The shared future can be copied into both nested lambdas, which a plain
    // future cannot.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    ShellStartup::userShellPath = [] { return QStringLiteral("/bin/dash"); };
    ::testing::internal::CaptureStdout();
    // The sidecar tools' seeding holds the copy until the test lets it go on.
    std::thread copying([&entered, released] {
        ToolCopier::linkBundledBinaries([&entered, released] {
            entered.set_value();
            released.wait();
        });
    });
    // The waiting thread may start only after this point. Before it, the copy might not have begun
    // and awaitBundledBinaries could rightly return at once.
    entered.get_future().wait();
    std::atomic<bool> returned{false};
    std::thread waiting([&returned] {
        ToolCopier::awaitBundledBinaries();
        returned = true;
    });
    // Gives the waiting thread time to return too early. On a slow machine the thread may not have
    // started yet, which can hide an early return but cannot fail a correct run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "returned while the copy was under way";
    // The release has to come before the joins, since the copying thread is blocked on it and
    // would never end.
    release.set_value();
    copying.join();
    waiting.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned.load());
    // Restored only after both threads have ended, because the copying thread may read the hook
    // while it runs.
    ShellStartup::userShellPath = [] { return userLoginShellPath(); };
}

TEST(ShellPath, TextHelpers) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Surrounding whitespace, nested quotes of both kinds and trailing slashes are stripped, so
    // "'/x'" in double quotes becomes /x. A lone slash stays, as removing it would turn the root
    // folder into an empty path.
    for (auto [in, out] :
         {Case{"  \"/a/b/\"\n", "/a/b"}, Case{"'/a//'", "/a"}, Case{"/", "/"}, Case{"\"'/x'\"", "/x"}, Case{"", ""}}) {
        EXPECT_EQ(normalizeShellPath(in), out) << in;
    }
    // Entries are compared whole, with a trailing slash ignored. The empty entry between the two
    // colons does no harm, and bin2 does not count as bin although it begins with it.
    EXPECT_TRUE(pathListContains("/usr/bin::/home/u/Plix/bin/", "/home/u/Plix/bin"));
    EXPECT_FALSE(pathListContains("/usr/bin:/home/u/Plix/bin2", "/home/u/Plix/bin"));
}

TEST(ShellPath, SudoersEntryNeedsBothTheResourcesFolderAndKill) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
    ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
    QDir().mkpath(root + "/etc/sudoers.d");
    const std::string file = (root + "/etc/sudoers.d/plix").toStdString();
    // The folder exists but the file does not, and a missing file means no entry.
    EXPECT_FALSE(ShellStartup::hasSudoersEntry());
    const std::string resources = Paths::resourcesDir().toStdString() + "/";
    plix::testing::writeFile(file, "u ALL=(root) NOPASSWD: " + resources + "nginx, /bin/kill\n");
    EXPECT_TRUE(ShellStartup::hasSudoersEntry());
    // From here on one of the two parts is left out at a time, which shows that neither the tools'
    // folder nor /bin/kill is enough alone.
    plix::testing::writeFile(file, "u ALL=(root) NOPASSWD: " + resources + "nginx\n");
    EXPECT_FALSE(ShellStartup::hasSudoersEntry());
    plix::testing::writeFile(file, "u ALL=(root) NOPASSWD: /bin/kill\n");
    EXPECT_FALSE(ShellStartup::hasSudoersEntry());
}
