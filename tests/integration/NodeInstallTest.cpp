// The bundled Node version manager and the Node.js install against a loopback mirror serving real release archives
// made here, in the private HOME of the test process.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "app/base/Paths.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/onboarding/NodeDownloadManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "tests/integration/FakeNodeMirror.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::FakeNodeMirror;

namespace {

// Runs NodeInstallation and NodeDownloadManager for real (tar, bash, zsh, nvm and HTTP) and checks
// what ends up on disk, in the start-up files and on standard output. The free helpers build a
// release folder, with its archive and digest list, below the folder the mirror serves.
// NodeInstallTest starts that mirror, stores its address in the settings and writes an index, so a
// test has to publish a release before it downloads one. NodeDownloadManagerTest builds on the
// same set-up and drives the asynchronous installer through an event loop. HOME, the environment
// variables and the settings belong to the whole process, so tests that change them depend on the
// resets in the set-up and in the test bodies.
const QString lts = QStringLiteral("v22.11.0");
// The login shell of the user under test, whatever the account running the tests has.
const QString bash = QStringLiteral("/bin/bash");

QString platformName() { return "linux-" + QString::fromStdString(platform::host::nodeArchitecture()); }
// For v22.11.0 on an x64 machine this gives node-v22.11.0-linux-x64.tar.gz. The same name is used
// for the file on the mirror, its line in the digest list and the expected download address, so
// the three cannot drift apart.
QString archiveName(const QString& version) { return "node-" + version + "-" + platformName() + ".tar.gz"; }

// Creates missing parent folders and replaces earlier content. ASSERT_TRUE needs a function
// returning void, and a failure there ends this helper, while the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array, so tests check existence separately
// where the difference matters.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each kind is meant to fail at a different step of an install. Only badDigest lists a digest that
// does not belong to the served bytes; the other broken kinds pass the digest check and reach tar
// or the folder check.
enum class Release { good, badDigest, brokenArchive, wrongTopFolder, truncated };

// A release folder on the mirror: the archive (a node that prints its version) and SHASUMS256.txt.
void publish(const QString& mirror, const QString& version, Release kind = Release::good) {
    const QString folder = mirror + "/" + version;
    QDir().mkpath(folder);
    QByteArray archive;
    if (kind == Release::brokenArchive) {
        // The length is given because the bytes contain a NUL, where the constructor without a
        // length would stop. Four header bytes and 26 characters of text make 30.
        archive = QByteArray("\x1f\x8b\x08\x00 this is not a gzip stream", 30);
    } else {
        const QString staging = QString::fromStdString(plix::testing::makeTempDir("release"));
        const QString top =
            kind == Release::wrongTopFolder ? QStringLiteral("node") : "node-" + version + "-" + platformName();
        write(staging + "/" + top + "/bin/node", "#!/bin/sh\necho " + version.toUtf8() + "\n");
        QFile::setPermissions(staging + "/" + top + "/bin/node",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList members{top};
        if (kind == Release::truncated) {
            // The release folder comes out first; the archive ends in the middle of the file after it.
            QFile random("/dev/urandom");
            ASSERT_TRUE(random.open(QIODevice::ReadOnly));
            // Random bytes hardly compress, so the archive stays near 256 KiB. Half of it then
            // ends inside lib/big, long after the tiny bin/node script was stored.
            write(staging + "/" + top + "/lib/big", random.read(256 * 1024));
            // Naming the members fixes their order in the archive. With the top folder alone, tar
            // would follow the directory order, and the cut could come before bin/node.
            members = QStringList{top + "/bin/node", top + "/lib/big"};
        }
        // tar writes straight into the release folder, so the folder has to exist by now. The
        // bytes are read back afterwards because they may be cut and because the digest is taken
        // from them.
        ASSERT_EQ(
            QProcess::execute("tar", QStringList{"-czf", folder + "/" + archiveName(version), "-C", staging} + members),
            0);
        archive = read(folder + "/" + archiveName(version));
        if (kind == Release::truncated) archive.truncate(archive.size() / 2);
    }
    write(folder + "/" + archiveName(version), archive);
    // Taken after any truncation, so the list matches what the mirror really serves. A digest of
    // the uncut archive would turn the truncated case into a second badDigest.
    QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    // 64 characters is the length of a SHA-256 digest in hex, so the line keeps its form and only
    // the comparison fails.
    if (kind == Release::badDigest) digest = QByteArray(64, '0');
    // The first line is for another file of the same version, with a digest that does not fit. A
    // reader that takes the first line, or matches on the version alone, would refuse a good
    // archive.
    write(folder + "/SHASUMS256.txt",
          "0123  node-" + version.toUtf8() + ".tar.xz\n" + digest + "  " + archiveName(version).toUtf8() + "\n");
}

void writeIndex(const QString& mirror, const QString& lines) { write(mirror + "/index.json", lines.toUtf8()); }

// Blocks in a local event loop until the reply finishes and returns the path of the saved body, or
// an empty string after a network or HTTP error. The file keeps the last part of the address as
// its name.
QString download(const QUrl& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QString path = QString::fromStdString(plix::testing::makeTempDir("download")) + "/" + url.fileName();
    write(path, reply->readAll());
    // Deletion is only scheduled here and needs an event loop to happen, so reading the error on
    // the next line is still valid.
    reply->deleteLater();
    return reply->error() == QNetworkReply::NoError ? path : QString();
}

template <typename F>
std::string printed(F&& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

QStringList leftovers(const QString& nvm) {
    // The names start with a dot, and QDir leaves such entries out unless QDir::Hidden is given.
    // Without the flag the list would be empty whatever was left behind.
    return QDir(nvm).entryList({".plix-node-*"}, QDir::AllEntries | QDir::Hidden);
}

class NodeInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the account running the tests would otherwise take part: a mirror
        // in the environment comes before the setting stored below.
        unsetenv("NVM_NODEJS_ORG_MIRROR");
        unsetenv("NVM_DIR");
        mirrorRoot = QString::fromStdString(plix::testing::makeTempDir("mirror"));
        mirror = std::make_unique<FakeNodeMirror>(mirrorRoot.toStdString());
        platform::UserDefaults::standard().set(NodeInstallation::nodeMirrorDefaultsKey,
                                               QString::fromStdString(mirror->url()));
        // The entries tell apart several ways of choosing. v23.3.0 comes first but has no LTS
        // name, and v20.18.1 is LTS with a later date than v22.11.0. Only taking the highest LTS
        // version, which is also the first one listed, gives v22.11.0.
        writeIndex(mirrorRoot,
                   "[\n{\"version\":\"v23.3.0\",\"date\":\"2024-11-20\",\"lts\":false},\n"
                   "{\"version\":\"" +
                       lts +
                       "\",\"date\":\"2024-10-28\",\"lts\":\"Jod\"},\n"
                       "{\"version\":\"v20.18.1\",\"date\":\"2024-11-20\",\"lts\":\"Iron\"}\n]\n");
        nvm = NodeInstallation::nvmFolder();
        bashrc = QDir::homePath() + "/.bashrc";
        // Tests start without a .bashrc; those that need one write it themselves.
        QFile::remove(bashrc);
    }

    QString mirrorRoot, nvm, bashrc;
    std::unique_ptr<FakeNodeMirror> mirror;
};

TEST_F(NodeInstallTest, InstallsNvmOnceThenTheLtsReleaseFromTheMirrorAsDefault) {
    NodeInstallation::installNvm(bash);
    EXPECT_TRUE(QFileInfo::exists(nvm + "/nvm.sh"));
    // A start-up file that did not exist gets the lines alone, without the marker.
    EXPECT_EQ(
        QString::fromUtf8(read(bashrc)),
        "export NVM_DIR='" + nvm + "'\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n");
    EXPECT_TRUE(NodeInstallation::isNvmInstalled(bash));

    // The second call has to notice the first one's work: it prints this one line, and the count
    // below shows that the start-up lines were not added again.
    EXPECT_EQ(printed([] { NodeInstallation::installNvm(bash); }), "NVM is already installed.\n");
    EXPECT_EQ(read(bashrc).count("export NVM_DIR="), 1);

    EXPECT_FALSE(NodeInstallation::hasNvmNodeVersion());
    auto info = NodeInstallation::resolveNodeDownload();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, lts);
    EXPECT_EQ(info->nvmPath, nvm);
    // Publishing only after the address was resolved shows that resolving needs the index alone,
    // not the release folder.
    publish(mirrorRoot, lts);
    EXPECT_EQ(info->url.toString(), QString::fromStdString(mirror->url()) + "/" + lts + "/" + archiveName(lts));

    const QString archive = download(info->url);
    ASSERT_FALSE(archive.isEmpty());
    std::string log = printed([&] { EXPECT_TRUE(NodeInstallation::installNodeFromArchive(archive, *info)); });
    EXPECT_NE(log.find("nvm alias default result: default -> " + lts.toStdString()), std::string::npos) << log;
    EXPECT_TRUE(QFileInfo(nvm + "/versions/node/" + lts + "/bin/node").isExecutable());
    EXPECT_TRUE(leftovers(nvm).isEmpty());

    // A new shell that reads the start-up file runs the default version.
    QProcess shell;
    // bash -c does not read .bashrc by itself, so the command sources it. The bare name node is
    // then found only if nvm put the default version on the PATH.
    shell.start("/bin/bash", {"-c", ". \"$HOME/.bashrc\"; node"});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.readAllStandardOutput().trimmed(), lts.toUtf8());

    EXPECT_EQ(printed([] { NodeInstallation::installNodeWithNvm(); }),
              "A Node.js version is already installed via NVM.\n");
}

TEST_F(NodeInstallTest, RefusedOrBrokenArchivesLeaveNothingInstalled) {
    // Copies nvm without touching a start-up file. The copy is needed because resolving a download
    // fails without nvm.sh.
    NodeInstallation::copyBundledNvm();
    struct Case {
        Release kind;
        const char* line;
    } cases[] = {
        {Release::badDigest, "Node.js archive refused before unpacking: the digest of"},
        {Release::brokenArchive, "Node.js tar extraction failed with status 2."},
        {Release::wrongTopFolder, "Extracted Node.js folder not found at "},
        // The release folder is there, but tar failed: half a release is no release.
        {Release::truncated, "Node.js tar extraction failed with status 2."},
    };
    for (const auto& c : cases) {
        // Each round overwrites the archive and digest list of the same version, so the resolved
        // address stays the same and only the content differs.
        publish(mirrorRoot, lts, c.kind);
        auto info = NodeInstallation::resolveNodeDownload();
        ASSERT_TRUE(info);
        const QString archive = download(info->url);
        std::string log = printed([&] { EXPECT_FALSE(NodeInstallation::installNodeFromArchive(archive, *info)); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_FALSE(NodeInstallation::hasNvmNodeVersion()) << log;
        EXPECT_TRUE(leftovers(nvm).isEmpty()) << log;
    }
    // nvm's own install checks the same digest list before unpacking.
    publish(mirrorRoot, lts, Release::badDigest);
    std::string log = printed([] { NodeInstallation::installNodeWithNvm(); });
    EXPECT_FALSE(NodeInstallation::hasNvmNodeVersion()) << log;
    // A version text that would name a folder outside the versions folder is refused.
    EXPECT_FALSE(NodeInstallation::installNodeFromArchive(
        QStringLiteral("/dev/null"), {QStringLiteral("v1/../../x"), QUrl(QString::fromStdString(mirror->url())), nvm}));
}

TEST_F(NodeInstallTest, ReinstallReplacesTheVersionAndNvmInstallsTheLtsItself) {
    NodeInstallation::copyBundledNvm();
    publish(mirrorRoot, lts);
    // Makes the version folder exist before the install. The file must be gone afterwards, which
    // shows that the folder is replaced and not unpacked over; a merge would mix files of two
    // installs.
    write(nvm + "/versions/node/" + lts + "/stale", "old");
    auto info = NodeInstallation::resolveNodeDownload();
    ASSERT_TRUE(info);
    EXPECT_TRUE(NodeInstallation::installNodeFromArchive(download(info->url), *info));
    EXPECT_FALSE(QFileInfo::exists(nvm + "/versions/node/" + lts + "/stale"));
    EXPECT_TRUE(QFileInfo::exists(nvm + "/versions/node/" + lts + "/bin/node"));

    QDir(nvm + "/versions").removeRecursively();
    // With only a hidden entry in versions/node, no version counts as installed. If it did,
    // installNodeWithNvm() would stop at its "already installed" answer and the rest of this test
    // would fail.
    write(nvm + "/versions/node/.hidden/x", "");
    EXPECT_FALSE(NodeInstallation::hasNvmNodeVersion());
    std::string log = printed([] { NodeInstallation::installNodeWithNvm(); });
    EXPECT_NE(log.find("nvm install --lts result: "), std::string::npos) << log;
    EXPECT_TRUE(NodeInstallation::hasNvmNodeVersion()) << log;
    EXPECT_EQ(read(nvm + "/alias/default").trimmed(), QByteArray("lts/*"));
}

TEST_F(NodeInstallTest, ResolvesTheMirrorAndRefusesAnAnswerThatIsNoVersion) {
    NodeInstallation::copyBundledNvm();
    // A mirror given in the environment, with a trailing "/", wins over the setting.
    const QString other = QString::fromStdString(mirror->url()) + "/";
    setenv("NVM_NODEJS_ORG_MIRROR", other.toUtf8().constData(), 1);
    auto info = NodeInstallation::resolveNodeDownload();
    // Unset before the assertions, since a failing ASSERT_TRUE leaves the test at once and the
    // variable would stay set for later tests in the process.
    unsetenv("NVM_NODEJS_ORG_MIRROR");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url.toString(), QString::fromStdString(mirror->url()) + "/" + lts + "/" + archiveName(lts));

    // The index is valid but its only release has no LTS name, so the answer is N/A, which must be
    // refused and not built into an address.
    writeIndex(mirrorRoot, "[\n{\"version\":\"v23.3.0\",\"lts\":false}\n]\n");
    std::optional<NodeInstallation::NodeDownloadInfo> none;
    EXPECT_EQ(printed([&] { none = NodeInstallation::resolveNodeDownload(); }),
              "Could not resolve the latest Node.js LTS version (got 'N/A').\n");
    EXPECT_FALSE(none);

    // The index still has no LTS release at this point, so the different message shows that the
    // missing script is noticed before any version is looked up.
    QFile::remove(nvm + "/nvm.sh");
    EXPECT_EQ(printed([&] { none = NodeInstallation::resolveNodeDownload(); }),
              "nvm.sh not found at " + (nvm + "/nvm.sh").toStdString() + " — cannot resolve Node.js download.\n");
    EXPECT_FALSE(none);
}

TEST_F(NodeInstallTest, StartupFileIsAppendedWithMarkerOrLeftAloneWhenItHasItsOwnNvm) {
    // Existing content is kept, and the block follows after two empty lines and the marker. This
    // differs from a file that did not exist, which gets the bare lines.
    write(bashrc, "alias ll='ls -l'\n");
    NodeInstallation::installNvm(bash);
    EXPECT_EQ(QString::fromUtf8(read(bashrc)),
              "alias ll='ls -l'\n\n\n# Plix injected NVM configuration\nexport NVM_DIR='" + nvm +
                  "'\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n");

    // Debian's ~/.bashrc stops early in shells that are not interactive: the block goes before that guard, so a
    // login shell of a script sees nvm too.
    const QByteArray debian = "# ~/.bashrc\ncase $- in\n    *i*) ;;\n      *) return;;\nesac\nHISTCONTROL=ignoreboth\n";
    write(bashrc, debian);
    // The nvm folder from the step before is still there; only the start-up lines went with the
    // overwrite. A copied folder alone therefore does not count as installed.
    EXPECT_FALSE(NodeInstallation::isNvmInstalled(bash));
    NodeInstallation::installNvm(bash);
    // The block lands between the leading comment and the case statement, followed by one empty
    // line. Appended at the end, it would never run in a script, because the guard returns first.
    EXPECT_EQ(
        QString::fromUtf8(read(bashrc)),
        "# ~/.bashrc\n# Plix injected NVM configuration\nexport NVM_DIR='" + nvm +
            "'\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n\ncase $- in\n    *i*) ;;\n"
            "      *) return;;\nesac\nHISTCONTROL=ignoreboth\n");
    EXPECT_TRUE(NodeInstallation::isNvmInstalled(bash));

    // A user's own nvm: the bundled one is still copied, the start-up file stays as it is.
    QDir(nvm).removeRecursively();
    const QString own = QString::fromStdString(plix::testing::makeTempDir("own-nvm"));
    const QByteArray mine = "export NVM_DIR=\"" + own.toUtf8() + "\"\n";
    write(bashrc, mine);
    nvm = NodeInstallation::nvmFolder();
    NodeInstallation::installNvm(bash);
    EXPECT_TRUE(QFileInfo::exists(nvm + "/nvm.sh"));
    EXPECT_EQ(read(bashrc), mine);

    // A start-up file that is a relative link is followed from the home folder; the link itself stays.
    QFile::remove(bashrc);
    const QString dotfiles = QDir::homePath() + "/dotfiles/bashrc";
    write(dotfiles, "# mine\n");
    // The link holds the relative text dotfiles/bashrc. Resolved against the working directory of
    // the process instead of the link's folder, it would name another file.
    ASSERT_TRUE(QFile::link("dotfiles/bashrc", bashrc));
    NodeInstallation::installNvm(bash);
    // Writing a new file over the path would replace the link and cut the user's start-up file off
    // from the dotfiles folder, so the text has to arrive in the target.
    EXPECT_TRUE(QFileInfo(bashrc).isSymLink());
    EXPECT_TRUE(read(dotfiles).startsWith("# mine\n\n\n# Plix injected NVM configuration\nexport NVM_DIR="))
        << read(dotfiles).toStdString();

    // Changed items in the NVM folder survive a later copy.
    write(nvm + "/nvm.sh", "# changed\n");
    NodeInstallation::copyBundledNvm();
    EXPECT_EQ(read(nvm + "/nvm.sh"), QByteArray("# changed\n"));
}

TEST_F(NodeInstallTest, ZshGetsItsStartupFileAndOtherShellsNone) {
    // zsh: ~/.zshrc, the block ending with the zsh line and no line end.
    const QString zshrc = QDir::homePath() + "/.zshrc";
    // zsh is chosen by the shell path passed in, not by which start-up files exist.
    write(zshrc, "setopt autocd\n");
    NodeInstallation::installNvm(QStringLiteral("/usr/bin/zsh"));
    const QString script = Paths::resourcesDir() + "/config/shell/zshrc.zsh";
    EXPECT_EQ(QString::fromUtf8(read(zshrc)),
              "setopt autocd\n\n\n# Plix injected NVM configuration\nexport NVM_DIR='" + nvm +
                  "'\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n\n[[ -f '" + script +
                  "' ]] && builtin source '" + script + "'");
    // The set-up removed .bashrc, so its presence here would mean the zsh install had written it.
    EXPECT_FALSE(QFileInfo::exists(bashrc));

    // A shell that is neither: nvm is still copied, no start-up file is touched, and both the login-shell read and
    // the start-up step say so.
    QDir(nvm).removeRecursively();
    nvm = NodeInstallation::nvmFolder();
    QFile::remove(zshrc);
    EXPECT_EQ(printed([] { NodeInstallation::installNvm(QStringLiteral("/usr/bin/tcsh")); }),
              "Unsupported shell.\nUnsupported shell.\n");
    EXPECT_TRUE(QFileInfo::exists(nvm + "/nvm.sh"));
    EXPECT_FALSE(QFileInfo::exists(zshrc));
    EXPECT_FALSE(QFileInfo::exists(bashrc));
}

// Uses TEST and not the fixture, whose set-up asks for the nvm folder and would fix the base
// folder before XDG_DATA_HOME is set.
TEST(NvmStartupLines, ABaseFolderWithQuotesAndDollarSignsStaysOneLiteralPath) {
    // Set before anything asks for the base folder, which is read once per process.
    const QString data = QString::fromStdString(plix::testing::tempHome()) + "/data \"$HOME\" `x` 'y'";
    ASSERT_TRUE(QDir().mkpath(data));
    ::setenv("XDG_DATA_HOME", data.toLocal8Bit().constData(), 1);
    const QString nvm = NodeInstallation::nvmFolder();
    // Stops the test if the base folder was already read elsewhere in this process, as the rest
    // would then check an ordinary path.
    ASSERT_TRUE(nvm.startsWith(data)) << nvm.toStdString();
    struct Case {
        QString shell, file, script;
    };
    for (const Case& c :
         {Case{bash, ".bashrc", ". \"$HOME/.bashrc\"; printf %s \"$NVM_DIR\"; type nvm >/dev/null && echo ' loaded'"},
          Case{"/usr/bin/zsh", ".zshrc",
               ". \"$HOME/.zshrc\"; printf %s \"$NVM_DIR\"; whence nvm >/dev/null && echo ' loaded'"}}) {
        NodeInstallation::installNvm(c.shell);
        QProcess shell;
        shell.start(c.shell, {"-c", c.script});
        ASSERT_TRUE(shell.waitForFinished(30000));
        // Compared as a whole: the path has to come back character for character, and "loaded"
        // appears only if nvm.sh was found through that path and defined nvm.
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), nvm + " loaded\n")
            << c.file.toStdString() << ": " << read(QDir::homePath() + "/" + c.file).toStdString()
            << shell.readAllStandardError().toStdString();
    }
}

// The set-up's installer: the download with its progress, the staging file, and nvm's own install after each kind
// of failure on the way; the result arrives once, on the main thread.
class NodeDownloadManagerTest : public NodeInstallTest {
protected:
    void SetUp() override {
        // The mirror, its setting and the index have to be in place before a manager resolves
        // anything.
        NodeInstallTest::SetUp();
        // The staging files of this process only, so that parallel runs never see each other's.
        tmp = QString::fromStdString(plix::testing::makeTempDir("tmp"));
        qputenv("TMPDIR", tmp.toUtf8());
        // The installer gets its shell from this replaceable function, not from an argument. It
        // outlives the fixture, so TearDown puts the real lookup back.
        ShellStartup::userShellPath = [] { return bash; };
    }
    void TearDown() override {
        ShellStartup::userShellPath = [] { return userLoginShellPath(); };
    }

    struct Outcome {
        // A list and not a single flag, so that no answer, one answer and a repeated answer can be
        // told apart.
        QList<bool> results;
        bool onMainThread = true;
        std::string log;
    };
    Outcome install(NodeDownloadManager& manager) {
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        // The callback holds a reference to the local outcome, so this function has to keep
        // running until the answer is in. The waits below also run the event loop that the
        // download needs.
        manager.install([&](bool installed) {
            outcome.results << installed;
            outcome.onMainThread = outcome.onMainThread && QThread::currentThread() == qApp->thread();
        });
        // Each case checks the answers, a missing one too.
        (void)QTest::qWaitFor([&] { return !outcome.results.isEmpty(); }, 120000);
        // A second delivery would come within this time.
        QTest::qWait(200);
        outcome.log = ::testing::internal::GetCapturedStdout();
        return outcome;
    }
    // Looks in the folder that TMPDIR was pointed at, where a staging file of the manager would
    // remain after an install.
    QStringList staged() const { return QDir(tmp).entryList({"plix-node-*"}, QDir::AllEntries | QDir::Hidden); }

    QString tmp;
};

TEST_F(NodeDownloadManagerTest, DownloadsWithProgressOnceThenSkipsWhatIsInstalled) {
    publish(mirrorRoot, lts);
    NodeDownloadManager manager;
    QList<double> progress;
    QObject::connect(&manager, &NodeDownloadManager::downloadProgressChanged, [&](double p) { progress << p; });
    Outcome first = install(manager);
    ASSERT_EQ(first.results, QList<bool>{true}) << first.log;
    EXPECT_TRUE(first.onMainThread);
    EXPECT_NE(first.log.find("[NodeDownload] " + lts.toStdString() + " installed and set as default."),
              std::string::npos)
        << first.log;
    EXPECT_EQ(first.log.find("Falling back"), std::string::npos) << first.log;
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    // Read from the manager and not from the recorded signals, so the property itself has to end
    // at 1.0.
    EXPECT_EQ(manager.downloadProgress(), 1.0);
    EXPECT_TRUE(QFileInfo(nvm + "/versions/node/" + lts + "/bin/node").isExecutable());
    EXPECT_TRUE(staged().isEmpty());

    // The second install may not send a single request, not even for the index, and may not report
    // progress. The check for an installed version therefore has to come before resolving.
    const int requests = mirror->requests();
    progress.clear();
    Outcome second = install(manager);
    EXPECT_EQ(second.results, QList<bool>{true});
    EXPECT_NE(second.log.find("Node.js already installed in the bundled NVM"), std::string::npos) << second.log;
    EXPECT_EQ(mirror->requests(), requests);
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(NodeDownloadManagerTest, EveryFailureOnTheWayFallsBackToNvmAndLeavesNoStagingFile) {
    struct Case {
        std::optional<Release> kind;  // none: the archive is missing on the mirror
        const char* line;
    } cases[] = {
        {std::nullopt, "[NodeDownload] Download failed: HTTP 404"},
        {Release::wrongTopFolder, "[NodeDownload] Extract/link failed for v22.11.0."},
        {Release::badDigest, "Node.js archive refused before unpacking"},
        {Release::truncated, "Node.js tar extraction failed with status 2."},
    };
    for (const Case& c : cases) {
        // Only the release folder goes; index.json stays. In the first case the version still
        // resolves, and the request for the archive is what gets the 404.
        QDir(mirrorRoot + "/" + lts).removeRecursively();
        // A version installed by the previous round would make the manager skip the download, and
        // the expected failure line would never appear.
        QDir(nvm + "/versions").removeRecursively();
        if (c.kind) publish(mirrorRoot, lts, *c.kind);
        NodeDownloadManager manager;
        Outcome outcome = install(manager);
        // Fatal because results.first() is read below and needs an element.
        ASSERT_EQ(outcome.results.size(), 1) << outcome.log;
        EXPECT_TRUE(outcome.onMainThread);
        EXPECT_NE(outcome.log.find(c.line), std::string::npos) << outcome.log;
        EXPECT_NE(outcome.log.find("[NodeDownload] Falling back to `nvm install --lts`."), std::string::npos)
            << outcome.log;
        // nvm downloads the same broken release and refuses it as well.
        EXPECT_EQ(outcome.results.first(), NodeInstallation::hasNvmNodeVersion()) << outcome.log;
        EXPECT_NE(outcome.log.find(std::string("Fallback install finished. Node installed: ") +
                                   (outcome.results.first() ? "true" : "false")),
                  std::string::npos);
        EXPECT_TRUE(staged().isEmpty()) << outcome.log;
        EXPECT_TRUE(leftovers(nvm).isEmpty()) << outcome.log;
    }
}

TEST_F(NodeDownloadManagerTest, WithoutAnLtsAnswerNothingIsDownloaded) {
    // An empty index has no LTS release, so there is no address to fetch and the progress stays at
    // its starting value of 0.0.
    writeIndex(mirrorRoot, "[]\n");
    NodeDownloadManager manager;
    Outcome outcome = install(manager);
    EXPECT_EQ(outcome.results, QList<bool>{false}) << outcome.log;
    EXPECT_NE(outcome.log.find("Could not resolve version/URL"), std::string::npos) << outcome.log;
    EXPECT_EQ(manager.downloadProgress(), 0.0);
}

}  // namespace
