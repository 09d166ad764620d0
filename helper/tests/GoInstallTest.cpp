// Installing Go as root: the text the application sends and the helper's reading of it, the root script with a
// temporary prefix and real archives built here, and the helper's checks of the folder it reads and writes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/GoInstall.h"
#include "helper/RootCommands.h"
#include "tests/support/TempHome.h"

namespace plix::helper {
namespace {

// Builds small Go-like archives, installs them below temporary folders and compares what lands on
// disk, the exit status and the printed text. One group of tests checks that the command text
// survives a round trip and that altered texts are refused. A second feeds archives to the root
// script through bash, with the checksum and prefix as arguments. The third calls installGo() in
// this process, with PLIX_SYSTEM_ROOT pointing to a temporary folder, so that its checks of the
// download folder come into play as well. Files, checksums and script runs go through the same few
// helpers in all of them.
QString tempDir(const char* prefix) { return QString::fromStdString(plix::testing::makeTempDir(prefix)); }

// Creates missing parent folders first, so callers can name deep paths at once. Empty permissions
// leave the mode the system gives a new file. A failed open ends only this function: the calling
// test records the failure and goes on.
void write(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

// A file that cannot be opened reads as empty, so a missing VERSION shows up as a failed
// comparison with the expected text.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This is mode 0705: the group gets nothing. A test that needs 0755 has to set it itself.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;

// A Go-like archive: the given top-level entries of a folder tree, packed with tar and gzip.
QByteArray archive(const QString& version, const QStringList& topLevel = {"go"}, bool withGo = true) {
    // Each call packs a fresh tree, so nothing from an earlier archive can slip into a later one.
    // Without withGo the go folder still holds VERSION but lacks bin/go, which makes it a
    // well-formed archive with no toolchain in it.
    const QString tree = tempDir("tree");
    if (withGo) write(tree + "/go/bin/go", "#!/bin/sh\necho go version go" + version.toUtf8() + " linux/amd64\n", kExecutable);
    write(tree + "/go/VERSION", "go" + version.toUtf8() + "\n");
    // The go folder is already filled above. Another name becomes a plain file beside it, and
    // thereby a second top-level entry.
    for (const QString& extra : topLevel)
        if (extra != "go") write(tree + "/" + extra, "extra\n");
    const QString file = tempDir("archive") + "/go.tar.gz";
    QProcess tar;
    // With -C the entries are named relative to the tree, such as go/bin/go, instead of carrying
    // the temporary path.
    tar.start("tar", QStringList{"-czf", file, "-C", tree} + topLevel);
    tar.waitForFinished();
    // An ASSERT returns without a value and so cannot stand in a function that returns bytes.
    // After a failed tar the test continues with whatever was written.
    EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    return read(file);
}

// The digits come out in lower case, 64 of them. The script and the command parser are both tested
// to refuse the upper-case form.
QString sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// A status of -1 means that bash was ended by a signal. No exit code can equal it, so it fails a
// comparison with 0.
struct ScriptRun {
    int status = -1;
    QString output;
};

// Gives the archive to the script on standard input, and the checksum and prefix as its arguments,
// in this order.
ScriptRun runScript(const QByteArray& input, const QStringList& arguments) {
    QProcess bash;
    bash.setProcessChannelMode(QProcess::MergedChannels);
    // After -c and the script, bash takes the next word as $0. That is why a name comes first:
    // without it the checksum would become $0 and the prefix $1.
    bash.start("/bin/bash", QStringList{"-c", QString::fromUtf8(goInstallScript()), "install-go"} + arguments);
    bash.write(input);
    // Marks the end of the archive. Otherwise a reader in the script would wait for more input
    // until the time limit.
    bash.closeWriteChannel();
    bash.waitForFinished(60000);
    return {bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1, QString::fromUtf8(bash.readAll())};
}

// The names begin with a dot, so they are listed only because of the Hidden flag. Without it this
// list would be empty whatever the script left behind.
QStringList leftovers(const QString& prefix) { return QDir(prefix).entryList({".plix-go-*"}, QDir::AllEntries | QDir::Hidden); }

TEST(GoInstallCommand, TextAndParseAgree) {
    // The quote and the space in the folder exercise the shell quoting. Within single quotes a
    // quote is written as '\'': close, escaped quote, open again, so a'b becomes a'\''b.
    const GoInstallCommand command{"/tmp/plix-go-a'b c", "go1.23.4.linux-amd64.tar.gz", QString(64, 'a')};
    ASSERT_TRUE(command.isValid());
    const QString text = command.text();
    // The log and the status have no fields of their own here: their paths follow from the folder,
    // with fixed file names.
    EXPECT_EQ(text, "install-go --archive='/tmp/plix-go-a'\\''b c/go1.23.4.linux-amd64.tar.gz' --sha256=" + QString(64, 'a') +
                        " --log='/tmp/plix-go-a'\\''b c/installer.log' --status='/tmp/plix-go-a'\\''b c/status'");
    const auto parsed = GoInstallCommand::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->folder, command.folder);
    EXPECT_EQ(parsed->archiveName, command.archiveName);
    EXPECT_TRUE(matchRootCommand(text));

    const QString sha(64, 'b');
    // Each text departs from an acceptable one in one respect: checksum in upper case, log in
    // another folder, log under another name, a path with "..", a relative path, another archive
    // type, a line break, a second command, an unbalanced quote.
    for (const QString& refused : {
             "install-go --archive='/tmp/d/go.tar.gz' --sha256=" + sha.toUpper() + " --log='/tmp/d/installer.log' --status='/tmp/d/status'",
             "install-go --archive='/tmp/d/go.tar.gz' --sha256=" + sha + " --log='/tmp/e/installer.log' --status='/tmp/d/status'",
             "install-go --archive='/tmp/d/go.tar.gz' --sha256=" + sha + " --log='/tmp/d/log' --status='/tmp/d/status'",
             "install-go --archive='/tmp/d/../go.tar.gz' --sha256=" + sha + " --log='/tmp/d/../installer.log' --status='/tmp/d/../status'",
             "install-go --archive='tmp/go.tar.gz' --sha256=" + sha + " --log='tmp/installer.log' --status='tmp/status'",
             "install-go --archive='/tmp/d/go.zip' --sha256=" + sha + " --log='/tmp/d/installer.log' --status='/tmp/d/status'",
             "install-go --archive='/tmp/d\n/go.tar.gz' --sha256=" + sha + " --log='/tmp/d\n/installer.log' --status='/tmp/d\n/status'",
             "install-go --archive='/tmp/d/go.tar.gz' --sha256=" + sha + " --log='/tmp/d/installer.log' --status='/tmp/d/status'; id",
             "install-go --archive='/tmp/d/go.tar.gz'' --sha256=" + sha + " --log='/tmp/d/installer.log' --status='/tmp/d/status'",
         }) {
        EXPECT_FALSE(GoInstallCommand::parse(refused)) << refused.toStdString();
        // The general matcher for root commands has to agree with the parser. If it were laxer, a
        // text the parser turns down would still count as an allowed command.
        EXPECT_FALSE(matchRootCommand(refused)) << refused.toStdString();
    }
}

TEST(GoInstallScript, InstallsAndReplacesAToolchain) {
    // Only the temporary folder exists so far. The first run therefore also shows that the script
    // creates a missing usr/local.
    const QString prefix = tempDir("prefix") + "/usr/local";
    const QByteArray first = archive("1.22.10");
    const ScriptRun installed = runScript(first, {sha256(first), prefix});
    ASSERT_EQ(installed.status, 0) << installed.output.toStdString();
    EXPECT_EQ(read(prefix + "/go/VERSION"), "go1.22.10\n");
    EXPECT_TRUE(QFileInfo(prefix + "/go/bin/go").isExecutable());
    EXPECT_NE(installed.output.indexOf("OK"), -1) << installed.output.toStdString();

    // A file that no archive contains. It would survive if the new release were unpacked over the
    // old one, so its absence later proves that the whole folder was replaced.
    write(prefix + "/go/stale-file", "from the old release\n");
    const QByteArray second = archive("1.23.4");
    const ScriptRun replaced = runScript(second, {sha256(second), prefix});
    ASSERT_EQ(replaced.status, 0) << replaced.output.toStdString();
    EXPECT_EQ(read(prefix + "/go/VERSION"), "go1.23.4\n");
    EXPECT_FALSE(QFile::exists(prefix + "/go/stale-file"));
    EXPECT_TRUE(leftovers(prefix).isEmpty()) << leftovers(prefix).join(' ').toStdString();
}

TEST(GoInstallScript, RefusesWhatIsNotTheCheckedToolchainAndKeepsTheOldOne) {
    const QString prefix = tempDir("prefix") + "/usr/local";
    const QByteArray good = archive("1.22.10");
    // Installs the toolchain that every refused run below must leave untouched.
    ASSERT_EQ(runScript(good, {sha256(good), prefix}).status, 0);
    struct Case {
        QByteArray input;
        QStringList arguments;
        const char* printed;
    };
    // This archive and the next are run with their own correct checksums, so they are refused for
    // their contents and not for a mismatch.
    const QByteArray twoFolders = archive("1.23.4", {"go", "evil"});
    const QByteArray noGo = archive("1.23.4", {"go"}, false);
    for (const Case& c : {
             // A well-formed 1.23.4 archive, run with the checksum of the 1.22.10 one.
             Case{archive("1.23.4"), {sha256(good), prefix}, "FAILED"},
             Case{twoFolders, {sha256(twoFolders), prefix}, "does not hold a Go toolchain"},
             Case{noGo, {sha256(noGo), prefix}, "does not hold a Go toolchain"},
             Case{QByteArray("not an archive"), {sha256("not an archive"), prefix}, ""},
             Case{good, {sha256(good).toUpper(), prefix}, "Not a SHA-256"},
             Case{good, {sha256(good), "relative/prefix"}, "Not an absolute folder"},
         }) {
        const ScriptRun run = runScript(c.input, c.arguments);
        EXPECT_NE(run.status, 0) << c.printed;
        EXPECT_NE(run.output.indexOf(c.printed), -1) << run.output.toStdString();
        // Checked after each case, since a refusal that came too late would already have removed
        // or replaced the old version.
        EXPECT_EQ(read(prefix + "/go/VERSION"), "go1.22.10\n") << c.printed;
        EXPECT_TRUE(leftovers(prefix).isEmpty());
    }
}

TEST(GoInstallScript, SpecialFilesAreRefusedAndSetIdBitsDropped) {
    const QString prefix = tempDir("prefix") + "/usr/local";
    const QString tree = tempDir("tree");
    write(tree + "/go/bin/go", "#!/bin/sh\n", kExecutable);
    write(tree + "/go/bin/tool", "#!/bin/sh\n", kExecutable);
    // 06755 is 0755 plus set-user-ID (04000) and set-group-ID (02000). It needs chmod, because
    // QFile permissions cannot express these two bits.
    ASSERT_EQ(::chmod(QFile::encodeName(tree + "/go/bin/tool").constData(), 06755), 0);
    // Packs the tree as it stands at the time of the call. It is used twice, before and after the
    // pipe is added, which archive() with its fresh trees could not do.
    auto pack = [&] {
        const QString file = tempDir("archive") + "/go.tar.gz";
        QProcess tar;
        tar.start("tar", {"-czf", file, "-C", tree, "go"});
        tar.waitForFinished();
        return read(file);
    };
    const QByteArray setId = pack();
    ASSERT_EQ(runScript(setId, {sha256(setId), prefix}).status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(prefix + "/go/bin/tool").constData(), &info), 0);
    // 06000 selects just the two set-ID bits. The next check makes sure that the ordinary bits
    // were kept: 06755 has to arrive as 0755.
    EXPECT_EQ(info.st_mode & 06000, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // Tar stores a named pipe as an entry of its own kind, without reading from it, so packing
    // does not block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/go/pipe").constData(), 0666), 0);
    const QByteArray withPipe = pack();
    const ScriptRun refused = runScript(withPipe, {sha256(withPipe), prefix});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.indexOf("not a regular file, folder or link: go/pipe"), -1) << refused.output.toStdString();
    EXPECT_FALSE(QFile::exists(prefix + "/go/pipe"));
}

// Redirects the system root for each test and provides a download folder in the state the helper
// accepts: owned by the current user and closed to others.
class GoInstallByHelper : public ::testing::Test {
protected:
    void SetUp() override {
        systemRoot = tempDir("sys");
        const char* previous = std::getenv("PLIX_SYSTEM_ROOT");
        // The value is copied before setenv runs, as the pointer from getenv may not outlive the
        // change. The optional keeps "was not set" apart from "was set to nothing", which TearDown
        // needs to restore either.
        if (previous) savedRoot = previous;
        ::setenv("PLIX_SYSTEM_ROOT", systemRoot.toLocal8Bit().constData(), 1);
        folder = tempDir("download");
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    void TearDown() override {
        if (savedRoot) ::setenv("PLIX_SYSTEM_ROOT", savedRoot->c_str(), 1);
        else ::unsetenv("PLIX_SYSTEM_ROOT");
    }
    // Puts the archive into the download folder and returns a command with its matching checksum.
    // The file name stays the same whatever version is packed, so a second call overwrites the
    // first archive.
    GoInstallCommand place(const QByteArray& bytes) {
        write(folder + "/go1.23.4.linux-amd64.tar.gz", bytes);
        return {folder, "go1.23.4.linux-amd64.tar.gz", sha256(bytes)};
    }
    QString systemRoot, folder;
    std::optional<std::string> savedRoot;
};

TEST_F(GoInstallByHelper, WritesTheLogAndThenTheStatusIntoTheRequestersFolder) {
    const GoInstallCommand command = place(archive("1.23.4"));
    // Left there before: the helper writes neither through them nor beside them.
    write(folder + "/status.tmp", "stale");
    // If the log were written through this link, the text would go to the link's target. The test
    // expects a regular file in its place afterwards.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(folder + "/installer.log").constData()), 0);
    const RootCommandResult result = installGo(command, ::getuid());
    EXPECT_EQ(result.terminationStatus, 0) << result.standardOutput.value_or("").toStdString();
    EXPECT_EQ(read(systemRoot + "/usr/local/go/VERSION"), "go1.23.4\n");
    EXPECT_EQ(read(folder + "/status"), "0\n");
    EXPECT_FALSE(QFileInfo(folder + "/installer.log").isSymLink());
    EXPECT_NE(read(folder + "/installer.log").indexOf("Installed Go at"), -1) << read(folder + "/installer.log").toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/status.tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/status").constData(), &info), 0);
    // The status file has to belong to the user who asked for the installation.
    EXPECT_EQ(info.st_uid, ::getuid());

    // A wrong checksum: the status is the script's failure, the log says why.
    GoInstallCommand wrong = place(archive("1.24.0"));
    // Only the checksum is changed, so the archive itself is still good and the failure can come
    // from nothing else.
    wrong.sha256 = QString(64, '0');
    EXPECT_NE(installGo(wrong, ::getuid()).terminationStatus, 0);
    EXPECT_NE(read(folder + "/status"), "0\n");
    EXPECT_NE(read(folder + "/installer.log").indexOf("FAILED"), -1);
    // The failed second run leaves the version from the first one installed.
    EXPECT_EQ(read(systemRoot + "/usr/local/go/VERSION"), "go1.23.4\n");
}

TEST_F(GoInstallByHelper, RefusesAFolderThatIsNotTheRequestersAlone) {
    const GoInstallCommand command = place(archive("1.23.4"));
    // Open to others.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    // Mode 0755 lets others read the folder, and that is enough for a refusal. The mode is then
    // set back to 0700, so that the next case fails for its own reason alone.
    EXPECT_EQ(installGo(command, ::getuid()).terminationStatus, 1);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // Another user's.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The folder is in order again but belongs to the user running the test, while the request is
    // made in the name of nobody.
    EXPECT_EQ(installGo(command, nobody->pw_uid).terminationStatus, 1);
    // Reached through a link.
    const QString link = tempDir("links") + "/download";
    ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(link).constData()), 0);
    // The link leads to the very folder that would be accepted under its real path, so it is the
    // link that gets refused.
    EXPECT_EQ(installGo({link, command.archiveName, command.sha256}, ::getuid()).terminationStatus, 1);
    // An archive that is a link.
    QFile::rename(command.archivePath(), folder + "/real.tar.gz");
    // The relative target resolves within the same folder, and the bytes still match the checksum.
    // Only the kind of file has changed.
    ASSERT_EQ(::symlink("real.tar.gz", QFile::encodeName(command.archivePath()).constData()), 0);
    EXPECT_EQ(installGo(command, ::getuid()).terminationStatus, 1);
    // None of the four refusals may have installed anything, nor have written a status into a
    // folder that failed the checks.
    EXPECT_FALSE(QFile::exists(systemRoot + "/usr/local/go"));
    EXPECT_FALSE(QFile::exists(folder + "/status"));
}

}  // namespace
}  // namespace plix::helper
