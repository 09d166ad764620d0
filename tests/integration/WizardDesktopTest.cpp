// The add-site wizard in the real Plix executable on a virtual X display with a tray host and a session bus, as
// root in a network namespace of its own with the real helper, nginx and php-fpm 8.2 serving a parked site: the
// wizard card opened in the Applications window with Ctrl+N on its composer, Escape left to the composer, and a
// create-site link handed over by xdg-open reaching the running instance, which asks before it opens the wizard.
// Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "app/process/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "app/newsite/tests/GitDaemon.h"
#include "tests/integration/FrameworkApp.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/RecordingComposer.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/StandInBrowser.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

using plix::testing::waitUntil;

namespace {

// A program the session starts, ended (killed when it lingers) with the fixture.
struct SessionProcess {
    QProcess process;
    ~SessionProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

class WizardDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "tint2", "dbus-daemon", "xdg-open", "xdotool", "curl"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        const QString installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));

        QString number;
        for (int attempt = 0; attempt < 3 && number.isEmpty(); ++attempt) {
            display.process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                           "-fbdir", screens.path()});
            waitUntil([&] {
                display.process.waitForReadyRead(100);
                number += display.process.readAll();
                return number.contains('\n') || display.process.state() == QProcess::NotRunning;
            });
            if (!number.contains('\n')) number.clear();
        }
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start";
        QString address;
        bus.process.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(waitUntil([&] {
            bus.process.waitForReadyRead(100);
            address += bus.process.readAll();
            return address.contains('\n');
        }));
        environment = plix::testing::desktopRunEnvironment(QProcessEnvironment::systemEnvironment(),
                                                           ":" + number.trimmed(), address.trimmed(), systemRoot);
        tray.process.setProcessEnvironment(environment);
        tray.process.setProcessChannelMode(QProcess::MergedChannels);
        tray.process.start("tint2", {});
        QString trayOutput;
        ASSERT_TRUE(waitUntil([&] {
            tray.process.waitForReadyRead(100);
            trayOutput += tray.process.readAll();
            return trayOutput.contains("uses scale");
        })) << trayOutput.toStdString();
        app.process.setProcessEnvironment(environment);
        app.process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app.process, &QProcess::readyRead,
                         [this] { output += QString::fromUtf8(app.process.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);

        // A returning user on PHP 8.2 whose Applications window opens at launch, with one site parked.
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        plix::testing::returningUserOnPhp82(base);
        if (HasFatalFailure()) return;
        writePage(base + "/config/tessik/Sites/blog");
    }

    void TearDown() override {
        if (app.process.state() != QProcess::NotRunning) ::kill(pid_t(app.process.processId()), SIGTERM);
        app.process.waitForFinished(15000);
        plix::testing::killRecordedHelper(systemRoot);
    }

    static void writePage(const QString& folder) {
        QDir().mkpath(folder);
        plix::testing::writeFile((folder + "/index.php").toStdString(), "<?php echo 'Hello from ', basename(__DIR__);");
    }

    // Whether the line has been printed since the mark.
    bool printedSince(qsizetype mark, const QString& line, int milliseconds = 20000) {
        return waitUntil([&] { return output.indexOf(line, mark) >= 0; }, milliseconds);
    }

    QString tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    void keys(const QStringList& arguments) { tool("xdotool", arguments); }

    // The whole screen once two pictures in a row are the same (the card's entrance has ended).
    QImage settled(const QString& name) {
        QImage before, now;
        waitUntil(
            [&] {
                now = screenshot(name);
                const bool same = !before.isNull() && now == before;
                before = now;
                return same;
            },
            20000);
        return now;
    }

    // The whole screen from the server's frame buffer file (xwd's read of the root leaves later windows partly black
    // on this server), once more than the black background shows.
    QImage screenshot(const QString& name) {
        QImage image;
        waitUntil(
            [&] {
                QFile screen(screens.filePath("Xvfb_screen0"));
                image = screen.open(QIODevice::ReadOnly) ? plix::testing::imageFromXwd(screen.readAll()) : QImage();
                for (int y = 0; !image.isNull() && y < image.height(); y += 9)
                    for (int x = 0; x < image.width(); x += 9)
                        if (image.pixel(x, y) != qRgb(0, 0, 0)) return true;
                return false;
            },
            10000);
        image.save(shots + "/wizard-" + name + ".png");
        return image;
    }

    QString curl(const QString& host) {
        return tool("curl", {"-s", "--max-time", "10", "--resolve", host + ":80:127.0.0.1", "http://" + host + "/"});
    }

    // A file's text; empty while it is not there.
    static QString fileText(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString recordedCalls() const { return fileText(calls); }

    // The whole screen once the Applications window's middle is drawn (a page change repaints it black a moment).
    QImage drawn(const QString& name) {
        QImage image;
        waitUntil(
            [&] {
                image = screenshot(name);
                return !image.isNull() && image.pixel(640, 400) != qRgb(0, 0, 0) &&
                       image.pixel(640, 150) != qRgb(0, 0, 0);
            },
            10000);
        return image;
    }

    void click(int x, int y) { keys({"mousemove", QString::number(x), QString::number(y), "click", "1"}); }

    // Clicks until the line is printed: under load a button may be drawn, or enabled, a while after its page.
    bool clickUntil(int x, int y, const QString& line, int milliseconds = 60000) {
        const qsizetype mark = output.size();
        return waitUntil(
            [&] {
                click(x, y);
                return printedSince(mark, line, 2000);
            },
            milliseconds);
    }

    // Plix started, its Applications window shown and the parked site served.
    void launch() {
        app.process.start(binary, QStringList{});
        ASSERT_TRUE(app.process.waitForStarted());
        ASSERT_TRUE(printedSince(0, "[launch] running\n", 60000)) << output.toStdString();
        ASSERT_TRUE(printedSince(0, "[window] Applications shown")) << output.toStdString();
        ASSERT_TRUE(waitUntil([&] { return curl("blog.test") == "Hello from blog"; }, 30000)) << output.toStdString();
    }

    // The Applications window's Ctrl+N until the wizard's composer shows.
    bool openComposer() {
        const qsizetype mark = output.size();
        return waitUntil(
            [&] {
                // Without a window manager the window has the keyboard only when given it.
                keys({"search", "--onlyvisible", "--name", "^Applications$", "windowfocus", "--sync"});
                keys({"key", "ctrl+n"});
                return printedSince(mark, "[window] Wizard shown: composer", 2000);
            },
            20000);
    }

    QTemporaryDir screens;  // before the display server, which writes into it
    SessionProcess display, bus, tray, app;
    QString calls;
    QProcessEnvironment environment;
    QString binary, systemRoot, base, shots, output;
};

}  // namespace

TEST_F(WizardDesktop, TheCardOpensOnItsComposerFromTheWindowAndALinkAsksFirst) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(launch());

    // The card of the empty list, if it showed while the list loaded, leaves once the site is listed.
    const auto wizardShown = [&] {
        return output.lastIndexOf("[window] Wizard shown") > output.lastIndexOf("[window] Wizard hidden");
    };
    ASSERT_TRUE(waitUntil([&] { return !wizardShown(); }, 20000)) << output.toStdString();
    settled("dashboard");

    // Ctrl+N in the window: the card holds the wizard's composer.
    qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Without a window manager the window has the keyboard only when given it.
            keys({"search", "--onlyvisible", "--name", "^Applications$", "windowfocus", "--sync"});
            keys({"key", "ctrl+n"});
            return printedSince(mark, "[window] Wizard shown: composer", 2000) && wizardShown();
        },
        20000))
        << output.toStdString();
    EXPECT_FALSE(settled("composer").isNull());

    // Escape on the composer is the composer's own: the page stays.
    mark = output.size();
    keys({"key", "Escape"});
    EXPECT_FALSE(printedSince(mark, "[window] Wizard page:", 1000)) << output.mid(mark).toStdString();

    // A create-site link handed over by xdg-open reaches the running instance, which asks first.
    mark = output.size();
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start("xdg-open", {"plix://create-site?starter-kit=acme/kit&name=Shop"});
    ASSERT_TRUE(open.waitForFinished(30000));
    ASSERT_TRUE(printedSince(
        mark, "A link asks Plix to create a new application from the starter kit \"acme/kit\" named \"Shop\""))
        << output.mid(mark).toStdString();
    screenshot("create-site-confirm");

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}

// The inspector opened from the dashboard's card leaves the dashboard 650 of the window's 1100 points: the wizard's
// card, its Create App button and the cards below stay left of the column.
TEST_F(WizardDesktop, BesideAnOpenInspectorTheCardAndTheDashboardFitTheirColumn) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(launch());
    settled("inspector-dashboard-closed");
    // The recent card of blog.test, in the window centred on the screen without a window manager.
    ASSERT_TRUE(clickUntil(260, 270, "[window] Inspector shown: http://blog.test")) << output.toStdString();
    settled("inspector-dashboard");
    ASSERT_TRUE(openComposer()) << output.toStdString();
    // A name enables Create App, red.
    keys({"type", "--delay", "20", "shop"});
    const QImage shot = settled("inspector-composer");
    ASSERT_FALSE(shot.isNull());
    const int inspectorLeft = 90 + 1100 - 450;
    int rightmostRed = -1;
    for (int y = 100; y < 500; ++y)
        for (int x = 90; x < inspectorLeft; ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (pixel.red() > 200 && pixel.green() < 110 && pixel.blue() < 110)
                rightmostRed = std::max(rightmostRed, x);
        }
    EXPECT_GT(rightmostRed, 90) << "Create App shows left of the inspector";
    EXPECT_LT(rightmostRed, inspectorLeft - 20) << "the card keeps its margin before the inspector";

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}

TEST_F(WizardDesktop, ANamedAppIsCreatedWithTheProjectToolServedAndOpenedInTheBrowser) {
    if (IsSkipped()) return;
    calls = plix::testing::useRecordingComposerAndNpm(base);
    // The sites folder the onboarding parked, where new apps go.
    const QString sites = QDir::homePath() + "/Plix";
    platform::UserDefaults::standard().set("plix_sites_path", sites);
    const QString opened = base + "/../opened-urls";
    plix::testing::useStandInBrowser("printf '%s\\n' \"$1\" >> '" + opened.toStdString() + "'\n");
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(openComposer()) << output.toStdString();
    settled("create-composer");

    // The name, then Ctrl+Return: without a description the project tool makes a plain app.
    qsizetype mark = output.size();
    keys({"type", "--delay", "50", "shop"});
    keys({"key", "ctrl+Return"});
    ASSERT_TRUE(printedSince(mark, "[window] Wizard page: status")) << output.mid(mark).toStdString();
    drawn("create-progress");
    // Done: the browser gets the new site's address.
    ASSERT_TRUE(waitUntil([&] { return fileText(opened).contains("http://shop.test"); }, 120000))
        << fileText(opened).toStdString() << output.mid(mark).toStdString() << recordedCalls().toStdString();
    const QString recorded = recordedCalls();
    EXPECT_TRUE(recorded.contains("composer [create-project] [quandor/quandor]")) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains("npm [install]")) << recorded.toStdString();
    EXPECT_TRUE(recorded.contains("npm [run] [build]")) << recorded.toStdString();
    EXPECT_TRUE(waitUntil([&] { return curl("shop.test") == "New app shop"; }, 30000))
        << curl("shop.test").toStdString();
    settled("create-done");

    // "Open Site" on the done page opens it again and closes the card.
    mark = output.size();
    EXPECT_TRUE(clickUntil(595, 456, "[window] Wizard hidden")) << output.mid(mark).toStdString();
    EXPECT_TRUE(waitUntil([&] { return fileText(opened).count("http://shop.test") == 2; }, 20000))
        << fileText(opened).toStdString();
    drawn("create-closed");

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}

TEST_F(WizardDesktop, AFolderIsLinkedFromTheLinkPageAndServed) {
    if (IsSkipped()) return;
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("elsewhere")) + "/legacy";
    writePage(folder);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(openComposer()) << output.toStdString();
    settled("link-composer");

    // "Link Existing App" at the composer's top right.
    qsizetype mark = output.size();
    ASSERT_TRUE(clickUntil(1053, 153, "[window] Wizard page: link")) << output.mid(mark).toStdString();
    // The page asks for the folder at once, in a dialog of its own that gets the keyboard here without a window
    // manager only when given it; its file name field takes a typed path.
    const QString chooser = "^Select the folder of your existing PHP project\\.$";
    ASSERT_TRUE(waitUntil(
        [&] {
            return !tool("xdotool", {"search", "--onlyvisible", "--name", chooser}).isEmpty();
        },
        20000))
        << "no folder chooser";
    keys({"search", "--onlyvisible", "--name", chooser, "windowfocus", "--sync"});
    keys({"type", "--delay", "20", folder});
    keys({"key", "Return"});
    ASSERT_TRUE(waitUntil(
        [&] {
            return tool("xdotool", {"search", "--onlyvisible", "--name", chooser}).isEmpty();
        },
        20000))
        << "the chooser stayed open";
    settled("link-page");

    // Next links it under the name the folder gave, on PHP 8.2, and the site answers.
    mark = output.size();
    ASSERT_TRUE(clickUntil(1070, 472, "[window] Wizard page: link busy")) << output.mid(mark).toStdString();
    ASSERT_TRUE(printedSince(mark, "[window] Wizard page: link success", 60000)) << output.mid(mark).toStdString();
    EXPECT_TRUE(waitUntil([&] { return curl("legacy.test") == "Hello from legacy"; }, 30000))
        << curl("legacy.test").toStdString();
    EXPECT_TRUE(QFileInfo(base + "/config/tessik/Sites/legacy").isSymLink());
    settled("link-success");

    // Close leaves the card; the dashboard lists the linked site.
    mark = output.size();
    EXPECT_TRUE(clickUntil(1070, 472, "[window] Wizard hidden")) << output.mid(mark).toStdString();
    drawn("link-closed");

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}

TEST_F(WizardDesktop, ARepositoryIsClonedAndSetUpUntilItsSiteAnswersAndItsInspectorOpens) {
    if (IsSkipped()) return;
    if (QStandardPaths::findExecutable("git").isEmpty()) PLIX_SKIP_ROOT_ONLY() << "git is needed";
    calls = plix::testing::useRecordingComposerAndNpm(base);
    const QString sites = QDir::homePath() + "/Plix";
    platform::UserDefaults::standard().set("plix_sites_path", sites);
    // The code host: a bare repository of a framework app served by a loopback git daemon.
    const QString origin = QString::fromStdString(plix::testing::makeTempDir("origin"));
    plix::testing::writeFrameworkApp(origin + "/work", false);
    plix::testing::git(origin + "/work", {"init", "-q", "-b", "main"});
    plix::testing::git(origin + "/work", {"add", "."});
    plix::testing::git(origin + "/work",
                       {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "The shop"});
    plix::testing::git(origin, {"clone", "-q", "--bare", origin + "/work", origin + "/served/shop.git"});
    plix::testing::GitDaemon daemon(origin + "/served");

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(openComposer()) << output.toStdString();

    // "Clone Repository" at the composer's top right.
    qsizetype mark = output.size();
    ASSERT_TRUE(clickUntil(938, 153, "[window] Wizard page: clone form")) << output.mid(mark).toStdString();
    // The repository field has the keyboard; the project's name follows from the address.
    keys({"type", "--delay", "20", daemon.url("shop.git")});
    settled("clone-form");

    // Clone, enabled once the remote answered: the repository lands in the sites folder and the set-up's choices
    // show.
    mark = output.size();
    ASSERT_TRUE(clickUntil(1067, 512, "[window] Wizard page: status")) << output.mid(mark).toStdString();
    ASSERT_TRUE(printedSince(mark, "[window] Wizard page: clone setup", 60000)) << output.mid(mark).toStdString();
    EXPECT_TRUE(QFileInfo(sites + "/shop/tolvane").isFile());
    settled("clone-setup");

    // Step 1 of 2 (PHP, dependencies, .env), then Next; step 2 (SQLite, migrations, mail), then Set Up in the
    // same place.
    click(1070, 612);
    settled("clone-setup-2");
    mark = output.size();
    ASSERT_TRUE(clickUntil(1064, 612, "[window] Wizard page: status")) << output.mid(mark).toStdString();
    const QString expected = "Shop at http://shop.test over http, database migrated, key set";
    const bool served = waitUntil([&] { return curl("shop.test") == expected; }, 30000);
    if (!served) screenshot("clone-not-served");
    ASSERT_TRUE(served) << curl("shop.test").toStdString() << recordedCalls().toStdString()
                        << output.mid(mark).toStdString();
    EXPECT_TRUE(recordedCalls().contains("composer [install]")) << recordedCalls().toStdString();
    EXPECT_TRUE(fileText(sites + "/shop/.env").contains("MAIL_HOST=127.0.0.1"))
        << fileText(sites + "/shop/.env").toStdString();
    const QImage done = settled("clone-done");

    // "Show output" opens the clone's and set-up's output as their terminal printed it, at its newest line; the card
    // keeps its buttons where they were.
    click(628, 360);
    const QImage shown = settled("clone-output");
    EXPECT_NE(shown.copy(150, 330, 980, 100), done.copy(150, 330, 980, 100))
        << "the output panel opens below the toggle";

    // Done closes the card and opens the new site's inspector.
    mark = output.size();
    EXPECT_TRUE(clickUntil(686, 456, "[window] Wizard hidden")) << output.mid(mark).toStdString();
    EXPECT_TRUE(printedSince(mark, "[window] Inspector shown: http://shop.test")) << output.mid(mark).toStdString();
    settled("clone-inspector");

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}
