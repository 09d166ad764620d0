// The launchers of terminals, SSH logins, the database client and the scratchpad app, caught by recording programs
// of ours on the PATH. The terminal stand-ins run what they are given with the real bash, so a test sees where the
// command really lands.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTcpServer>

#include <csignal>

#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ExternalApp.h"
#include "app/services/StoredService.h"
#include "app/shell/launchers/Terminal.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

void writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/bash\n" + body);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each finished run of a recorder: its working folder, then its arguments.
QList<QStringList> runs(const QString& record) {
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QStringList> all;
    QList<QByteArray> written = file.readAll().split('\x1e');
    // What follows the last separator is a run still being written.
    written.removeLast();
    for (const QByteArray& run : written) {
        QStringList words;
        for (const QByteArray& word : run.split('\0')) words << QString::fromUtf8(word);
        words.removeLast();
        all << words;
    }
    return all;
}

// Appends the working folder and the arguments of each call to the record, in one write, so that programs
// recording at the same time do not interleave.
QByteArray recording(const QString& record) {
    return "run=$(mktemp)\n{ printf '%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\036'; } > \"$run\"\n"
           "cat \"$run\" >> '" +
           record.toUtf8() + "'\nrm -f \"$run\"\n";
}

class Launchers : public ::testing::Test {
protected:
    void SetUp() override {
        bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
        records = QString::fromStdString(plix::testing::makeTempDir("records"));
        path = qgetenv("PATH");
        shell = qgetenv("SHELL");
        // Only our stand-ins and the basic tools: no real terminal, editor or opener of this machine answers.
        qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
        // The interactive shell a terminal stays in records where it started, and ends.
        writeScript(bin + "/interactive-shell", recording(records + "/shell"));
        qputenv("SHELL", (bin + "/interactive-shell").toUtf8());
        // A terminal records its words and runs what follows its command marker, as a real one would.
        for (const char* terminal : {"x-terminal-emulator", "xterm", "konsole", "gnome-terminal"})
            writeScript(
                bin + "/" + terminal,
                recording(records + "/terminal") +
                    "while [ $# -gt 0 ] && [ \"$1\" != -e ] && [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\" </dev/null\n");
        platform::UserDefaults::standard().remove(Terminal::defaultsKey);
    }
    void TearDown() override {
        qputenv("PATH", path);
        qputenv("SHELL", shell);
        platform::UserDefaults::standard().remove(Terminal::defaultsKey);
    }

    QList<QStringList> awaitRuns(const QString& name, qsizetype count) {
        waitUntil([&] { return runs(records + "/" + name).size() >= count; }, 20000);
        return runs(records + "/" + name);
    }

    QString folderNamed(const QString& name) {
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("f")) + "/" + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

    QString bin, records;
    QByteArray path, shell;
};

TEST_F(Launchers, EachTerminalGetsTheFolderAsAWordAndItsShellLandsInExactlyThatFolder) {
    const QStringList names{"it's", "say \"hi\"", "$HOME and $(id)", "back`tick`", "  two  spaces "};
    struct Case {
        const char* setting;
        QStringList head;  // the words before bash, "F" standing for the folder
    } cases[] = {{nullptr, {"x-terminal-emulator", "-e"}},
                 {"terminal", {"x-terminal-emulator", "-e"}},
                 {"warp", {"x-terminal-emulator", "-e"}},
                 {"xterm", {"xterm", "-e"}},
                 {"konsole", {"konsole", "--workdir", "F", "-e"}},
                 {"gnome-terminal", {"gnome-terminal", "--working-directory", "F", "--"}}};
    qsizetype count = 0;
    for (const Case& c : cases) {
        if (c.setting)
            platform::UserDefaults::standard().set(Terminal::defaultsKey, QString(c.setting));
        else
            platform::UserDefaults::standard().remove(Terminal::defaultsKey);
        for (const QString& name : names) {
            const QString folder = folderNamed(name);
            Terminal::open(folder);
            ++count;
            const QList<QStringList> terminals = awaitRuns("terminal", count);
            const QList<QStringList> shells = awaitRuns("shell", count);
            ASSERT_EQ(terminals.size(), count) << c.setting;
            ASSERT_EQ(shells.size(), count) << c.setting;
            QStringList head = c.head.mid(1);
            for (QString& word : head)
                if (word == "F") word = folder;
            const QStringList expected =
                QStringList{folder} + head + QStringList{"bash", "-c", Terminal::folderScript({}), "_", folder};
            EXPECT_EQ(terminals.last(), expected) << c.setting << " " << name.toStdString();
            EXPECT_EQ(shells.last(), (QStringList{folder, "-i"})) << c.setting << " " << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(bin + "/" + c.head.first()));
        }
    }
}

// A linked site's link under Sites/ opens the folder it leads to: what runs there names the real folder.
TEST_F(Launchers, ALinkOpensTheFolderItLeadsTo) {
    const QString folder = folderNamed("real");
    const QString sites = QString::fromStdString(plix::testing::makeTempDir("sites"));
    ASSERT_TRUE(QFile::link(folder, sites + "/shop"));
    platform::UserDefaults::standard().set(Terminal::defaultsKey, QString("gnome-terminal"));
    Terminal::open(sites + "/shop");
    const QList<QStringList> terminals = awaitRuns("terminal", 1);
    ASSERT_EQ(terminals.size(), 1);
    EXPECT_EQ(terminals.last().mid(0, 3), (QStringList{folder, "--working-directory", folder}));
    EXPECT_EQ(terminals.last().last(), folder);
    const QList<QStringList> shells = awaitRuns("shell", 1);
    ASSERT_EQ(shells.size(), 1);
    EXPECT_EQ(shells.last().first(), folder);
}

TEST_F(Launchers, GondalRunsTheFrameworkShellInTheFolderAndAnUnknownTerminalOpensNoFolder) {
    writeScript(bin + "/php", recording(records + "/php"));
    const QString folder = folderNamed("Bob's $app");
    for (const char* setting : {"terminal", "hyper"}) {
        platform::UserDefaults::standard().set(Terminal::defaultsKey, QString(setting));
        Terminal::openGondal(folder);
    }
    const QList<QStringList> php = awaitRuns("php", 2);
    ASSERT_EQ(php.size(), 2);
    for (const QStringList& run : php) EXPECT_EQ(run, (QStringList{folder, "tolvane", "gondal"}));
    EXPECT_EQ(awaitRuns("terminal", 2).last().at(1), "-e");
    // The banner went out before the shell, and the shell stays afterwards.
    EXPECT_EQ(awaitRuns("shell", 2).size(), 2);

    // "hyper" is no terminal here: opening a folder does nothing.
    Terminal::open(folder);
    EXPECT_EQ(Terminal::terminalCommand("hyper", folder, "true", {}), std::nullopt);
    EXPECT_FALSE(waitUntil([&] { return runs(records + "/terminal").size() > 2; }, 1000));
}

TEST_F(Launchers, AnSSHLoginPassesPlainNamesAndTheRemoteShellChangesIntoAFolderWithAQuote) {
    // ssh records its words and plays the remote shell: bash runs the remote command, whose closing bash records.
    const QString remote = QString::fromStdString(plix::testing::makeTempDir("remote"));
    writeScript(remote + "/bash", recording(records + "/remote-shell"));
    writeScript(bin + "/ssh",
                recording(records + "/ssh") + "PATH='" + remote.toUtf8() + "':$PATH exec /bin/bash -c \"${@: -1}\"\n");
    const QString folder = folderNamed("Bob's \"site\" $x") + "/";
    Terminal::ssh("forge", "web-1.example.com", folder);
    const QList<QStringList> ssh = awaitRuns("ssh", 1);
    ASSERT_EQ(ssh.size(), 1);
    EXPECT_EQ(ssh[0].mid(1), (QStringList{"-t", "--", "forge@web-1.example.com",
                                          "cd -- '" + QString(folder).replace("'", "'\\''") + "' ; bash"}));
    const QList<QStringList> landed = awaitRuns("remote-shell", 1);
    ASSERT_EQ(landed.size(), 1);
    // The trailing slash stays as given; the shell's folder is the same place.
    EXPECT_EQ(QDir(landed[0][0]).canonicalPath(), QDir(folder).canonicalPath());

    for (const auto& [user, host] : std::initializer_list<std::pair<QString, QString>>{{"a;b", "host"},
                                                                                       {"user", "host name"},
                                                                                       {"", "host"},
                                                                                       {"user", "-oProxyCommand=x"},
                                                                                       {"u$(id)", "h"},
                                                                                       {"u", "h\n"}}) {
        EXPECT_EQ(Terminal::sshArguments(user, host, "/"), std::nullopt)
            << user.toStdString() << "@" << host.toStdString();
        Terminal::ssh(user, host, "/");
    }
    // A leading dash is refused in either place; an IPv6 literal is a host, but not a user.
    for (const auto& [user, host] :
         std::initializer_list<std::pair<QString, QString>>{{"-oProxyCommand=touch x", "host"},
                                                            {"forge", "-oProxyCommand=x"},
                                                            {"-l", "h"},
                                                            {"::1", "host"},
                                                            {"u", "::1;x"},
                                                            {"u", "fe80::1%eth0"}})
        EXPECT_TRUE(Terminal::sshRefusal(user, host)) << user.toStdString() << "@" << host.toStdString();
    EXPECT_EQ(Terminal::sshArguments("forge", "2001:db8::7", "/srv/app/"),
              (QStringList{"-t", "--", "forge@2001:db8::7", "cd -- '/srv/app/' ; bash"}));
    EXPECT_EQ(Terminal::sshRefusal("forge", "192.0.2.7"), std::nullopt);
    EXPECT_FALSE(waitUntil([&] { return runs(records + "/ssh").size() > 1; }, 1000));
}

TEST_F(Launchers, ARealXtermOpensInTheFolderOnAVirtualDisplay) {
    if (QStandardPaths::findExecutable("xterm").isEmpty() || !plix::testing::VirtualDisplay::missingProgram().isEmpty())
        GTEST_SKIP() << "xterm, Xvfb and xdotool are needed (scripts/install-deps.sh)";
    plix::testing::VirtualDisplay screen;
    ASSERT_FALSE(screen.start("800x500x24").isEmpty()) << screen.errors().toStdString();
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", screen.display().toUtf8());
    QFile::remove(bin + "/xterm");
    platform::UserDefaults::standard().set(Terminal::defaultsKey, QString("xterm"));
    const QString folder = folderNamed("Bob's \"shop\" $HOME");
    Terminal::open(folder);
    qputenv("DISPLAY", display);
    // xterm puts its own choice of $SHELL in place: the shell it runs is found below it, by its folder.
    qint64 terminal = 0;
    QString shellFolder;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile commandLine("/proc/" + entry + "/cmdline");
                if (!commandLine.open(QIODevice::ReadOnly)) continue;
                const QList<QByteArray> words = commandLine.readAll().split('\0');
                if (words.size() > 2 && QFileInfo(QString::fromUtf8(words[0])).fileName() == "xterm" &&
                    words.contains(folder.toUtf8()))
                    terminal = entry.toLongLong();
            }
            for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile status("/proc/" + entry + "/status");
                if (terminal == 0 || !status.open(QIODevice::ReadOnly)) continue;
                if (status.readAll().contains("\nPPid:\t" + QByteArray::number(terminal) + "\n"))
                    shellFolder = QFileInfo("/proc/" + entry + "/cwd").symLinkTarget();
            }
            return !shellFolder.isEmpty();
        },
        20000));
    EXPECT_EQ(shellFolder, folder);
    // The window is up once the screen holds more than the black background.
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screen.screenshot();
            for (int y = 0; y < shot.height(); y += 5)
                for (int x = 0; x < shot.width(); x += 5)
                    if (shot.pixel(x, y) != qRgb(0, 0, 0)) return true;
            return false;
        },
        20000));
    shot.save(QString(PLIX_TEST_OUTPUT_DIR) + "/xterm-in-folder.png");
    if (terminal > 0) ::kill(pid_t(terminal), SIGTERM);
}

// The location names the login and never the password, which no launched program's arguments may hold.
TEST(TablePlusLocation, EncodesTheLoginAndNameWithoutThePasswordAndKeepsAFilePath) {
    struct Case {
        DatabaseCredentials credentials;
        QString location;
    } cases[] = {
        {{.driver = "mysql",
          .server = "db.internal",
          .username = "root",
          .password = "",
          .database = "my db",
          .port = "3306"},
         "mysql://root@127.0.0.1:3306/my%20db?name=my%20db"},
        {{.driver = "pgsql", .username = "app", .password = "p@ss:w/rd", .database = "shop", .port = "5432"},
         "postgresql://app@127.0.0.1:5432/shop?name=shop"},
        {{.driver = "mongodb", .username = "ignored", .password = "x", .database = "docs", .port = "27017"},
         "mongodb://127.0.0.1:27017/docs?name=docs"},
        {{.driver = "mysql", .username = "root", .database = "", .port = "3306"},
         "mysql://root@127.0.0.1:3306/Quandor%20Plix?name=Quandor%20Plix"},
        {{.driver = "sqlite", .database = "/site/my db/database.sqlite"}, "/site/my db/database.sqlite"},
        {{.driver = "mariadb", .username = "root", .database = "app", .port = "3306"}, ""},
        {{.driver = "", .database = "app"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TablePlus::connectionAddress(c.credentials), c.location) << c.credentials.driver.toStdString();
}

// What opens a site's database is what was found: the desktop's client of the address's own scheme, else the
// application of TablePlus's scheme, else nothing (a browser would show a blank page) and the user is told.
TEST_F(Launchers, TablePlusTakesTheLocationItselfOrThroughTheDesktop) {
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    TablePlus client;
    EXPECT_FALSE(client.isInstalled());
    writeScript(bin + "/xdg-open", recording(records + "/opened"));
    writeScript(bin + "/tableplus-app", recording(records + "/app"));
    const QString data = qEnvironmentVariable("XDG_DATA_HOME"), config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    plix::testing::writeFile((data + "/applications/tableplus-road.desktop").toStdString(),
                             "[Desktop Entry]\nType=Application\nName=TablePlus\nExec=" + bin.toStdString() +
                                 "/tableplus-app %u\nMimeType=x-scheme-handler/tableplus;\n");
    const auto handlers = [&](const QByteArray& lines) {
        plix::testing::writeFile((config + "/mimeapps.list").toStdString(),
                                 "[Default Applications]\n" + lines.toStdString());
    };
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(config + "/mimeapps.list");
        QFile::remove(data + "/applications/tableplus-road.desktop");
    });
    handlers("");
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString port = QString::number(server.serverPort());
    const DatabaseCredentials shop{
        .driver = "pgsql", .username = "app", .password = "", .database = "shop", .port = port};
    const QString address = "postgresql://app@127.0.0.1:" + port + "/shop?name=shop";
    client.open(shop);
    EXPECT_FALSE(waitUntil([&] { return !runs(records + "/opened").isEmpty(); }, 1000)) << "nothing handles it";
    // Only TablePlus's own scheme has an application: that application gets the address.
    handlers("x-scheme-handler/tableplus=tableplus-road.desktop\n");
    EXPECT_TRUE(client.isInstalled());
    client.open(shop);
    ASSERT_EQ(awaitRuns("app", 1).size(), 1);
    EXPECT_EQ(runs(records + "/app")[0].mid(1), QStringList{address});
    EXPECT_TRUE(runs(records + "/opened").isEmpty());
    // A client of the address's own scheme: the desktop opens the address.
    handlers("x-scheme-handler/postgresql=tableplus-road.desktop\n");
    client.open(shop);
    ASSERT_EQ(awaitRuns("opened", 1).size(), 1);
    EXPECT_EQ(runs(records + "/opened")[0].mid(1), QStringList{address});
    // An empty location gives the desktop nothing to open.
    client.open(DatabaseCredentials{.driver = "mariadb", .database = "app"});

    writeScript(bin + "/tableplus", recording(records + "/tableplus"));
    EXPECT_TRUE(client.isInstalled());
    client.open(DatabaseCredentials{.driver = "sqlite", .database = "/srv/app/db.sqlite"});
    client.open(DatabaseCredentials{.driver = "mariadb", .database = "app"});
    const QList<QStringList> started = awaitRuns("tableplus", 2);
    ASSERT_EQ(started.size(), 2);
    QList<QStringList> arguments{started[0].mid(1), started[1].mid(1)};
    std::sort(arguments.begin(), arguments.end());
    EXPECT_EQ(arguments, (QList<QStringList>{{}, {"/srv/app/db.sqlite"}}));
    EXPECT_EQ(runs(records + "/opened").size(), 1);
}

TEST_F(Launchers, MarrowbyGetsTheFolderAsBase64OrTheTerminalRunsTheFrameworkShell) {
    writeScript(bin + "/xdg-open", recording(records + "/opened"));
    writeScript(bin + "/php", recording(records + "/php"));
    const QString folder = folderNamed(QStringLiteral("Café ☕ 'x'"));
    // Missing: the interactive shell in the terminal instead.
    EXPECT_FALSE(Marrowby::isInstalled());
    Marrowby::open(folder);
    ASSERT_EQ(awaitRuns("php", 1).size(), 1);
    EXPECT_EQ(runs(records + "/php")[0][0], folder);

    // Installed as the desktop's handler of its scheme, from a desktop entry of the user's.
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const QString data = qEnvironmentVariable("XDG_DATA_HOME"), config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    QFile entry(data + "/applications/marrowby.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Marrowby\nExec=true %u\nMimeType=x-scheme-handler/marrowby;\n");
    entry.close();
    QFile list(config + "/mimeapps.list");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("[Default Applications]\nx-scheme-handler/marrowby=marrowby.desktop\n");
    list.close();
    EXPECT_TRUE(Marrowby::isInstalled());
    Marrowby::open(folder);
    ASSERT_EQ(awaitRuns("opened", 1).size(), 1);
    const QString url = runs(records + "/opened")[0][1];
    ASSERT_TRUE(url.startsWith("marrowby://?cwd=")) << url.toStdString();
    EXPECT_EQ(
        QString::fromUtf8(QByteArray::fromBase64(url.mid(16).toLatin1(), QByteArray::AbortOnBase64DecodingErrors)),
        folder);
    EXPECT_EQ(runs(records + "/php").size(), 1);
}

}  // namespace
}  // namespace plix
