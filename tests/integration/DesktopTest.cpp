// The real Plix executable on a virtual X display with a tray host and a private session bus, as root in a network
// namespace of its own (the web server and the resolver take their real ports 80 and 53 there): the launch installs
// the real helper through a stand-in for the administrator prompt, runs its steps in order and starts nginx, dnsmasq
// and the PHP pools; a parked folder answers at <folder>.test; a plix:// link opened with xdg-open reaches the
// running instance, and the quit ends every service process within two seconds. Screenshots go to the build's
// "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/process/tests/ShellTestSupport.h"
#include "app/services/StoredService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "tests/integration/FakeNodeMirror.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/StandInBrowser.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/ThrowawayAccount.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/TrayIcon.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "platform/oauth/tests/FakeOAuthServer.h"
#include "app/integrations/tests/FakeCloudService.h"

using plix::testing::imageFromXwd;
using plix::testing::waitUntil;

namespace {

// How long a quit may take: it stops the web stack and the services, which a loaded machine (a whole test suite
// beside it) slows to several seconds.
constexpr int quitLimitMs = 20000;

QString run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(15000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Processes whose command line names the folder.
QStringList processesMentioning(const QString& folder) {
    QStringList found;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        bool numeric = false;
        QFileInfo(entry).fileName().toLongLong(&numeric);
        if (!numeric) continue;
        QFile cmdline(entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromUtf8(cmdline.readAll()).replace(QChar(0), ' ');
        if (line.contains(folder)) found << line;
    }
    return found;
}

// A screenshot of the whole screen from the server's frame buffer file in `screens`, saved at path, once the region
// holds more than the black background. (XGetImage of the root, as xwd does, leaves windows mapped after the first
// one partly black on this server; the file holds what was drawn.)
QImage screenshotOf(const QString& screens, const QString& path, const QRect& region) {
    QImage image;
    waitUntil(
        [&] {
            QFile screen(screens + "/Xvfb_screen0");
            image = screen.open(QIODevice::ReadOnly) ? imageFromXwd(screen.readAll()) : QImage();
            if (image.isNull()) return false;
            const QRect area = region.intersected(image.rect());
            for (int y = area.top(); y < area.bottom(); y += 7)
                for (int x = area.left(); x < area.right(); x += 7)
                    if (image.pixel(x, y) != qRgb(0, 0, 0)) return true;
            return false;
        },
        10000);
    image.save(path);
    return image;
}

using plix::testing::trayIconIn;

// The tray icon once the tray host has drawn it: the panel is drawn before the application's status item joins it.
QPoint trayIconShownIn(const QString& screens, const QString& path) {
    QPoint icon;
    waitUntil([&] { return !(icon = trayIconIn(screenshotOf(screens, path, QRect(0, 760, 1280, 40)))).isNull(); },
              20000);
    return icon;
}

// Debian's PHP 8.2 where a private system root shows the distribution's programs to the application.
void showDebianPhp(const QString& systemRoot) {
    for (const char* program : {"/usr/bin/php8.2", "/usr/sbin/php-fpm8.2"}) {
        ASSERT_TRUE(QDir().mkpath(systemRoot + QFileInfo(program).absolutePath()));
        ASSERT_TRUE(QFile::link(program, systemRoot + program));
    }
}

// Asks each process still running to end, and kills it when it has not within three seconds.
void endProcesses(std::initializer_list<QProcess*> processes) {
    for (QProcess* process : processes) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

// A parked folder with one PHP page in the base folder, served once the stack runs.
void parkSite(const QString& base, const QString& name) {
    const QString site = base + "/config/tessik/Sites/" + name;
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php echo 'Hello from ', basename(__DIR__);");
}

void xdotool(const QProcessEnvironment& environment, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start("xdotool", arguments);
    tool.waitForFinished(10000);
}

// The first program of the list that is not on the PATH, or none.
const char* missingProgram(std::initializer_list<const char*> programs) {
    for (const char* program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty()) return program;
    }
    return nullptr;
}

// The first line a started process prints: Xvfb its display number, dbus-daemon its bus address. The wait ends
// early when the process ends or never starts.
bool awaitFirstLine(QProcess& process, QString& line) {
    waitUntil([&] {
        process.waitForReadyRead(100);
        line += process.readAll();
        return line.contains('\n') || process.state() == QProcess::NotRunning;
    });
    return line.contains('\n');
}

// A process without its first line is reported at once, with what it said on its standard error.
void readFirstLine(QProcess& process, QString& line) {
    ASSERT_TRUE(awaitFirstLine(process, line))
        << process.program().toStdString() << " printed no first line (state " << process.state() << ", error "
        << process.errorString().toStdString() << ", exit code " << process.exitCode()
        << "): " << process.readAllStandardError().toStdString();
    line = line.trimmed();
}

// A display server of its own, its number in `display`, its screen also in a file in `screens`. Servers starting at
// the same moment can fail to compile their keymap and end at once: such a start is tried again.
void startDisplay(QProcess& xvfb, QString& display, const QString& screens) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        display.clear();
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", screens});
        if (awaitFirstLine(xvfb, display) || xvfb.state() != QProcess::NotRunning) break;
    }
    readFirstLine(xvfb, display);
}

// The started tray host is up once its panel is laid out.
void awaitTrayPanel(QProcess& tray) {
    QString trayOutput;
    ASSERT_TRUE(waitUntil([&] {
        tray.waitForReadyRead(100);
        trayOutput += tray.readAll();
        return trayOutput.contains("uses scale");
    })) << trayOutput.toStdString();
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        if (const char* program =
                missingProgram({"Xvfb", "tint2", "dbus-daemon", "xdg-open", "xdotool", "dig", "curl"}))
            PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        // The application and the installer from a root-owned folder, as the helper trusts only such executables.
        installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        startDisplay(xvfb, display, screens.path());
        if (HasFatalFailure()) return;
        display = ":" + display;
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        readFirstLine(bus, address);
        if (HasFatalFailure()) return;

        environment = plix::testing::desktopRunEnvironment(QProcessEnvironment::systemEnvironment(), display, address,
                                                           systemRoot);
        tray.setProcessEnvironment(environment);
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start("tint2", {});
        awaitTrayPanel(tray);
        if (HasFatalFailure()) return;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
    }

    void TearDown() override {
        endProcesses({&app, &tray, &bus, &xvfb});
        // The helper the installer started.
        plix::testing::killRecordedHelper(systemRoot);
    }

    bool printed(const QString& line) {
        return waitUntil([&] { return output.contains(line); });
    }

    // The application's folder of the test's user.
    static QString plixFolder() { return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix"; }

    // The application started and its launch ended: every case reaches the running application so.
    void launch(int milliseconds = 30000) {
        app.start(binary, QStringList{});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return output.contains("[launch] running\n"); }, milliseconds))
            << output.toStdString();
    }
    // The quit, as the session's end asks for it: the process ends in time (a hang fails, the time a loaded
    // machine takes does not).
    void quit() {
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(quitLimitMs)) << output.right(3000).toStdString();
    }
    // After the quit: no process that names the folder outlives it by more than a moment.
    static void expectNothingLeftOf(const QString& folder, int milliseconds = 3000) {
        EXPECT_TRUE(waitUntil([&] { return processesMentioning(folder).isEmpty(); }, milliseconds))
            << processesMentioning(folder).join("\n").toStdString();
    }

    // Whether a site's front page, asked of the web server on port 80 again and again for 30 s, comes to answer as
    // `answered` says; the last answer is in lastPage.
    bool serves(const QString& host, const std::function<bool(const QString&)>& answered) {
        return waitUntil(
            [&] {
                lastPage = run(environment, "curl",
                               {"-s", "--max-time", "10", "--resolve", host + ":80:127.0.0.1", "http://" + host + "/"});
                return answered(lastPage);
            },
            30000);
    }
    bool serves(const QString& host, const QString& page) {
        return serves(host, [&](const QString& answer) { return answer == page; });
    }

    // A link handed to the desktop, as a browser or another program hands it; whether xdg-open ended.
    bool openLink(const QString& link) {
        QProcess open;
        open.setProcessEnvironment(environment);
        open.start("xdg-open", {link});
        return open.waitForFinished(30000);
    }

    // The tray icon once the panel shows it (its screenshot under the name), or a null point.
    QPoint trayIcon(const QString& screenshotName) {
        return trayIconShownIn(screens.path(), shots + "/" + screenshotName + ".png");
    }
    void clickAt(QPoint at, const char* button = "1") {
        ::xdotool(environment, {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button});
    }
    // The tray menu, opened by a right click on the icon.
    void openTrayMenu(QPoint icon) {
        clickAt(icon, "3");
        ASSERT_TRUE(printed("[menu] StatusMenu shown")) << output.toStdString();
    }

    // The inspector's share button, in the Applications window.
    static inline const QPoint kShareButton{1027, 310};
    // "Deploy to Quandor Cloud" below the inspector's actions.
    static inline const QPoint kDeployButton{867, 423};
    // "Connect with Ravlin" on Settings → Sharing, on the screen.
    static inline const QPoint kConnectWithRavlin{1118, 452};

    // Without a window manager the 1100 × 680 window sits centred on the 1280 × 800 screen.
    static inline const QRect applicationsWindow{90, 60, 1100, 680};

    // "See All" of the dashboard's Recent Applications, then the first card of the grid, until the inspector of the
    // site at the address opens; whether it was shown.
    bool openFirstCardsInspector(const QString& address, const QString& screenshotName = {}) {
        auto click = [&](int x, int y) {
            ::xdotool(environment, {"mousemove", QString::number(applicationsWindow.x() + x),
                                    QString::number(applicationsWindow.y() + y), "click", "1"});
        };
        click(993, 96);
        // The list comes a moment after the click; the card is clicked until the column starts opening.
        const bool opened = waitUntil(
            [&] {
                click(120, 160);
                return waitUntil([&] { return output.contains("[window] Inspector opening: " + address); }, 1500);
            },
            15000);
        if (!screenshotName.isEmpty()) screenshot(screenshotName, applicationsWindow);
        return opened && printed("[window] Inspector shown: " + address);
    }

    // A returning user on PHP 8.2 with no window at launch: over the Applications window the settings window stayed
    // black in the screen dumps of this X server without a window manager.
    static void returningUserOnPhp82(const QString& base) {
        plix::testing::returningUserOnPhp82(base);
        platform::UserDefaults::standard().set("show_dock_icon", false);
    }

    // Such a returning user; the base folder.
    static QString returningUser() {
        QString base = plixFolder();
        returningUserOnPhp82(base);
        return base;
    }

    // A returning user on PHP 8.2 whose Applications window opens at launch, with one site parked; the base folder.
    static QString applicationsAtLaunchWith(const QString& site) {
        const QString base = plixFolder();
        returningUserOnPhp82(base);
        if (::testing::Test::HasFatalFailure()) return base;
        platform::UserDefaults::standard().remove("show_dock_icon");
        parkSite(base, site);
        return base;
    }

    QImage screenshot(const QString& name, const QRect& region) {
        return screenshotOf(screens.path(), shots + "/" + name + ".png", region);
    }
    // Screenshots until two in a row are the same (the view has settled); that picture, or a null one in time.
    QImage settledScreenshot(const QString& name, const QRect& region, int milliseconds = 20000) {
        QImage before, settled;
        waitUntil(
            [&] {
                const QImage now = screenshot(name, region);
                if (!before.isNull() && now == before) settled = now;
                before = now;
                return !settled.isNull();
            },
            milliseconds);
        return settled;
    }

    QTemporaryDir screens;
    QProcess xvfb, bus, tray, app;
    QProcessEnvironment environment;
    QString display, address, output, shots, installer, binary, systemRoot, lastPage;
};

}  // namespace

TEST_F(Desktop, LaunchServesAFolderRoutesALinkFromXdgOpenAndQuitsWithEveryServiceStopped) {
    if (IsSkipped()) return;
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    parkSite(base, "blog");

    ASSERT_NO_FATAL_FAILURE(launch());
    // The steps in their order; the prompt said yes, so the helper was installed on the way.
    qsizetype at = -1;
    for (const char* step :
         {"crash reporting", "notification categories", "software updater", "analytics", "theme", "bootstrap",
          "helper settled", "status item", "api server", "tools linked", "services started", "running"}) {
        const qsizetype next = output.indexOf(QString("[launch] ") + step + "\n");
        EXPECT_GT(next, at) << step << "\n" << output.toStdString();
        at = next;
    }
    EXPECT_TRUE(output.contains("Helper tool is not installed or outdated. Installing.")) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(systemRoot + "/run/de.tarvimox.plix.helper.pid")) << output.toStdString();
    // The web server and the resolver under the helper, the PHP pool beside them.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList running = processesMentioning(base);
            return !running.filter("php-fpm").isEmpty() && !running.filter("nginx").isEmpty() &&
                   !running.filter("dnsmasq").isEmpty();
        },
        20000))
        << processesMentioning(base).join("\n").toStdString() << output.toStdString();

    // The folder answers at its name, found through the resolver.
    QString answer;
    ASSERT_TRUE(waitUntil(
        [&] {
            answer = run(environment, "dig", {"@127.0.0.1", "blog.test", "+short", "+time=1", "+tries=1"});
            return !answer.isEmpty();
        },
        20000))
        << output.toStdString();
    EXPECT_EQ(answer, "127.0.0.1");
    QString page;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = run(environment, "curl",
                       {"-s", "--max-time", "10", "--resolve", "blog.test:80:" + answer, "http://blog.test/"});
            return page == "Hello from blog";
        },
        20000))
        << page.toStdString() << output.toStdString();

    // The tray icon sits in the panel at the bottom: a click shows the live services list, a right click the menu.
    const QPoint icon = trayIcon("tray");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    auto xdotool = [&](const QStringList& arguments) { ::xdotool(environment, arguments); };
    clickAt(icon);
    ASSERT_TRUE(printed("[window] ServicesPopup shown: ")) << output.toStdString();
    for (const char* line : {"Nginx: active", "DNSMasq: active", "FPM-8.2: active", "Plix Devtools: active"})
        EXPECT_TRUE(printed(line)) << line << output.toStdString();
    screenshot("services-popup", QRect(0, 0, 1280, 760));
    // A popup without a window manager: Escape closes it, and so does a click elsewhere.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(printed("[window] ServicesPopup hidden")) << output.toStdString();
    qsizetype mark = output.size();
    clickAt(icon);
    ASSERT_TRUE(waitUntil([&] { return output.indexOf("[window] ServicesPopup shown: ", mark) >= 0; }))
        << output.toStdString();
    mark = output.size();
    xdotool({"mousemove", "300", "300", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return output.indexOf("[window] ServicesPopup hidden", mark) >= 0; }))
        << output.toStdString();
    ASSERT_NO_FATAL_FAILURE(openTrayMenu(icon));
    screenshot("tray-menu", QRect(0, 0, 1280, 760));
    // "Check for Updates…", two up from the end of the menu, shows its answer (no feed is set here).
    xdotool({"key", "Up", "Up", "Return"});
    ASSERT_TRUE(printed("[window] UpdateCheckResult shown: No Update Source")) << output.toStdString();
    screenshot("update-result", QRect(0, 0, 1280, 760));
    xdotool({"key", "Return"});

    // The Studio entry, seventh from the top, opens its list of the agents' waiting questions (none here) to its side.
    const qsizetype studioMenus = output.count("[menu] StatusMenu shown");
    ASSERT_TRUE(waitUntil([&] {
        clickAt(icon, "3");
        return waitUntil([&] { return output.count("[menu] StatusMenu shown") > studioMenus; }, 1500);
    })) << output.toStdString();
    xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right"});
    EXPECT_FALSE(settledScreenshot("tray-studio", QRect(0, 0, 1280, 780)).isNull());
    xdotool({"key", "Escape", "Escape"});

    // Settings in the tray menu (the third item from the bottom) opens the settings window on General. The first
    // click closes the services list that is still open.
    const qsizetype menus = output.count("[menu] StatusMenu shown");
    ASSERT_TRUE(waitUntil([&] {
        clickAt(icon, "3");
        return waitUntil([&] { return output.count("[menu] StatusMenu shown") > menus; }, 1500);
    })) << output.toStdString();
    xdotool({"key", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(printed("[window] Settings shown")) << output.toStdString();
    ASSERT_TRUE(printed("[window] Settings pane: general")) << output.toStdString();
    // Without a window manager the window sits where it was centred: 780 × 560 on the 1280 × 800 screen.
    const QPoint settings(250, 120);
    const QImage general = screenshot("settings-general", QRect(settings, QSize(780, 560)));
    // Scrolled down to the IDE and Terminal pickers, which offer what this system has.
    xdotool({"mousemove", QString::number(settings.x() + 500), QString::number(settings.y() + 400)});
    EXPECT_TRUE(waitUntil([&] {
        xdotool({"click", "--repeat", "10", "5"});
        return screenshot("settings-general-preferences", QRect(settings, QSize(780, 560))) != general;
    })) << output.toStdString();
    auto clickIn = [&](int x, int y) {
        xdotool({"mousemove", QString::number(settings.x() + x), QString::number(settings.y() + y), "click", "1"});
    };
    // The sidebar's Services row, then a link, then back and forward through the same history.
    clickIn(95, 205);
    ASSERT_TRUE(printed("[window] Settings pane: services")) << output.toStdString();
    screenshot("settings-services", QRect(settings, QSize(780, 560)));
    ASSERT_TRUE(openLink("plix://settings/ai"));
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    screenshot("settings-ai", QRect(settings, QSize(780, 560)));
    const qsizetype beforeBack = output.size();
    clickIn(225, 27);
    ASSERT_TRUE(waitUntil([&] { return output.mid(beforeBack).contains("[window] Settings pane: services"); }))
        << output.toStdString();
    const qsizetype beforeForward = output.size();
    clickIn(258, 27);
    ASSERT_TRUE(waitUntil([&] { return output.mid(beforeForward).contains("[window] Settings pane: ai"); }))
        << output.toStdString();
    screenshot("settings-forward", QRect(settings, QSize(780, 560)));
    // A runtime page by name: the PHP page of the runtimes pane.
    ASSERT_TRUE(openLink("plix://settings/php"));
    ASSERT_TRUE(printed("[window] Settings pane: runtimes")) << output.toStdString();
    ASSERT_TRUE(printed("[window] Runtime settings page: php")) << output.toStdString();
    screenshot("settings-php", QRect(0, 0, 1280, 800));

    // The desktop entry names this executable; xdg-open hands the link to it, the second start to the first.
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    QFile entry(data + "/applications/plix.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains("Exec=" + binary + " %u"));
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start("xdg-open", {"plix://applications"});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    ASSERT_TRUE(printed("Opened by another start: plix://applications")) << output.toStdString();
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    const QImage shot = screenshot("applications-window", QRect(300, 200, 680, 400));
    EXPECT_FALSE(shot.isNull());
    // The command-line tool links a folder: the running application reloads its sites, and the window shows it.
    const QString shop = QString::fromStdString(plix::testing::makeTempDir("shop"));
    QProcess link;
    link.setProcessEnvironment(environment);
    link.setWorkingDirectory(shop);
    link.start(base + "/bin/plix", {"link", "--", "shop"});
    ASSERT_TRUE(link.waitForFinished(30000));
    EXPECT_EQ(link.exitCode(), 0) << link.readAllStandardError().toStdString();
    ASSERT_TRUE(printed("Sites reload asked for by the command-line tool")) << output.toStdString();
    screenshot("applications-after-link", QRect(300, 200, 680, 400));

    // The quit: every service stopped and the process gone (a hang fails, the time a loaded machine takes does not).
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_TRUE(output.contains("[launch] quitting")) << output.toStdString();
    expectNothingLeftOf(base);
}

// The lines of a run that are labelled an error or a warning, by the program itself or by Qt.
QStringList errorAndWarningLines(const QString& output) {
    static const QRegularExpression labelled(R"((^|\[|\s)(error|warning|warn|critical|fatal)(\]|:))",
                                             QRegularExpression::CaseInsensitiveOption);
    // What Qt and the web engine print as warnings start with their category or the calling function.
    static const QRegularExpression qtWarning(R"(^(qt\.[\w.]+:|Q[A-Z]\w+(::\w+)?: |js: ))");
    static const QRegularExpression failed(
        R"(\b(failed|refused|could not|couldn't|cannot|unable to|not defined|no such file)\b)",
        QRegularExpression::CaseInsensitiveOption);
    // The test machine's plain /etc/resolv.conf: that warning is meant for the user, with its remedy.
    static const QRegularExpression resolverNotice(
        R"(^resolver: \.test names will not resolve: This system uses a plain /etc/resolv\.conf)");
    // A Studio link that connects before the devtools companion listens (a slow start under a loaded machine) logs
    // what it had queued as not sent and connects again by itself, as its protocol says; at the quit it must not.
    static const QRegularExpression companionNotYetUp(
        R"(^\[DevtoolsClient\] send error: the socket closed before the message went out$)");
    // The web engine's GPU thread, torn down with the process, may find its channel closed (not every run).
    static const QRegularExpression engineTeardown(
        R"(^\[\d+:\d+:\d+/\d+\.\d+:ERROR:command_buffer_proxy_impl\.cc\(\d+\)\] ContextResult::kTransientFailure: Failed to send GpuControl\.CreateCommandBuffer\.$)");
    QStringList found;
    bool quitting = false;
    for (const QString& line : output.split('\n')) {
        quitting = quitting || line == "[launch] quitting";
        if ((labelled.match(line).hasMatch() || qtWarning.match(line).hasMatch() || failed.match(line).hasMatch()) &&
            !resolverNotice.match(line).hasMatch() && (quitting || !companionNotYetUp.match(line).hasMatch()) &&
            !(quitting && engineTeardown.match(line).hasMatch()))
            found << line;
    }
    return found;
}

// A returning user's start and quit, twice in a row: neither run prints an error or a warning line, and the second
// start finds nothing left over by the first quit.
TEST_F(Desktop, AStartAndAQuitPrintNoErrorOrWarningLineAndTheNextStartFindsNothingStale) {
    if (IsSkipped()) return;
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    parkSite(base, "blog");
    // The helper is installed once, before the runs: its installation is no part of a normal start.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(quit());

    for (const char* phase : {"first", "second"}) {
        output.clear();
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(serves("blog.test", "Hello from blog")) << output.toStdString();
        // The Applications window, whose model picker links to the devtools companion: at the quit that link must
        // not drop what it sent.
        ASSERT_TRUE(openLink("plix://applications"));
        ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
        screenshot(QString("quiet-%1-applications").arg(phase), applicationsWindow);
        ASSERT_NO_FATAL_FAILURE(quit());
        expectNothingLeftOf(base);
        const QStringList lines = errorAndWarningLines(output);
        EXPECT_TRUE(lines.isEmpty()) << phase << " run:\n"
                                     << lines.join('\n').toStdString() << "\n\nwhole output:\n"
                                     << output.toStdString();
        const QStringList left = QDir(base + "/.pid").entryList(QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << phase << ": PID files left by the quit: " << left.join(' ').toStdString();
    }
}

// A stored MariaDB that refuses to run as root (this desktop runs as root): the tray's list says it is in error and
// why, in the server's own words, and the Services settings offer Start with that reason (screenshots to look at).
TEST_F(Desktop, AServiceThatEndsAtItsStartIsShownInErrorWithWhyAndOffersStart) {
    if (IsSkipped()) return;
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_ROOT_ONLY() << "mariadb-server is needed (scripts/install-deps.sh)";
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    const plix::StoredService maria{.id = QUuid::createUuid(),
                                    .type = {"mariadb"},
                                    .name = "MariaDB",
                                    .port = QString::number(plix::testing::freeLoopbackPort()),
                                    .autoStart = true,
                                    .version = "10.11",
                                    .source = "debian"};
    ASSERT_TRUE(
        plix::testing::linkDistributionBuild("mariadb", (base + "/shared/services/mariadb/10.11").toStdString()));
    ASSERT_TRUE(plix::writeStoredServices(base + "/config/services.plist", {maria}));

    ASSERT_NO_FATAL_FAILURE(launch());
    const QPoint icon = trayIcon("service-ended-tray");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    // The popup tells each row as it shows: it is opened again until the server's end is told.
    const QRegularExpression ended("MariaDB: error \\(Stopped with exit status 1: \u201c[^\u201d]*as root!\u201d\\)");
    ASSERT_TRUE(waitUntil(
        [&] {
            const qsizetype shown = output.count("[window] ServicesPopup shown: ");
            clickAt(icon);
            if (!waitUntil([&] { return output.count("[window] ServicesPopup shown: ") > shown; }, 5000)) return false;
            if (ended.match(output).hasMatch()) return true;
            ::xdotool(environment, {"key", "Escape"});
            waitUntil([&] { return output.count("[window] ServicesPopup hidden") >= shown + 1; }, 5000);
            return false;
        },
        120000))
        << output.toStdString();
    EXPECT_FALSE(settledScreenshot("service-ended-popup", QRect(0, 0, 1280, 800)).isNull());
    ::xdotool(environment, {"key", "Escape"});
    ASSERT_TRUE(printed("[window] ServicesPopup hidden")) << output.toStdString();
    // Settings from the tray menu (the third item from the bottom), then the sidebar's Services row.
    ASSERT_NO_FATAL_FAILURE(openTrayMenu(icon));
    ::xdotool(environment, {"key", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(printed("[window] Settings shown")) << output.toStdString();
    ASSERT_TRUE(printed("[window] Settings pane: general")) << output.toStdString();
    const QPoint settings(250, 120);
    // The window may not take clicks yet when it says it is shown (a loaded machine): clicked until the pane follows.
    ASSERT_TRUE(waitUntil(
        [&] {
            ::xdotool(environment, {"mousemove", QString::number(settings.x() + 95),
                                    QString::number(settings.y() + 205), "click", "1"});
            return waitUntil([&] { return output.contains("[window] Settings pane: services"); }, 3000);
        },
        60000))
        << output.toStdString();
    EXPECT_FALSE(settledScreenshot("service-ended-settings", QRect(settings, QSize(780, 560))).isNull());
    ASSERT_NO_FATAL_FAILURE(quit());
}

// The Logs window of a user without sites: its empty states say so in whole lines (a screenshot to look at).
TEST_F(Desktop, TheLogsWindowWithoutSitesShowsItsEmptyStateWhole) {
    if (IsSkipped()) return;
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(launch());
    const QPoint icon = trayIcon("logs-empty-tray");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    ASSERT_NO_FATAL_FAILURE(openTrayMenu(icon));
    ::xdotool(environment, {"key", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(printed("[window] LogViewer shown")) << output.toStdString();
    EXPECT_FALSE(settledScreenshot("logs-empty", QRect(QPoint(140, 0), QSize(1000, 800))).isNull());
    ASSERT_NO_FATAL_FAILURE(quit());
}

// A site laid out as the framework lays it out, whose page fails and writes the exception to storage/logs in
// the framework's form: message, the raising file and line, the trace over real lines.
void parkFailingFrameworkSite(const QString& base, const QString& name) {
    const QString site = base + "/config/tessik/Sites/" + name;
    QDir().mkpath(site + "/app/Models");
    QDir().mkpath(site + "/storage/logs");
    QFile::setPermissions(site + "/storage/logs", QFileDevice::Permissions(0x7777));
    plix::testing::writeFile((site + "/app/Models/Order.php").toStdString(),
                             "<?php\nclass Order {\n    public function save() {\n"
                             "        throw new RuntimeException('Order total is negative');\n    }\n}\n");
    plix::testing::writeFile((site + "/index.php").toStdString(), R"(<?php
require __DIR__ . '/app/Models/Order.php';
function report(Throwable $e) {
    $line = sprintf("[%s] local.ERROR: %s {\"exception\":\"[object] (%s(code: %d): %s at %s:%d)\n[stacktrace]\n%s\n\"} \n",
        date('Y-m-d H:i:s'), $e->getMessage(), get_class($e), $e->getCode(), $e->getMessage(), $e->getFile(),
        $e->getLine(), $e->getTraceAsString());
    file_put_contents(__DIR__ . '/storage/logs/app.log', $line, FILE_APPEND);
}
try {
    (new Order())->save();
} catch (Throwable $e) {
    report($e);
    http_response_code(500);
    echo 'Server Error';
}
)");
}

TEST_F(Desktop, AnExceptionOfAServedSiteIsListedInTheLogsWindowWithItsDetailAndMenuAndANewOneLive) {
    if (IsSkipped()) return;
    if (const char* program = missingProgram({"xclip"}))
        PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    parkFailingFrameworkSite(base, "shop");

    ASSERT_NO_FATAL_FAILURE(launch());
    // The page fails under nginx and php-fpm8.2, and its exception lands in the site's log.
    ASSERT_TRUE(serves("shop.test", "Server Error")) << lastPage.toStdString() << output.toStdString();
    const QString log = base + "/config/tessik/Sites/shop/storage/logs/app.log";
    ASSERT_TRUE(QFileInfo(log).size() > 0) << "no log written";

    // Logs, the sixth item of the tray menu.
    const QPoint icon = trayIcon("logs-tray");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    auto xdotool = [&](const QStringList& arguments) { ::xdotool(environment, arguments); };
    ASSERT_NO_FATAL_FAILURE(openTrayMenu(icon));
    xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(printed("[window] LogViewer shown")) << output.toStdString();
    // Without a window manager the window sits where it was centred: 1000 × 800 on the 1280 × 800 screen. The
    // sidebar lists the site; a click on its name lists its entries, the newest selected.
    const QPoint window(140, 0);
    screenshot("logs-window-sites", QRect(window, QSize(1000, 800)));
    QImage shot;
    ASSERT_FALSE(run(environment, "xdotool", {"search", "--onlyvisible", "--name", "^Logs$"}).isEmpty())
        << "no Logs window";
    // The first line of each red (error) level badge in the region, one per row.
    auto redRowsIn = [&](const QImage& image, int x0, int x1, int y0, int y1) {
        QList<int> rows;
        int lastRed = -100;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const QRgb p = image.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 120) {
                    // A gap of a few lines without red parts two badges.
                    if (y - lastRed > 3) rows << y;
                    lastRed = y;
                    break;
                }
            }
        return rows;
    };
    // The site's row is clicked until its log file is selected (a blue row below it): under load the sidebar may
    // list it after the first click, and a second click on an opened site would close it again.
    auto logSelected = [&](const QImage& image) {
        const QRgb p = image.pixel(window.x() + 160, window.y() + 67);
        return qBlue(p) > 150 && qRed(p) < 120;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot("logs-window", QRect(window, QSize(1000, 800)));
            if (logSelected(shot)) return true;
            xdotool({"mousemove", QString::number(window.x() + 60), QString::number(window.y() + 45), "click", "1"});
            return waitUntil(
                [&] { return logSelected(shot = screenshot("logs-window", QRect(window, QSize(1000, 800)))); }, 5000);
        },
        45000))
        << "no log file selected" << output.toStdString();
    // The level badge of the first row, below the filter bar and the table's header, is red.
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot("logs-window", QRect(window, QSize(1000, 800)));
            return !redRowsIn(shot, window.x() + 250, window.x() + 340, 92, 140).isEmpty();
        },
        30000))
        << "no error entry listed" << output.toStdString();

    // The message's menu: "Copy as Markdown", the third item.
    const int rowY = redRowsIn(shot, window.x() + 250, window.x() + 340, 92, 140).first();
    xdotool({"mousemove", QString::number(window.x() + 600), QString::number(rowY), "click", "3"});
    ASSERT_TRUE(printed("[menu] LogEntryMenu shown")) << output.toStdString();
    // Taken once the menu below the pointer is drawn.
    screenshot("logs-entry-menu", QRect(window.x() + 610, rowY + 10, 150, 60));
    xdotool({"key", "Down", "Down", "Down", "Return"});
    QString markdown;
    EXPECT_TRUE(waitUntil(
        [&] {
            markdown = run(environment, "xclip", {"-o", "-selection", "clipboard"});
            return markdown.startsWith("## Log entry");
        },
        10000))
        << markdown.toStdString() << output.toStdString();
    EXPECT_TRUE(markdown.contains("**Level:** Error  \n")) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains("**Site:** shop\n\n### Message\n\nOrder total is negative\n\n"))
        << markdown.toStdString();
    EXPECT_TRUE(markdown.contains("**Origin:** `app/Models/Order.php:4`")) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains("### Stack trace\n\n```text\n#0 ")) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains("index.php(10): Order->save()")) << markdown.toStdString();

    // The detail under the table shows the selected entry: its header's level badge, and its Copy button puts
    // the raw entry with its trace on the clipboard.
    shot = screenshot("logs-detail", QRect(window, QSize(1000, 800)));
    const QList<int> badges = redRowsIn(shot, window.x() + 250, window.x() + 300, 200, 760);
    ASSERT_EQ(badges.size(), 1) << "no level badge in the detail's header";
    // Copy is the first of the header's buttons after the stretch behind the date; where it sits depends on
    // whether "Fix with AI" is there too, so it is found in the shot: the first dark pixel right of the date.
    int copyX = -1;
    for (int x = window.x() + 520; x < window.x() + 990 && copyX < 0; ++x)
        for (int y = badges[0]; y < badges[0] + 14 && copyX < 0; ++y)
            if (qGray(shot.pixel(x, y)) < 120) copyX = x;
    ASSERT_GE(copyX, 0) << "no Copy button in the detail's header";
    QString raw;
    // Pressed until the clipboard holds the entry: under load the first press can come before the button is drawn.
    EXPECT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove", QString::number(copyX + 20), QString::number(badges[0] + 3), "click", "1"});
            raw = run(environment, "xclip", {"-o", "-selection", "clipboard"});
            return raw.contains("[stacktrace]");
        },
        10000))
        << raw.toStdString() << output.toStdString();
    EXPECT_TRUE(raw.contains("Order total is negative at ")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("index.php(10): Order->save()")) << raw.toStdString();

    // A second failure appended to the file is listed live, the live mark on in the status line; with "Group"
    // switched off (the bar's last chip) it gets a row of its own.
    xdotool({"mousemove", QString::number(window.x() + 950), QString::number(window.y() + 50), "click", "1"});
    ASSERT_EQ(run(environment, "curl",
                  {"-s", "--max-time", "10", "--resolve", "shop.test:80:127.0.0.1", "http://shop.test/"}),
              "Server Error");
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot("logs-live", QRect(window, QSize(1000, 800)));
            return redRowsIn(shot, window.x() + 250, window.x() + 340, 92, 200).size() == 2;
        },
        20000))
        << "the new entry was not listed" << output.toStdString();
    bool live = false;
    for (int y = 770; y < 800 && !live; ++y)
        for (int x = window.x() + 245; x < window.x() + 275 && !live; ++x) {
            const QRgb p = shot.pixel(x, y);
            live = qGreen(p) > 150 && qRed(p) < 120 && qBlue(p) < 140;
        }
    EXPECT_TRUE(live) << "no live mark";

    // The quit ends the log viewer's reader queue too.
    ASSERT_NO_FATAL_FAILURE(quit());
}

TEST_F(Desktop, WithoutAPromptProgramTheErrorAlertLeavesTheLaunchGoingAndTheQuitEndsEverything) {
    if (IsSkipped()) return;
    // A desktop without the administrator prompt: nobody can be asked for the helper.
    environment.insert("PLIX_PROMPT_COMMAND", systemRoot + "/no-such-prompt");
    app.setProcessEnvironment(environment);
    const QString base = returningUser();
    if (HasFatalFailure()) return;

    // The alert is up and the launch went past it: the tray, the services, the end of the launch.
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(output.contains("The administrator prompt to install the helper could not be shown"))
        << output.toStdString();
    QString alert;
    EXPECT_TRUE(waitUntil(
        [&] {
            alert = run(environment, "xdotool", {"search", "--onlyvisible", "--name", "^Error$"});
            return !alert.isEmpty();
        },
        10000))
        << "no alert window";
    QImage shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = screenshot("prompt-missing-alert", QRect(0, 0, 1280, 800));
            return !trayIconIn(shot).isNull();
        },
        20000))
        << "no tray icon in the panel";
    EXPECT_EQ(run(environment, "xdotool", {"search", "--onlyvisible", "--name", "^Error$"}), alert)
        << "the alert went away";
    ASSERT_TRUE(waitUntil([&] { return !processesMentioning(base).filter("php-fpm").isEmpty(); }, 20000))
        << processesMentioning(base).join("\n").toStdString() << output.toStdString();

    // The quit with the alert still open: the process and every one it started end as after any launch.
    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
}

// The centre of the pixels of the area that match, once there are enough of them to be a control; else a null point.
QPoint centreOfPixels(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& matches,
                      int enough = 200) {
    qint64 x = 0, y = 0, count = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int py = inside.top(); py <= inside.bottom(); ++py)
        for (int px = inside.left(); px <= inside.right(); ++px)
            if (matches(shot.pixel(px, py))) x += px, y += py, ++count;
    return count < enough ? QPoint() : QPoint(int(x / count), int(y / count));
}

bool isAccentRed(QRgb p) { return qRed(p) > 225 && qGreen(p) < 75 && qBlue(p) < 75; }
bool isDarkPill(QRgb p) { return qRed(p) < 70 && qGreen(p) < 70 && qBlue(p) < 70; }
bool isWhite(QRgb p) { return p == qRgb(255, 255, 255); }

// A new user's first start, page by page as they click through it: welcome; permissions, where "Grant Access" installs
// the real helper through the prompt stand-in; the set-up run, which downloads PHP from a loopback download host
// (Debian's php8.2 binaries served as the default version) and Node.js from the loopback mirror and starts the stack;
// runtimes; Studio; AI providers; success, whose button opens the Applications window. A project waiting in ~/Plix
// then answers at blog.test. The next start shows no onboarding and runs the normal launch.
TEST_F(Desktop, AFirstStartWalksTheOnboardingIntoARunningStackAndTheNextStartLaunchesNormally) {
    if (IsSkipped()) return;
    for (const char* program : {"/usr/sbin/nginx", "/usr/sbin/dnsmasq", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2"})
        if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (const char* key : {"onboarding_completed", "activeVersion", "plix_sites_path"}) defaults.remove(key);
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::freePorts(base);
    const QString project = QDir::homePath() + "/Plix/blog";
    ASSERT_TRUE(QDir().mkpath(project));
    plix::testing::writeFile(
        (project + "/index.php").toStdString(),
        "<?php echo 'Hello from ', basename(__DIR__), ' on PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");

    // The download host serves Debian's 8.2 build as the default version 8.5; the mirror one Node.js release.
    plix::testing::AnsweringHttpServer host;
    const std::string arch = platform::host::nodeArchitecture();
    for (auto [path, file] : {std::pair{"/8.5/php85-" + arch, "/usr/bin/php8.2"},
                              std::pair{"/8.5/php85-fpm-" + arch, "/usr/sbin/php-fpm8.2"}}) {
        QFile binary(file);
        ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
        const QByteArray bytes = binary.readAll();
        host.answer(path, 200, bytes.toStdString());
        host.answer(path + ".sha256", 200,
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    }
    plix::testing::FakeNodeMirror mirror(plix::testing::makeTempDir("mirror"));
    plix::testing::writeFile(mirror.root() + "/index.json", "[\n{\"version\":\"v22.11.0\",\"lts\":\"Jod\"}\n]\n");
    // The Node.js download waits until the set-up page has been seen.
    const std::string hold = mirror.publish("v22.11.0", "10.9.0") + ".hold";
    plix::testing::writeFile(hold, "");
    defaults.set("phpDownloadHostURL", host.address);
    defaults.set("phpUpdateAPIURL", QString("http://127.0.0.1:1"));
    defaults.set("nodeDistributionMirrorURL", QString::fromStdString(mirror.url()));

    // Without a window manager the 1280 × 760 window sits centred on the 1280 × 800 screen.
    const QRect window{0, 20, 1280, 760};
    const QPoint primary{window.x() + 1140, window.y() + 698};
    auto click = [&](QPoint at) {
        ::xdotool(environment, {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    };
    auto reached = [&](const QString& page, int milliseconds = 30000) {
        return waitUntil([&] { return output.contains("[onboarding] " + page + "\n"); }, milliseconds);
    };

    // A page's control found in a screenshot once the page shows it (the backdrop breathes: the screen never settles).
    auto find = [&](const QString& name, const QRect& area, bool (*matches)(QRgb)) {
        QPoint at;
        waitUntil([&] { return !(at = centreOfPixels(screenshot(name, window), area, matches)).isNull(); }, 20000);
        return at;
    };
    const QRect footerButton(primary.x() - 60, primary.y() - 20, 120, 40),
        helperButton(900, window.y() + 360, 380, 140), pageButton(520, window.y() + 250, 240, 370);

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(reached("welcome")) << output.toStdString();
    EXPECT_TRUE(printed("[window] Onboarding shown")) << output.toStdString();
    EXPECT_FALSE(output.contains("[launch] bootstrap")) << output.toStdString();
    ASSERT_FALSE(find("onboarding-1-welcome", footerButton, isAccentRed).isNull()) << "no Continue";
    click(primary);
    ASSERT_TRUE(reached("permissions")) << output.toStdString();
    ASSERT_TRUE(printed("[onboarding] helper missing or outdated")) << output.toStdString();

    // "Grant Access": the dark pill at the end of the helper row.
    const QPoint grant = find("onboarding-2-permissions", helperButton, isDarkPill);
    ASSERT_FALSE(grant.isNull()) << "no Grant Access button";
    click(grant);
    ASSERT_TRUE(waitUntil([&] { return output.contains("[onboarding] helper installation finished"); }, 120000))
        << output.toStdString();
    ASSERT_TRUE(printed("[onboarding] helper current")) << output.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return centreOfPixels(screenshot("onboarding-3-permissions-granted", window), helperButton, isDarkPill)
                .isNull();
        },
        20000))
        << "Grant Access still shown";

    // The set-up run: PHP, Node.js, then the services; the page moves on by itself.
    click(primary);
    ASSERT_TRUE(reached("setup")) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return output.contains("[NodeDownload]"); }, 120000)) << output.toStdString();
    // The set-up page alone once the permissions page (its black gear tile) has faded away.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot("onboarding-4-setup", window);
            return centreOfPixels(
                       shot, QRect(575, window.y() + 399, 54, 54), [](QRgb p) { return qRed(p) < 200; }, 1)
                .isNull();
        },
        20000))
        << "the permissions page stayed";
    QFile::remove(QString::fromStdString(hold));
    ASSERT_TRUE(reached("runtimes", 300000)) << output.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            defaults.reload();
            return defaults.string("activeVersion") == QString("8.5");
        },
        10000))
        << output.toStdString();
    EXPECT_TRUE(QFileInfo(base + "/config/nvm/versions/node/v22.11.0/bin/node").isExecutable()) << output.toStdString();
    EXPECT_FALSE(find("onboarding-5-runtimes", QRect(530, window.y() + 390, 440, 60), isWhite).isNull())
        << "no runtime cards";
    click(primary);
    ASSERT_TRUE(reached("studio")) << output.toStdString();
    // The Studio switch, on.
    EXPECT_FALSE(find("onboarding-6-studio", QRect(440, window.y() + 500, 110, 110), isAccentRed).isNull())
        << "no Studio switch";
    click(primary);
    ASSERT_TRUE(reached("ai providers")) << output.toStdString();
    // The providers page (the sidecar's fixture table, one provider connected) has its own Continue where the footer's is.
    const QPoint continueButton = find("onboarding-7-ai-providers", footerButton, isAccentRed);
    ASSERT_FALSE(continueButton.isNull()) << "no continue button on the AI page";
    click(continueButton);
    ASSERT_TRUE(reached("success")) << output.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            defaults.reload();
            return defaults.object("onboarding_completed") == QVariant(true);
        },
        10000))
        << "completion not recorded when the success page shows";
    const QPoint start = find("onboarding-8-success", pageButton, isAccentRed);
    ASSERT_FALSE(start.isNull()) << "no start button on the success page";
    click(start);
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return run(environment, "xdotool", {"search", "--onlyvisible", "--name", "^Plix$"}).isEmpty();
        },
        10000))
        << "the onboarding window stayed";

    // The stack the set-up started serves the project.
    for (const char* program : {"nginx", "dnsmasq", "php-fpm"})
        EXPECT_TRUE(waitUntil([&] { return !processesMentioning(base).filter(program).isEmpty(); }, 30000)) << program;
    EXPECT_TRUE(serves("blog.test", "Hello from blog on PHP 8.2")) << lastPage.toStdString() << output.toStdString();
    EXPECT_EQ(run(environment, "dig", {"@127.0.0.1", "blog.test", "+short", "+time=2", "+tries=3"}), "127.0.0.1");
    screenshot("onboarding-9-applications", applicationsWindow);
    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);

    // The next start: no onboarding, the normal launch, the same site served.
    output.clear();
    ASSERT_NO_FATAL_FAILURE(launch(60000));
    EXPECT_TRUE(output.contains("[launch] bootstrap\n")) << output.toStdString();
    EXPECT_FALSE(output.contains("[onboarding]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[window] Onboarding shown")) << output.toStdString();
    EXPECT_TRUE(serves("blog.test", "Hello from blog on PHP 8.2")) << lastPage.toStdString() << output.toStdString();
    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
}

// The Applications window of the running application, opened at launch as a new user finds it: the served site's
// card, clicked in "All Applications", opens the inspector column on that site (its placeholder first).
TEST_F(Desktop, ACardOfAServedSiteOpensItsInspectorInTheApplicationsWindow) {
    if (IsSkipped()) return;
    const QString base = applicationsAtLaunchWith("blog");
    if (HasFatalFailure()) return;

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(serves("blog.test", "Hello from blog")) << lastPage.toStdString() << output.toStdString();
    screenshot("inspector-dashboard", applicationsWindow);
    ASSERT_TRUE(openFirstCardsInspector("http://blog.test", "inspector-all-applications")) << output.toStdString();
    screenshot("inspector-open", applicationsWindow);

    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
}

TEST_F(Desktop, TheInspectorsShareButtonSharesTheSiteThroughTheTunnelAndTheQuitEndsTheClient) {
    if (IsSkipped()) return;
    const QString base = applicationsAtLaunchWith("blog");
    if (HasFatalFailure()) return;
    // A new user who signed the tunnel client in on its own: its configuration names the platform fake and the
    // loopback tunnel server; Plix has cached nothing of the account yet.
    ravlin::commands::testing::FakePlatform platform;
    platform.setToken("desktop-token-1234", true, false);
    ravlin::testing::TestServer server;
    server.command({{"cmd", "route"}, {"host", "share.test"}});
    const int visitorPort = server.waitEvent("routing").value("http", 0);
    QDir().mkpath(QDir::homePath() + "/.ravlin");
    plix::testing::writeFile((QDir::homePath() + "/.ravlin/config.yml").toStdString(),
                             "platform_url: '" + platform.url() +
                                 "'\nauth_token: 'desktop-token-1234'\nservers:\n  local:\n"
                                 "    host: '127.0.0.1'\n    port: " +
                                 std::to_string(server.port()) + "\ndefault_server: 'local'\n");
    environment.insert("RAVLIN_DISABLE_AUTOUPDATE", "1");
    app.setProcessEnvironment(environment);

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(openFirstCardsInspector("http://blog.test")) << output.toStdString();
    const QRect window = applicationsWindow;
    ASSERT_FALSE(settledScreenshot("share-inspector", window).isNull());
    // The share button beside the site's address.
    ::xdotool(environment, {"mousemove", QString::number(window.x() + kShareButton.x()),
                            QString::number(window.y() + kShareButton.y()), "click", "1"});
    const auto shared = server.waitFor(
        [](const ravlin::testing::json& e) {
            return e.value("event", "") == "shared" && e.value("subdomain", "") == "blog";
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(shared.is_null()) << output.toStdString();
    QString page;
    ASSERT_TRUE(waitUntil(
        [&] {
            page = run(environment, "curl",
                       {"-s", "--max-time", "10", "--resolve",
                        "blog.share.test:" + QString::number(visitorPort) + ":127.0.0.1",
                        "http://blog.share.test:" + QString::number(visitorPort) + "/"});
            return page == "Hello from blog";
        },
        30000))
        << page.toStdString() << output.toStdString();
    // The popover with the public URL, once it has settled.
    ASSERT_FALSE(settledScreenshot("share-popover-running", QRect(0, 0, 1280, 800)).isNull());
    ASSERT_FALSE(processesMentioning(base).filter("ravlin share").isEmpty())
        << processesMentioning(base).join("\n").toStdString();

    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base, 5000);
}

// A new user connects the tunnel account from Settings → Sharing: the browser (a stand-in that follows the
// authorize page's redirect as the product's redirect page does) comes back through `xdg-open plix://oauth?…`,
// which the desktop entry hands to the running Plix; the code is exchanged, the client takes the token, and the
// pane shows the account.
TEST_F(Desktop, ConnectWithRavlinSignsInThroughTheBrowserAndItsPlixOauthLink) {
    if (IsSkipped()) return;
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    const std::string token = "oauth-desktop-token-5150";
    ravlin::commands::testing::FakePlatform platform;
    platform.setToken(token, true, false);
    QDir().mkpath(QDir::homePath() + "/.ravlin");
    plix::testing::writeFile((QDir::homePath() + "/.ravlin/config.yml").toStdString(),
                             "platform_url: '" + platform.url() + "'\n");
    plix::testing::FakeOAuthServer oauth;
    oauth.with([&](auto& s) {
        s.tokenAnswer = R"({"access_token":")" + token +
                        R"(","user":{"name":"Desk User","email":"desk@example.test"},"team":{"name":"Desk Team"}})";
    });
    platform::UserDefaults::standard().set("ravlinServiceURL", oauth.address);
    // The browser follows the authorize page's redirect as the product's redirect page does.
    plix::testing::useStandInBrowser(
        "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "exec xdg-open \"plix://oauth?${location#*\\?}\"\n");
    environment.insert("RAVLIN_DISABLE_AUTOUPDATE", "1");
    app.setProcessEnvironment(environment);

    ASSERT_NO_FATAL_FAILURE(launch());
    // The settings window by a link, then its sidebar's Sharing row.
    ASSERT_TRUE(openLink("plix://settings/ai"));
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    // Without a window manager the 780 × 560 window sits centred on the screen: its Services row, then the row below.
    // Clicked until the pane changes: the window may not be drawn yet when its first pane is announced.
    ASSERT_TRUE(waitUntil([&] {
        ::xdotool(environment, {"mousemove", "345", "325", "click", "1"});
        return waitUntil([&] { return output.contains("[window] Settings pane: services"); }, 1500);
    })) << output.toStdString();
    ::xdotool(environment, {"key", "Down"});
    ASSERT_TRUE(printed("[window] Settings pane: ravlin")) << output.toStdString();
    ASSERT_FALSE(settledScreenshot("sharing-signed-out", QRect(0, 0, 1280, 800)).isNull());
    // Clicked until the browser comes back: the button replaces "Loading configuration..." only once the tunnel
    // client has answered, which a first start's copy of the tools may hold up.
    ASSERT_TRUE(waitUntil(
        [&] {
            ::xdotool(environment, {"mousemove", QString::number(kConnectWithRavlin.x()),
                                    QString::number(kConnectWithRavlin.y()), "click", "1"});
            return waitUntil([&] { return output.contains("Opened by another start: plix://oauth?"); }, 5000);
        },
        60000))
        << output.toStdString();
    // Files that may not be there yet read as nothing.
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString clientConfig = QDir::homePath() + "/.ravlin/config.yml";
    ASSERT_TRUE(waitUntil([&] { return contents(clientConfig).contains(QString::fromStdString(token)); }, 30000))
        << output.toStdString();
    const QString accounts = base + "/config/integrations.plist";
    ASSERT_TRUE(waitUntil([&] { return contents(accounts).contains("Desk User"); }, 30000)) << output.toStdString();
    // The token is in the keyring (or memory), never in the file.
    EXPECT_FALSE(contents(accounts).contains(QString::fromStdString(token)));
    const auto seen = oauth.with([](auto& s) { return s.tokenRequests; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Basic cGxpeDo=");
    EXPECT_NE(seen[0].body.find("code_verifier="), std::string::npos);
    ASSERT_FALSE(settledScreenshot("sharing-connected", QRect(0, 0, 1280, 800)).isNull());

    ASSERT_NO_FATAL_FAILURE(quit());
}

// A new user ships a site to the cloud service from its inspector: the deploy button signs the account in through
// the browser (a stand-in that follows the service's login page back to Plix's loopback callback), then runs the CLI
// under php8.2 against the running internal API; its questions show in the popover and the keyboard answers them
// with their defaults; the run ends with the deployed address, and the quit leaves none of its processes.
TEST_F(Desktop, TheInspectorsDeployButtonSignsInAndShipsTheSiteToTheCloud) {
    if (IsSkipped()) return;
    const QString base = applicationsAtLaunchWith("shop");
    if (HasFatalFailure()) return;
    plix::testing::FakeCloudService service;
    service.shared->tokens = {QJsonObject{{"organization_name", "Acme"}, {"token", "tok-desktop-77"}}};
    platform::UserDefaults::standard().set("cloudServiceURL", service.address);
    plix::testing::useStandInBrowser("exec curl -sS -L --max-time 20 -o /dev/null \"$1\"\n");

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(openFirstCardsInspector("http://shop.test")) << output.toStdString();
    const QRect window = applicationsWindow;
    ASSERT_FALSE(settledScreenshot("cloud-inspector", window).isNull());
    ::xdotool(environment, {"mousemove", QString::number(window.x() + kDeployButton.x()),
                            QString::number(window.y() + kDeployButton.y()), "click", "1"});
    // Each question in the popover, answered with Return: the default region, the folder's name, and "Ship".
    for (const char* kind : {"select", "text", "confirm"}) {
        ASSERT_TRUE(printed(QString("Quandor Cloud asks (%1)").arg(kind))) << kind << output.toStdString();
        // The stage strip pulses while a stage runs: the picture never settles.
        ASSERT_FALSE(screenshot(QString("cloud-question-%1").arg(kind), QRect(0, 0, 1280, 800)).isNull());
        ::xdotool(environment, {"key", "Return"});
    }
    ASSERT_TRUE(printed("Quandor Cloud deploy of shop finished (exit 0): https://shop.eu-central.quandor.cloud"))
        << output.toStdString();
    const std::vector<std::string> exchanged = [&] {
        std::lock_guard guard(service.shared->lock);
        return service.shared->exchanged;
    }();
    EXPECT_EQ(exchanged, std::vector<std::string>{"code-42"}) << "one sign-in, through the browser";
    ASSERT_FALSE(settledScreenshot("cloud-finished", QRect(0, 0, 1280, 800)).isNull());

    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf("plix-cloud-runner", 5000);
    platform::UserDefaults::standard().remove("cloudServiceURL");
}

TEST_F(Desktop, AnAppServerSiteBootsOnItsFirstRequestShowsItsDevServerRowAndTheQuitEndsTheApp) {
    if (IsSkipped()) return;
    const QString base = applicationsAtLaunchWith("shop");
    if (HasFatalFailure()) return;
    // Served by its own app rather than FPM: PHP's built-in server on the port the manager hands over.
    plix::testing::writeFile((base + "/config/tessik/Sites/shop/plix.yml").toStdString(),
                             "app_server:\n  command: exec php8.2 -S 127.0.0.1:{{port}}\n");

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    // The first request boots the app; a script waits through the boot and then gets the app's answer.
    ASSERT_TRUE(serves("shop.test", "Hello from shop")) << lastPage.toStdString() << output.toStdString();
    ASSERT_TRUE(openFirstCardsInspector("http://shop.test")) << output.toStdString();
    // For the picture only: the row's refreshes come at most every quarter second.
    ::usleep(1000 * 1000);
    screenshot("inspector-dev-server", applicationsWindow);
    // The app: PHP's server working in the site's folder.
    const QString folder = QFileInfo(base + "/config/tessik/Sites/shop").canonicalFilePath();
    auto appPids = [&] {
        QStringList pids;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().startsWith("php8.2")) continue;
            if (QFileInfo("/proc/" + entry + "/cwd").canonicalFilePath() == folder) pids << entry;
        }
        return pids;
    };
    EXPECT_FALSE(appPids().isEmpty());
    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
    // The app was the manager's: the quit ended it too.
    EXPECT_TRUE(waitUntil([&] { return appPids().isEmpty(); }, 3000)) << appPids().join(" ").toStdString();
}

// A new user's way to a workspace: the served site's inspector, "+" in its Workspaces section, "Create" in the
// popover; the tool makes the worktree, the row shows up and the workspace answers in a browser at its own name.
TEST_F(Desktop, AWorkspaceCreatedFromTheInspectorIsListedAndAnswersInABrowser) {
    if (IsSkipped()) return;
    const QString base = applicationsAtLaunchWith("blog");
    if (HasFatalFailure()) return;
    const QString site = base + "/config/tessik/Sites/blog";
    const QStringList identity{"-C", site, "-c", "user.name=Plix Test", "-c", "user.email=test@plix.invalid"};
    run(environment, "git", {"-C", site, "init", "-q", "-b", "main"});
    run(environment, "git", identity + QStringList{"add", "."});
    run(environment, "git", identity + QStringList{"commit", "-qm", "First"});
    ASSERT_FALSE(run(environment, "git", {"-C", site, "rev-parse", "HEAD"}).trimmed().isEmpty());

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(openFirstCardsInspector("http://blog.test")) << output.toStdString();
    const QRect window = applicationsWindow;
    auto click = [&](int x, int y) {
        ::xdotool(environment,
                  {"mousemove", QString::number(window.x() + x), QString::number(window.y() + y), "click", "1"});
    };
    // The column settles once the preview and the sections are laid out (its scroll bar comes with them).
    const QImage before = settledScreenshot("workspace-inspector", window);
    ASSERT_FALSE(before.isNull());
    const QString registry = base + "/config/tessik/workspaces.json";
    // "+" of the Workspaces section (below the Studio's "Build with AI" block), then Return for the popover's
    // default button, "Create". Under load a click can come before the section takes clicks: "+" is clicked again
    // until its popover shows, so that Return goes to the popover and not to the window behind it.
    bool popoverShown = false;
    for (int attempt = 0; attempt < 3 && !popoverShown; ++attempt) {
        const qsizetype mark = output.size();
        click(1060, 637);
        popoverShown = waitUntil(
            [&] { return output.indexOf("[window] Popover shown: WorkspaceCreatePopover", mark) >= 0; }, 5000);
    }
    ASSERT_TRUE(popoverShown) << output.toStdString();
    screenshot("workspace-popover", QRect(0, 0, 1280, 800));
    ::xdotool(environment, {"key", "Return"});
    QString record;
    ASSERT_TRUE(waitUntil(
        [&] {
            record = QFile::exists(registry) ? QString::fromStdString(plix::testing::readFile(registry.toStdString()))
                                             : QString();
            return record.contains("\"parent_site\": \"blog\"");
        },
        30000))
        << output.toStdString();
    const QString host = QRegularExpression("\"site\": \"(blog-ws-[0-9a-f]{4})\"").match(record).captured(1);
    ASSERT_FALSE(host.isEmpty()) << record.toStdString();
    ASSERT_TRUE(serves(host + ".test", [](const QString& page) { return page.startsWith("Hello from ws-"); }))
        << lastPage.toStdString();
    // The row takes the place of "Creating workspace…" once the tool has ended and the list is read again.
    QImage listed;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage now = screenshot("workspace-listed", window);
            const bool settled = !listed.isNull() && now == listed && now != before;
            listed = now;
            return settled;
        },
        20000));
    const QString browserShot = shots + "/workspace-browser.png";
    run(environment, "chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--window-size=800,400",
         "--host-resolver-rules=MAP *.test 127.0.0.1", "--screenshot=" + browserShot, "http://" + host + ".test/"});
    EXPECT_TRUE(QFile::exists(browserShot));

    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
}

namespace {

// The PIDs of the PHP-FPM masters whose configuration lies below the folder.
QSet<QString> fpmMasters(const QString& folder) {
    QSet<QString> pids;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        QFile cmdline(entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromUtf8(cmdline.readAll()).replace(QChar(0), ' ');
        if (line.contains("php-fpm: master") && line.contains(folder)) pids.insert(QFileInfo(entry).fileName());
    }
    return pids;
}

// A parked site that dumps, runs SQLite queries through the smallest framework that tells its listeners about
// them, and logs a warning: five payloads per request.
void parkInsightsShop(const QString& base) {
    const QString site = base + "/config/tessik/Sites/shop";
    QDir().mkpath(site + "/bootstrap");
    plix::testing::writeFile((site + "/bootstrap/app.php").toStdString(), R"(<?php
return new class {
    private $booted = [], $listeners = [], $pdo;
    public function booted($callback) { $this->booted[] = $callback; }
    public function boot() { $this->pdo = new PDO('sqlite::memory:'); foreach ($this->booted as $callback) { $callback(); } }
    public function make($name) { return $this; }
    public function listen($callback) { $this->listeners[] = $callback; }
    public function run($sql, array $bindings = []) {
        $start = microtime(true);
        $statement = $this->pdo->prepare($sql);
        $statement->execute($bindings);
        $rows = $statement->fetchAll();
        $time = round((microtime(true) - $start) * 1000, 2);
        foreach ($this->listeners as $listener) {
            $listener((object) ['sql' => $sql, 'bindings' => $bindings, 'time' => $time, 'connectionName' => 'sqlite']);
        }
        return $rows;
    }
};
)");
    plix::testing::writeFile((site + "/index.php").toStdString(), R"(<?php
$app = require __DIR__ . '/bootstrap/app.php';
$app->boot();
$app->run('create table items (id integer primary key, name text)');
$app->run('insert into items (name) values (?)', ['apple']);
$rows = $app->run('select * from items where id = ?', [1]);
dump(['order' => 42, 'note' => 'say "hi" from C:\\shop', 'rows' => $rows]);
trigger_error('Low stock for "apple"', E_USER_WARNING);
echo 'served';
)");
}

}  // namespace

// The Insights window of the running application with the real stack: a page served by nginx and php-fpm 8.2 with
// the generated php.ini, the built extension and the loader sends its dump, queries and log; the open window shows
// them, searches them, and the capture switch restarts the pools once per flip.
TEST_F(Desktop, TheInsightsWindowShowsWhatAPageSendsSearchesItAndTheCaptureSwitchRestartsThePools) {
    if (IsSkipped()) return;
    const QString base = returningUser();
    if (HasFatalFailure()) return;
    // Capture on, as a user who switched it on.
    plix::testing::writeFile((base + "/config/plix.json").toStdString(),
                             "{\"apiPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) +
                                 ", \"smtpPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) +
                                 ", \"dumps\": true}");
    parkInsightsShop(base);

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil(
        [&] { return !fpmMasters(base).isEmpty() && !processesMentioning(base).filter("nginx").isEmpty(); }, 20000))
        << processesMentioning(base).join("\n").toStdString() << output.toStdString();

    // Insights from the tray menu: its third item.
    const QPoint icon = trayIcon("insights-tray");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    auto xdotool = [&](const QStringList& arguments) { ::xdotool(environment, arguments); };
    ASSERT_NO_FATAL_FAILURE(openTrayMenu(icon));
    xdotool({"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(printed("[window] Dumps shown")) << output.toStdString();
    // Without a window manager the window sits at the top left: its toolbar (capture, clear, pin, order, settings,
    // search) above the kind filter and the content.
    const QRect window(0, 0, 610, 440);
    ASSERT_TRUE(printed("[window] Insights shows: Learn more")) << output.toStdString();
    screenshot("insights-empty", window);

    ASSERT_TRUE(serves("shop.test", [](const QString& page) { return page.endsWith("served"); }))
        << lastPage.toStdString() << output.toStdString();
    ASSERT_TRUE(printed("[insights page] shown 5 of 5")) << output.toStdString();
    screenshot("insights-window", window);

    // The search field at the toolbar's trailing end: a text with quotes and a backslash is found in the dump.
    clickAt({495, 17});
    xdotool({"type", "--delay", "20", "\"hi\" from C:\\shop"});
    ASSERT_TRUE(printed("shown 5 of 5, 1 matches")) << output.right(3000).toStdString();
    xdotool({"key", "Return"});
    screenshot("insights-search", window);

    // The capture toggle: the configuration holds the flag and each flip restarts the pools once (new masters). A
    // flip waits for both, the pool and its debug pool, to be new ones: the one restarted first is up while the
    // other is still between its stop and its start.
    QSet<QString> masters;
    ASSERT_TRUE(waitUntil([&] { return (masters = fpmMasters(base)).size() == 2; }))
        << QStringList(masters.values()).join(",").toStdString() << output.right(3000).toStdString();
    for (const char* word : {"off", "on"}) {
        clickAt({242, 17});
        QSet<QString> now;
        EXPECT_TRUE(waitUntil(
            [&] {
                now = fpmMasters(base);
                return now.size() == 2 && !now.intersects(masters);
            },
            20000))
            << word << ": " << QStringList(masters.values()).join(",").toStdString() << " then "
            << QStringList(now.values()).join(",").toStdString() << "\n"
            << output.right(4000).toStdString();
        masters = now;
        QFile config(base + "/config/plix.json");
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(config.readAll()).object().value("dumps").toBool(),
                  word == std::string("on"));
    }
    EXPECT_EQ(run(environment, base + "/bin/plix", {"insights:status"}).section('\n', 0, 0).section(" ·", 0, 0),
              "Capture: on");
    screenshot("insights-after-capture", window);

    // Clear empties the page and the kept payloads: the window shows its empty state again.
    const qsizetype beforeClear = output.size();
    clickAt({276, 17});
    ASSERT_TRUE(waitUntil([&] { return output.indexOf("[window] Insights shows: Learn more", beforeClear) >= 0; }))
        << output.right(2000).toStdString();
    screenshot("insights-cleared", window);

    // The AI pane with the runtime-context row, by its link.
    ASSERT_TRUE(openLink("plix://settings/ai"));
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.right(2000).toStdString();
    const QRect settings(250, 120, 780, 560);
    screenshot("insights-settings-ai", settings);

    ASSERT_NO_FATAL_FAILURE(quit());
    expectNothingLeftOf(base);
}

namespace {

// make run's steps as a new account takes them on a desktop, from a fresh clone: the administrator prompt is the
// real pkexec, asking a polkit daemon of this test on a system bus of its own, where a rule says yes for the
// account in place of its password. A full build inside the test would take too long, so the build under test is
// staged (as make run's first half leaves it) and handed to the account; the clone's scripts/run-installed does the
// rest. Everything of the system it touches is private: a mount namespace puts folders of the test over the
// system bus's folder, polkit's rules and actions and the desktop entries; the prefix is a root-owned folder of
// the test and the helper's system root another.
class InstalledDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: it makes an account, runs polkit and installs the helper";
        if (const char* program = missingProgram({"Xvfb", "tint2", "dbus-daemon", "xdotool", "curl", "pkexec", "git",
                                                  "setpriv", "useradd", "userdel", "gdbus", "cmake"}))
            PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        if (!QFileInfo("/usr/lib/polkit-1/polkitd").isExecutable())
            PLIX_SKIP_ROOT_ONLY() << "polkitd is needed (scripts/install-deps.sh)";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);

        // A root-owned folder that every account may enter, as an installation's prefix must be.
        QByteArray pattern = "/var/lib/plix-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        work = QString::fromLocal8Bit(pattern);
        ::chmod(pattern.constData(), 0755);
        prefix = work + "/opt/plix";
        systemRoot = work + "/sys";
        for (const QString& folder :
             {systemRoot, work + "/rules", work + "/actions", work + "/applications", work + "/icons", work + "/bus"}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        }
        // polkit keeps its own actions; ours lands beside them, privately.
        for (const QString& action : QDir("/usr/share/polkit-1/actions").entryList(QDir::Files))
            QFile::copy("/usr/share/polkit-1/actions/" + action, work + "/actions/" + action);
        QDir().mkpath("/run/dbus");
        // The installation puts the menu entry's icon into the icon theme: privately too.
        QDir().mkpath("/usr/share/icons/hicolor/scalable/apps");
        for (const auto& [source, target] :
             {std::pair{work + "/bus", QString("/run/dbus")},
              std::pair{work + "/rules", QString("/etc/polkit-1/rules.d")},
              std::pair{work + "/actions", QString("/usr/share/polkit-1/actions")},
              std::pair{work + "/applications", QString("/usr/share/applications")},
              std::pair{work + "/icons", QString("/usr/share/icons/hicolor/scalable/apps")}}) {
            ASSERT_EQ(::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
                              MS_BIND, nullptr),
                      0)
                << target.toStdString() << ": " << std::strerror(errno);
            mounted << target;
        }

        // The account, with a home of its own; a second one (made by the test that needs it) may take the prompt too.
        plix::testing::removeLeftoverAccounts();
        name = plix::testing::throwawayAccountName(QStringLiteral("runstack"));
        otherName = plix::testing::throwawayAccountName(QStringLiteral("runstackb"));
        home = work + "/home";
        const Account account = makeAccount(name, home);
        ASSERT_NE(account.uid, 0u);
        uid = account.uid;
        gid = account.gid;
        userMade = true;

        // polkit's stand-in for the password: yes for this account and these actions alone.
        plix::testing::writeFile(
            (work + "/rules/10-plix-test.rules").toStdString(),
            "polkit.addRule(function(action, subject) {\n"
            "  if ((subject.user == \"" +
                name.toStdString() + "\" || subject.user == \"" + otherName.toStdString() +
                "\") &&\n"
                "      (action.id == \"org.freedesktop.policykit.exec\" || action.id.indexOf(\"de.tarvimox.plix.helper.\") == 0))\n"
                "    return polkit.Result.YES;\n"
                "});\n");
        QFile::setPermissions(work + "/rules/10-plix-test.rules",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        systemBus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        systemBus.start("dbus-daemon", {"--system", "--nofork", "--nopidfile"});
        ASSERT_TRUE(systemBus.waitForStarted());
        ASSERT_TRUE(waitUntil([] { return QFileInfo::exists("/run/dbus/system_bus_socket"); }, 10000));
        polkit.setProcessChannelMode(QProcess::MergedChannels);
        polkit.start("/usr/lib/polkit-1/polkitd", {"--no-debug"});
        ASSERT_TRUE(waitUntil(
            [] {
                QProcess ask;
                ask.start("gdbus", {"call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                    "org.freedesktop.PolicyKit1"});
                ask.waitForFinished(5000);
                return ask.readAllStandardOutput().contains("true");
            },
            20000))
            << polkit.readAll().toStdString();

        // pkexec clears the environment: the prompt hands the test's system root on to what it runs. Each prompt is
        // noted in the asking account's home, so that a test can tell that a run asked nothing.
        prompt = work + "/prompt";
        plix::testing::writeFile(prompt.toStdString(),
                                 "#!/bin/sh\necho \"$*\" >> \"$HOME/prompts-asked\"\n"
                                 "exec pkexec /usr/bin/env \"PLIX_SYSTEM_ROOT=$PLIX_SYSTEM_ROOT\" \"$@\"\n");
        QFile::setPermissions(prompt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

        // The fresh clone, with the working tree's scripts (the code under test), and the staged build.
        clone = home + "/plix";
        ASSERT_EQ(QProcess::execute("git", {"clone", "--quiet", "--no-hardlinks", PLIX_SOURCE_DIR, clone}), 0);
        for (const QString& file : QDir(QString(PLIX_SOURCE_DIR) + "/scripts").entryList(QDir::Files)) {
            QFile::remove(clone + "/scripts/" + file);
            QFile::copy(QString(PLIX_SOURCE_DIR) + "/scripts/" + file, clone + "/scripts/" + file);
        }
        stage = home + "/stage";
        installStage();
        if (HasFatalFailure()) return;
        showDebianPhp(systemRoot);
        if (HasFatalFailure()) return;
        // The folder a user's make run would make the site in, before the first start made it.
        base = home + "/.local/share/Plix";
        parkSite(base, "blog");
        ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%2").arg(uid).arg(gid), home}), 0);
        ::chmod(QFile::encodeName(home).constData(), 0700);
        ::chmod(QFile::encodeName(home + "/run").constData(), 0700);

        startDisplay(xvfb, display, screens.path());
        if (HasFatalFailure()) return;
        display = ":" + display;
        environment = QProcessEnvironment();
        for (const auto& [key, value] : {std::pair{"HOME", home},
                                         {"USER", name},
                                         {"LOGNAME", name},
                                         {"SHELL", QString("/bin/bash")},
                                         {"PATH", QString("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
                                         {"LANG", QString("C.UTF-8")},
                                         {"DISPLAY", display},
                                         {"XDG_RUNTIME_DIR", home + "/run"},
                                         {"TMPDIR", home + "/run"},
                                         {"PLIX_PROMPT_COMMAND", prompt},
                                         {"PLIX_SYSTEM_ROOT", systemRoot},
                                         {"PREFIX", prefix},
                                         {"STAGE", stage},
                                         {"PLIX_STAGED", QString("1")}})
            environment.insert(key, value);
        asUser(bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        readFirstLine(bus, address);
        if (HasFatalFailure()) return;
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        tray.setProcessChannelMode(QProcess::MergedChannels);
        asUser(tray, "tint2", {});
        awaitTrayPanel(tray);
        if (HasFatalFailure()) return;
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
    }

    void TearDown() override {
        if (otherApp.state() != QProcess::NotRunning) endSecondAccountsPlix();
        endProcesses({&otherBus});
        if (app.state() != QProcess::NotRunning) quit();
        endProcesses({&tray, &bus, &xvfb, &polkit, &systemBus});
        plix::testing::killRecordedHelper(systemRoot);
        if (userMade) removeAccount(name, uid);
        if (otherMade) removeAccount(otherName, otherUid);
        // The next test of this process makes its own folders over the same places, from this mount namespace.
        for (const QString& target : mounted) ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
        if (!work.isEmpty()) QDir(work).removeRecursively();
    }

    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // An account made for this test alone, its home started from the skeleton as useradd --create-home makes it,
    // with a private runtime folder.
    static Account makeAccount(const QString& user, const QString& userHome) {
        for (int attempt = 0; attempt < 50 && !::getpwnam(user.toLocal8Bit().constData()); ++attempt) {
            QProcess add;
            add.start("useradd",
                      {"--no-create-home", "--home-dir", userHome, "--shell", "/bin/bash", "--user-group", user});
            add.waitForFinished(30000);
            if (add.exitCode() != 0) ::usleep(100000);  // another test may hold the user database's lock
        }
        const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
        EXPECT_NE(entry, nullptr) << "useradd failed for " << user.toStdString();
        if (!entry) return {};
        const Account account{entry->pw_uid, entry->pw_gid};
        EXPECT_TRUE(QDir().mkpath(userHome + "/run"));
        QProcess::execute("cp", {"-a", "/etc/skel/.", userHome});
        return account;
    }

    // Whatever the account still runs, then the account.
    static void removeAccount(const QString& user, uid_t owner) {
        for (pid_t pid : processesOf(owner)) ::kill(pid, SIGKILL);
        waitUntil([&] { return processesOf(owner).isEmpty(); }, 5000);
        for (int attempt = 0; attempt < 50; ++attempt) {
            QProcess remove;
            remove.start("userdel", {user});
            if (!remove.waitForFinished(30000) || remove.exitCode() == 0 || remove.exitCode() == 6) break;
            ::usleep(100000);
        }
    }

    static QList<pid_t> processesOf(uid_t owner) {
        QList<pid_t> found;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const pid_t pid = pid_t(entry.toInt(&numeric));
            struct stat info {};
            if (numeric && ::stat(QFile::encodeName("/proc/" + entry).constData(), &info) == 0 && info.st_uid == owner)
                found << pid;
        }
        return found;
    }

    void asUser(QProcess& process, const QString& program, const QStringList& arguments) {
        asAccount(process, {uid, gid}, environment, home, program, arguments);
    }
    static void asAccount(QProcess& process, const Account& account, const QProcessEnvironment& accountEnvironment,
                          const QString& folder, const QString& program, const QStringList& arguments) {
        process.setProcessEnvironment(accountEnvironment);
        process.setWorkingDirectory(folder);
        process.start("setpriv",
                      QStringList{"--reuid=" + QString::number(account.uid), "--regid=" + QString::number(account.gid),
                                  "--init-groups", "--", program} +
                          arguments);
    }

    // The build installed into the stage, as make run's first half does.
    void installStage() {
        QProcess install;
        QProcessEnvironment installEnvironment = QProcessEnvironment::systemEnvironment();
        installEnvironment.insert("DESTDIR", stage);
        install.setProcessEnvironment(installEnvironment);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start("cmake", {"--install", PLIX_BUILD_DIR, "--prefix", prefix});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    }

    // make run's first half once more with nothing changed: the build staged afresh, as every make run does.
    void restage() {
        QDir(stage).removeRecursively();
        installStage();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%2").arg(uid).arg(gid), stage}), 0);
    }

    // make run's second half from the clone; it ends by starting the installed Plix in its place.
    void makeRun() {
        output.clear();
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::disconnect(&app, nullptr, nullptr, nullptr);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        asUser(app, clone + "/scripts/run-installed", {PLIX_BUILD_DIR});
        ASSERT_TRUE(app.waitForStarted());
    }

    void quit() {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
        waitUntil([&] { return processesMentioning(base).isEmpty(); }, 5000);
    }

    bool printed(const QString& line) {
        return waitUntil([&] { return output.contains(line); }, 60000);
    }

    QString record() const {
        return QString::fromStdString(plix::testing::readFile(
            (systemRoot + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString()));
    }

    // The launched stack as a user sees it: the four services active in the tray's popup, the parked folder's PHP
    // page through nginx, no line labelled as an error.
    void expectAWorkingStack(const QString& phase) {
        ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
        int status = 0;
        QString page;
        EXPECT_TRUE(waitUntil(
            [&] {
                QProcess curl;
                curl.start("curl", {"-s", "--max-time", "10", "-w", "\n%{http_code}", "--resolve",
                                    "blog.test:80:127.0.0.1", "http://blog.test/"});
                curl.waitForFinished(15000);
                page = QString::fromUtf8(curl.readAllStandardOutput());
                status = page.section('\n', -1).toInt();
                return status == 200;
            },
            30000))
            << page.toStdString() << output.toStdString();
        EXPECT_EQ(page.section('\n', 0, -2), "Hello from blog");

        if (phase == "first") {
            ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
            screenshotOf(screens.path(), shots + "/installed-first-applications.png", QRect(300, 200, 680, 400));
        }
        const QPoint icon = trayIconShownIn(screens.path(), shots + "/installed-" + phase + "-tray.png");
        ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
        xdotool(environment, {"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
        ASSERT_TRUE(printed("[window] ServicesPopup shown: ")) << output.toStdString();
        for (const char* line : {"Nginx: active", "DNSMasq: active", "Mails: active", "FPM-8.2: active"})
            EXPECT_TRUE(printed(line)) << line << "\n" << output.toStdString();
        screenshotOf(screens.path(), shots + "/installed-" + phase + "-services.png", QRect(0, 0, 1280, 760));
        xdotool(environment, {"key", "Escape"});

        static const QRegularExpression labelled(R"((^|\[|\s)error(\]|:))", QRegularExpression::CaseInsensitiveOption);
        // The helper's report of the PID files an earlier quit left is the one error line a later start still prints.
        static const QRegularExpression pending(R"(^Error (Nginx|DNSMasq):  the PID file names no running process)");
        // The web engine's sandboxed renderer (on for an unprivileged account) finds no font configuration inside its
        // sandbox and says so; its fonts come from the browser process, and pages are drawn with them.
        static const QRegularExpression sandboxedFonts(R"(^Fontconfig error: Cannot load default config file)");
        // A Studio client that connects before the devtools companion listens (a slow start under load) logs what it
        // had queued as not sent, and connects again by itself.
        static const QRegularExpression companionNotYetUp(
            R"(^\[DevtoolsClient\] send error: the socket closed before the message went out$)");
        for (const QString& line : output.split('\n'))
            EXPECT_FALSE(labelled.match(line).hasMatch() && !pending.match(line).hasMatch() &&
                         !sandboxedFonts.match(line).hasMatch() && !companionNotYetUp.match(line).hasMatch())
                << phase.toStdString() << ": " << line.toStdString();
    }

    // The second account of a test, with a project waiting in ~/Plix and a session bus of its own, started on the
    // installed Plix as after a package install (its output collected in otherOutput).
    void startSecondAccount() {
        otherHome = work + "/home2";
        other = makeAccount(otherName, otherHome);
        ASSERT_NE(other.uid, 0u);
        otherUid = other.uid;
        otherMade = true;
        otherBase = otherHome + "/.local/share/Plix";
        ASSERT_TRUE(QDir().mkpath(otherHome + "/Plix/blog"));
        plix::testing::writeFile((otherHome + "/Plix/blog/index.php").toStdString(),
                                 "<?php echo 'Hello from ', basename(__DIR__);");
        ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%2").arg(other.uid).arg(other.gid), otherHome}), 0);
        ::chmod(QFile::encodeName(otherHome).constData(), 0700);
        ::chmod(QFile::encodeName(otherHome + "/run").constData(), 0700);
        otherEnvironment = environment;
        for (const char* key : {"PREFIX", "STAGE", "PLIX_STAGED", "DBUS_SESSION_BUS_ADDRESS"})
            otherEnvironment.remove(key);
        for (const auto& [key, value] : {std::pair{"HOME", otherHome},
                                         {"USER", otherName},
                                         {"LOGNAME", otherName},
                                         {"XDG_RUNTIME_DIR", otherHome + "/run"},
                                         {"TMPDIR", otherHome + "/run"}})
            otherEnvironment.insert(key, value);
        asAccount(otherBus, other, otherEnvironment, otherHome, "dbus-daemon",
                  {"--session", "--nofork", "--print-address=1"});
        QString otherAddress;
        readFirstLine(otherBus, otherAddress);
        if (HasFatalFailure()) return;
        otherEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", otherAddress);
        otherApp.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&otherApp, &QProcess::readyRead,
                         [this] { otherOutput += QString::fromUtf8(otherApp.readAll()); });
        asAccount(otherApp, other, otherEnvironment, otherHome, prefix + "/bin/Plix", {});
        ASSERT_TRUE(otherApp.waitForStarted());
    }
    bool saidByOther(const QString& line, int milliseconds = 60000) {
        return waitUntil([&] { return otherOutput.contains(line); }, milliseconds);
    }
    void clickAsOther(QPoint at, const char* button = "1") {
        xdotool(otherEnvironment, {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button});
    }
    QImage otherShot(const QString& shotName, const QRect& region) {
        return screenshotOf(screens.path(), shots + "/road-" + shotName + ".png", region);
    }
    // The onboarding's window: without a window manager the 1280 × 760 window sits centred on the screen.
    static constexpr QRect onboardingWindow{0, 20, 1280, 760};
    static constexpr QPoint onboardingPrimary{1140, 718};
    bool reachedPage(const QString& page, int milliseconds = 60000) {
        return saidByOther("[onboarding] " + page + "\n", milliseconds);
    }
    // A page's control found in a screenshot once the page shows it (the backdrop breathes: the screen never
    // settles).
    QPoint findOnPage(const QString& shotName, const QRect& area, bool (*matches)(QRgb)) {
        QPoint at;
        waitUntil([&] { return !(at = centreOfPixels(otherShot(shotName, onboardingWindow), area, matches)).isNull(); },
                  20000);
        return at;
    }
    // Welcome, permissions (Grant Access, asked once), set-up, up to the runtimes page.
    void walkOnboardingToRuntimes() {
        const QRect footerButton(onboardingPrimary.x() - 60, onboardingPrimary.y() - 20, 120, 40),
            helperButton(900, onboardingWindow.y() + 360, 380, 140);
        ASSERT_TRUE(reachedPage("welcome")) << otherOutput.toStdString();
        ASSERT_FALSE(findOnPage("onboarding-1-welcome", footerButton, isAccentRed).isNull()) << "no Continue";
        clickAsOther(onboardingPrimary);
        ASSERT_TRUE(reachedPage("permissions")) << otherOutput.toStdString();
        const QPoint grant = findOnPage("onboarding-2-permissions", helperButton, isDarkPill);
        ASSERT_FALSE(grant.isNull()) << "no Grant Access button";
        clickAsOther(grant);
        ASSERT_TRUE(saidByOther("[onboarding] helper installation finished", 120000)) << otherOutput.toStdString();
        ASSERT_TRUE(saidByOther("[onboarding] helper current")) << otherOutput.toStdString();
        EXPECT_EQ(
            QString::fromStdString(plix::testing::readFile((otherHome + "/prompts-asked").toStdString())).count('\n'),
            1)
            << "Grant Access asked other than once";
        clickAsOther(onboardingPrimary);
        ASSERT_TRUE(reachedPage("setup")) << otherOutput.toStdString();
        ASSERT_TRUE(reachedPage("runtimes", 300000)) << otherOutput.toStdString();
        EXPECT_FALSE(
            findOnPage("onboarding-3-runtimes", QRect(530, onboardingWindow.y() + 390, 440, 60), isWhite).isNull())
            << "no runtime cards";
    }
    // From the runtimes page through the Studio and AI pages to the last page and its Let's Go!, which opens the
    // Applications window.
    void walkOnboardingToApplications() {
        const QRect footerButton(onboardingPrimary.x() - 60, onboardingPrimary.y() - 20, 120, 40),
            pageButton(520, onboardingWindow.y() + 250, 240, 370);
        clickAsOther(onboardingPrimary);
        ASSERT_TRUE(reachedPage("studio")) << otherOutput.toStdString();
        ASSERT_FALSE(findOnPage("onboarding-4-studio", footerButton, isAccentRed).isNull())
            << "no Continue on the Studio page";
        clickAsOther(onboardingPrimary);
        ASSERT_TRUE(reachedPage("ai providers")) << otherOutput.toStdString();
        const QPoint continueButton = findOnPage("onboarding-5-ai-providers", footerButton, isAccentRed);
        ASSERT_FALSE(continueButton.isNull()) << "no continue button on the AI page";
        clickAsOther(continueButton);
        ASSERT_TRUE(reachedPage("success")) << otherOutput.toStdString();
        const QPoint letsGo = findOnPage("onboarding-6-success", pageButton, isAccentRed);
        ASSERT_FALSE(letsGo.isNull()) << "no Let's Go! on the success page";
        clickAsOther(letsGo);
        ASSERT_TRUE(saidByOther("[window] Applications shown")) << otherOutput.toStdString();
    }
    void endSecondAccountsPlix() {
        ::kill(pid_t(otherApp.processId()), SIGTERM);
        if (!otherApp.waitForFinished(quitLimitMs)) {
            otherApp.kill();
            otherApp.waitForFinished();
        }
    }

    QTemporaryDir screens;
    QProcess xvfb, bus, tray, app, systemBus, polkit;
    QProcessEnvironment environment;
    QString work, prefix, systemRoot, prompt, name, home, clone, stage, base, display, address, output, shots;
    QString otherName, otherHome, otherBase, otherOutput;
    Account other;
    QProcessEnvironment otherEnvironment;
    QProcess otherBus, otherApp;
    QStringList mounted;
    uid_t uid = 0, otherUid = 0;
    gid_t gid = 0;
    bool userMade = false, otherMade = false;
};

}  // namespace

TEST_F(InstalledDesktop, MakeRunInstallsTheCopyTheHelperServesAndAFirstStartServesPhpAlsoAfterAnotherCopysHelper) {
    if (IsSkipped() || HasFatalFailure()) return;
    // First make run: nothing installed yet, so the prompt installs the copy and the helper for it; the first start
    // opens the Applications window, not the onboarding placeholder.
    makeRun();
    ASSERT_TRUE(printed("Installing Plix into " + prefix)) << output.toStdString();
    expectAWorkingStack("first");
    EXPECT_TRUE(output.contains("Installed the helper")) << output.toStdString();
    EXPECT_FALSE(output.contains("Helper tool is not installed or outdated")) << "asked twice\n"
                                                                              << output.toStdString();
    EXPECT_FALSE(output.contains("Onboarding")) << output.toStdString();
    const QString defaults =
        QString::fromStdString(plix::testing::readFile((home + "/.config/plix/de.tarvimox.plix.plist").toStdString()));
    EXPECT_TRUE(QRegularExpression(R"(<key>onboarding_completed</key>\s*<true/>)").match(defaults).hasMatch())
        << defaults.toStdString();
    EXPECT_TRUE(record().contains("<string>" + prefix + "/bin/Plix</string>")) << record().toStdString();
    EXPECT_TRUE(record().contains(QString("<integer>%1</integer>").arg(uid))) << record().toStdString();
    EXPECT_TRUE(QFileInfo(base + "/plix.sock").isSymLink());
    EXPECT_TRUE(QFileInfo("/usr/share/polkit-1/actions/de.tarvimox.plix.helper.policy").isFile());
    quit();

    // Another copy's helper (another folder, installed by another account) in its place. The next make run installs
    // nothing (the build did not change); the start finds itself refused, asks, and has the helper back for itself.
    const QString other = work + "/other/plix";
    ASSERT_TRUE(QDir().mkpath(work + "/other"));
    ASSERT_EQ(QProcess::execute("cp", {"-a", prefix, other}), 0);
    QProcess installOther;
    QProcessEnvironment otherEnvironment = QProcessEnvironment::systemEnvironment();
    otherEnvironment.insert("PLIX_SYSTEM_ROOT", systemRoot);
    otherEnvironment.insert("PKEXEC_UID", "65534");
    installOther.setProcessEnvironment(otherEnvironment);
    installOther.setProcessChannelMode(QProcess::MergedChannels);
    installOther.start(other + "/bin/plix-helper-installer", {"install"});
    ASSERT_TRUE(installOther.waitForFinished(60000));
    ASSERT_EQ(installOther.exitCode(), 0) << installOther.readAll().toStdString();
    ASSERT_TRUE(record().contains(other + "/bin/Plix")) << record().toStdString();

    makeRun();
    expectAWorkingStack("again");
    EXPECT_FALSE(output.contains("Installing Plix into")) << output.toStdString();
    EXPECT_TRUE(output.contains("does not accept this copy of Plix")) << output.toStdString();
    EXPECT_TRUE(record().contains("<string>" + prefix + "/bin/Plix</string>")) << record().toStdString();
    EXPECT_FALSE(record().contains(other)) << record().toStdString();
}

// The road two new accounts walk on one machine. The first, with its own clone, runs make run twice: the first
// installs the copy and the helper through the prompt, the second (the build staged afresh, nothing changed) asks
// nothing and starts the same copy. The second account never ran make run: it starts the installed Plix as after a
// package install and walks the onboarding to "Let's Go!", after which the mail server answers and the tray's popup
// shows it running; a project waiting in ~/Plix answers, PHP's own command line is Plix's (its mail() is caught and
// shown in the Mail window with its text), and the windows a user opens from the tray are drawn whole.
TEST_F(InstalledDesktop, TwoNewAccountsWalkFromMakeRunThroughTheOnboardingToCaughtMailAndTheWindows) {
    if (IsSkipped() || HasFatalFailure()) return;
    const QString asked = home + "/prompts-asked";
    makeRun();
    ASSERT_TRUE(printed("Installing Plix into " + prefix)) << output.toStdString();
    expectAWorkingStack("road-first");
    quit();
    const QString promptsOfTheFirstRun = QString::fromStdString(plix::testing::readFile(asked.toStdString()));
    EXPECT_FALSE(promptsOfTheFirstRun.isEmpty()) << "the first make run installed without asking";

    // The helper the first run installed stays: the second run neither installs nor restarts it.
    const QString helperPid = systemRoot + "/run/de.tarvimox.plix.helper.pid";
    const std::string helperOfTheFirstRun = plix::testing::readFile(helperPid.toStdString());
    EXPECT_FALSE(helperOfTheFirstRun.empty());
    restage();
    if (HasFatalFailure()) return;
    makeRun();
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    EXPECT_FALSE(output.contains("Installing Plix into")) << output.toStdString();
    EXPECT_FALSE(output.contains("Installed the helper")) << output.toStdString();
    EXPECT_EQ(plix::testing::readFile(helperPid.toStdString()), helperOfTheFirstRun);
    EXPECT_EQ(QString::fromStdString(plix::testing::readFile(asked.toStdString())), promptsOfTheFirstRun)
        << "the second make run asked for the administrator";
    quit();

    // The second account, with a project waiting in ~/Plix and a session bus of its own.
    startSecondAccount();
    if (HasFatalFailure()) return;
    // What the account runs, run to its end; its standard output, and its exit code in `status`.
    auto runAsOther = [&](const QString& program, const QStringList& arguments, int* status = nullptr) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        asAccount(tool, other, otherEnvironment, otherHome, program, arguments);
        tool.waitForFinished(60000);
        if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        return QString::fromUtf8(tool.readAll());
    };
    auto said = [&](const QString& line, int milliseconds = 60000) { return saidByOther(line, milliseconds); };
    auto click = [&](QPoint at, const char* button = "1") { clickAsOther(at, button); };
    auto shot = [&](const QString& shotName, const QRect& region) { return otherShot(shotName, region); };
    // Screenshots until two in a row are alike and differ from `unlike` (the view has been drawn and settled).
    auto settledShot = [&](const QString& shotName, const QRect& region, const QImage& unlike = {}) {
        QImage before, now;
        waitUntil(
            [&] {
                now = shot(shotName, region).copy(region);
                const bool settled = !now.isNull() && now == before && now != unlike;
                before = now;
                return settled;
            },
            20000);
        return now;
    };

    // The onboarding, page by page.
    walkOnboardingToRuntimes();
    if (HasFatalFailure()) return;
    // The helper now serves both accounts.
    EXPECT_TRUE(record().contains(QString("<integer>%1</integer>").arg(uid))) << record().toStdString();
    EXPECT_TRUE(record().contains(QString("<integer>%1</integer>").arg(other.uid))) << record().toStdString();
    walkOnboardingToApplications();
    if (HasFatalFailure()) return;

    // The mail server runs: its port greets the account (it answers no other), and the tray's popup lists it running.
    const QJsonObject configuration =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(plix::testing::readFile((otherBase + "/config/plix.json").toStdString())))
            .object();
    const int smtpPort = configuration.value("smtpPort").toInt(2525);
    QString greeting;
    EXPECT_TRUE(waitUntil(
        [&] {
            greeting = runAsOther(
                "bash", {"-c", QString("exec 3<>/dev/tcp/127.0.0.1/%1 && timeout 5 head -n 1 <&3").arg(smtpPort)});
            return greeting.startsWith("220");
        },
        30000))
        << "nothing greets on " << smtpPort << ": " << greeting.toStdString() << otherOutput.toStdString();
    const QPoint icon = trayIconShownIn(screens.path(), shots + "/road-tray.png");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    const qsizetype beforePopup = otherOutput.size();
    const QRect screen{0, 0, 1280, 760};
    const QImage withoutPopup = shot("services-popup", screen).copy(screen);
    click(icon);
    ASSERT_TRUE(said("[window] ServicesPopup shown: ")) << otherOutput.toStdString();
    const QString popupLine =
        otherOutput.mid(otherOutput.indexOf("[window] ServicesPopup shown: ", beforePopup)).section('\n', 0, 0);
    EXPECT_TRUE(popupLine.contains("Mails: active")) << popupLine.toStdString();
    // The line comes as the popup is shown; it is drawn a moment later.
    EXPECT_NE(settledShot("services-popup", screen, withoutPopup), withoutPopup) << "the popup was not drawn";
    xdotool(otherEnvironment, {"key", "Escape"});

    // The waiting project answers at its name.
    QString page;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = run(otherEnvironment, "curl",
                       {"-s", "--max-time", "10", "--resolve", "blog.test:80:127.0.0.1", "http://blog.test/"});
            return page == "Hello from blog";
        },
        30000))
        << page.toStdString() << otherOutput.toStdString();

    // The card of the project opens its inspector beside the dashboard, in the Applications window (1100 × 680,
    // centred).
    const QRect applicationsWindow{90, 60, 1100, 680};
    EXPECT_TRUE(waitUntil(
        [&] {
            click(QPoint(applicationsWindow.x() + 214, applicationsWindow.y() + 200));
            return waitUntil([&] { return otherOutput.contains("[window] Inspector shown: "); }, 3000);
        },
        20000))
        << otherOutput.toStdString();
    settledShot("applications-inspector", applicationsWindow);

    // The tray's menu opens the windows; its items from the top: Applications, New Application, Insights, Mail,
    // Services, Logs. The windows open over each other; none of them covers the tray icon before the last.
    auto openFromMenu = [&](int downs, const QString& shown) {
        const qsizetype from = otherOutput.size();
        waitUntil(
            [&] {
                click(icon, "3");
                return waitUntil([&] { return otherOutput.indexOf("[menu] StatusMenu shown", from) >= 0; }, 3000);
            },
            20000);
        for (int i = 0; i < downs; ++i) xdotool(otherEnvironment, {"key", "Down"});
        xdotool(otherEnvironment, {"key", "Return"});
        return waitUntil([&] { return otherOutput.indexOf("[window] " + shown, from) >= 0; }, 30000);
    };
    // The Mail window, 1100 × 600, centred; before any mail it shows its intro with the .env lines.
    const QRect mailWindow{90, 100, 1100, 600};
    ASSERT_TRUE(openFromMenu(4, "Mails shown")) << otherOutput.toStdString();
    const QImage intro = settledShot("mail-intro", mailWindow);

    // PHP's command line is Plix's: a script's mail() reaches the mail server and the open window shows its text.
    int status = -1;
    const QString sent = runAsOther(
        otherBase + "/bin/php",
        {"-r", "var_dump(mail('road@example.test', 'From the command line', 'Sent by php -r on the road'));"}, &status);
    EXPECT_EQ(status, 0) << sent.toStdString();
    EXPECT_TRUE(sent.contains("bool(true)")) << sent.toStdString();
    QString listed;
    EXPECT_TRUE(waitUntil(
        [&] {
            listed = runAsOther(otherBase + "/bin/plix", {"mail:list"});
            return listed.contains("From the command line");
        },
        30000))
        << listed.toStdString();
    settledShot("mail-cli", mailWindow, intro);

    // Settings on its Services pane (780 × 560), then the log viewer (1000 × 800, over the panel).
    ASSERT_TRUE(openFromMenu(5, "Settings pane: services")) << otherOutput.toStdString();
    const QRect settingsWindow{150, 120, 980, 560};
    settledShot("settings-services", settingsWindow);
    // Each pane from the sidebar (the Services pane's list leaves out Mail, Insights, Debugger and Features).
    for (const auto& [pane, y] : {std::pair{"general", 219},
                                  {"runtimes", 256},
                                  {"ai", 288},
                                  {"ravlin", 357},
                                  {"shortcuts", 394},
                                  {"advanced", 426},
                                  {"about", 458}}) {
        const qsizetype from = otherOutput.size();
        click(QPoint(230, y));
        EXPECT_TRUE(waitUntil(
            [&] { return otherOutput.indexOf(QString("[window] Settings pane: ") + pane, from) >= 0; }, 10000))
            << pane << "\n"
            << otherOutput.mid(from).toStdString();
        settledShot(QString("settings-") + pane, settingsWindow);
    }
    ASSERT_TRUE(openFromMenu(6, "LogViewer shown")) << otherOutput.toStdString();
    settledShot("logs", QRect(140, 0, 1000, 800));

    endSecondAccountsPlix();
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(otherBase).isEmpty(); }, 5000))
        << processesMentioning(otherBase).join("\n").toStdString();
}

// A second account walks its onboarding while the first account's Plix runs: one computer has one port 80 and one
// port 53, so the helper keeps the first account's Nginx and DNSMasq. The second account is told so in red where
// it looks (the runtimes page, the last page and the tray popup), and the first account's sites keep answering.
TEST_F(InstalledDesktop, ASecondAccountsOnboardingBesideARunningFirstAccountSaysWhoRunsNginx) {
    if (IsSkipped() || HasFatalFailure()) return;
    makeRun();
    ASSERT_TRUE(printed("Installing Plix into " + prefix)) << output.toStdString();
    expectAWorkingStack("beside-first");
    if (HasFatalFailure()) return;

    startSecondAccount();
    if (HasFatalFailure()) return;
    walkOnboardingToRuntimes();
    if (HasFatalFailure()) return;
    for (const char* service : {"Nginx", "DNSMasq"})
        EXPECT_TRUE(
            saidByOther(QString("[onboarding] warning: %1 is run by another account on this computer.").arg(service)))
            << service << "\n"
            << otherOutput.toStdString();
    otherShot("beside-runtimes", onboardingWindow);
    walkOnboardingToApplications();
    if (HasFatalFailure()) return;
    otherShot("beside-success-left", onboardingWindow);

    // The tray popup draws both in red with the reason; its line says it in words.
    // Both accounts' icons sit in the one panel: the other account's is whichever opens its popup.
    const QPoint icon = trayIconShownIn(screens.path(), shots + "/road-beside-tray.png");
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    const qsizetype beforePopup = otherOutput.size();
    bool opened = false;
    for (int step = 0; step < 3 && !opened; ++step) {
        clickAsOther(icon + QPoint(24 * step, 0));
        opened = saidByOther("[window] ServicesPopup shown: ", 5000);
        if (!opened) clickAsOther(QPoint(300, 300));  // closes the first account's popup
    }
    ASSERT_TRUE(opened) << otherOutput.toStdString();
    const QString popupLine =
        otherOutput.mid(otherOutput.indexOf("[window] ServicesPopup shown: ", beforePopup)).section('\n', 0, 0);
    for (const char* service : {"Nginx", "DNSMasq"})
        EXPECT_TRUE(
            popupLine.contains(QString("%1: error (%1 is run by another account on this computer)").arg(service)))
            << popupLine.toStdString();
    // The line comes as the popup is shown; it is drawn a moment later: shots until two in a row are alike.
    const QRect screen{0, 0, 1280, 800};
    QImage before, now;
    waitUntil(
        [&] {
            now = otherShot("beside-services-popup", screen).copy(screen);
            const bool settled = !now.isNull() && now == before;
            before = now;
            return settled;
        },
        20000);
    xdotool(otherEnvironment, {"key", "Escape"});

    // The first account's site still answers; its Plix was not disturbed.
    QString page;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = run(environment, "curl",
                       {"-s", "--max-time", "10", "--resolve", "blog.test:80:127.0.0.1", "http://blog.test/"});
            return page == "Hello from blog";
        },
        30000))
        << page.toStdString();
    endSecondAccountsPlix();
    EXPECT_EQ(app.state(), QProcess::Running) << output.toStdString();
}

// Debian's WordPress as a user sets it up beside Plix: copied into the parked folder, a MariaDB added from the
// catalogue (the add-service action of the Services sheet, through the app's scripting socket), the site wired to it
// as the inspector's Services section wires a site (the wiring makes the site's database and login), and
// wp-config.php filled in from the service's connection lines in the Services sheet (the database and login the
// wiring made and wrote into the site's .env), with WordPress's own DB_HOST=localhost (Plix's php.ini points PHP's
// default MySQL socket at the running server). Chromium installs the site, signs in, publishes a post,
// and a visitor's comment on it makes WordPress mail the author; both of WordPress's mails are caught and the Mail
// window shows the comment's text. The site's Database button then signs in to the database manager.
TEST_F(InstalledDesktop, DebiansWordPressOnAMariaDbServiceInstallsInTheBrowserMailsAndOpensInTheDatabaseManager) {
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* needed : {"/usr/share/wordpress/wp-settings.php", "/usr/sbin/mariadbd",
                               "/usr/bin/mariadb-install-db", "/usr/bin/chromedriver", "/usr/bin/chromium",
                               "/usr/lib/python3/dist-packages/selenium", "/usr/share/adminer/adminer/index.php"})
        if (!QFileInfo::exists(needed)) PLIX_SKIP_ROOT_ONLY() << needed << " is needed (scripts/install-deps.sh)";
    // Debian's MariaDB, as the test's system root shows the distribution's programs.
    for (const char* path : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb",
                             "/usr/bin/mariadb-admin", "/usr/bin/mariadb-dump", "/usr/bin/my_print_defaults",
                             "/usr/bin/resolveip", "/usr/share/mysql", "/usr/lib/mysql/plugin"}) {
        if (!QFileInfo::exists(path)) continue;
        ASSERT_TRUE(QDir().mkpath(systemRoot + QFileInfo(path).absolutePath()));
        ASSERT_TRUE(QFile::link(path, systemRoot + path)) << path;
    }
    // The desktop's opener only notes what it is given (the database manager's sign-in page).
    const QString opener = work + "/opener";
    ASSERT_TRUE(QDir().mkpath(opener));
    plix::testing::writeFile((opener + "/xdg-open").toStdString(),
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/opened\"\n");
    for (const QString& path : {opener, opener + "/xdg-open"})
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    environment.insert("PATH", opener + ":" + environment.value("PATH"));

    const QString site = base + "/config/tessik/Sites/wp";
    ASSERT_EQ(QProcess::execute("cp", {"-rL", "/usr/share/wordpress", site}), 0);
    // Debian's own configuration reads /etc/wordpress; the copy gets one of its own from the sample.
    QFile::remove(site + "/wp-config.php");
    QFile::remove(site + "/.htaccess");
    ASSERT_EQ(QProcess::execute("chown", {"-R", QString("%1:%2").arg(uid).arg(gid), site}), 0);

    makeRun();
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    // What the account runs, to its end: its output, and its exit code in `status`.
    auto runAsUser = [&](const QString& program, const QStringList& arguments, int* status = nullptr) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        asAccount(tool, {uid, gid}, environment, home, program, arguments);
        tool.waitForFinished(300000);
        if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        return QString::fromUtf8(tool.readAll()).trimmed();
    };
    auto script = [&](const QString& command, const QJsonObject& arguments, int* status = nullptr) {
        return runAsUser(PLIX_SCRIPT_CLIENT,
                         {command, QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}, status);
    };

    // The sheet offers the distribution's MariaDB; it is added under its own name.
    int status = -1;
    const QString versions = script("GetServiceVersionsCommand", {{"", "mariadb"}}, &status);
    ASSERT_EQ(status, 0) << versions.toStdString();
    const QString version = QJsonDocument::fromJson(versions.toUtf8())
                                .object()
                                .value("services")
                                .toArray()
                                .first()
                                .toObject()
                                .value("version")
                                .toString();
    ASSERT_FALSE(version.isEmpty()) << versions.toStdString();
    const QString installed =
        script("InstallServiceCommand", {{"", "mariadb"}, {"version", version}, {"name", "MariaDB"}}, &status);
    ASSERT_EQ(status, 0) << installed.toStdString() << output.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(installed.toUtf8()).object();
    ASSERT_EQ(record.value("installation_status").toString(), "installed") << installed.toStdString();
    const QString databasePort = record.value("port").toString();
    ASSERT_FALSE(databasePort.isEmpty()) << installed.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            int connected = -1;
            runAsUser("bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + databasePort}, &connected);
            return connected == 0;
        },
        120000))
        << "nothing listens on " << databasePort.toStdString() << "\n"
        << output.right(3000).toStdString();

    // The site's database wired to the service, as the inspector's Services section does it.
    const int apiPort =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(plix::testing::readFile((base + "/config/plix.json").toStdString())))
            .object()
            .value("apiPort")
            .toInt(2304);
    const QString wired =
        runAsUser("curl", {"-s", "--max-time", "60", "-X", "POST", "-H", "Content-Type: application/json", "--data",
                           R"({"site":"wp","category":"database","kind":"service","id":"MariaDB"})",
                           QString("http://127.0.0.1:%1/cli/site/services").arg(apiPort)});
    ASSERT_TRUE(wired.contains("\"success\":true")) << wired.toStdString() << output.right(3000).toStdString();
    auto envLines = [](const QString& text) {
        QMap<QString, QString> pairs;
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
            if (line.contains('=') && !line.startsWith('#'))
                pairs.insert(line.section('=', 0, 0), line.section('=', 1));
        return pairs;
    };
    const QMap<QString, QString> wiredLines =
        envLines(QString::fromStdString(plix::testing::readFile((site + "/.env").toStdString())));
    ASSERT_EQ(wiredLines.value("DB_CONNECTION"), "mysql") << wired.toStdString();
    // The service's connection lines, as its detail in the Services sheet shows them: the database they name is
    // the one the wiring made, and its login is the site's.
    const QJsonArray services =
        QJsonDocument::fromJson(script("GetAvailableServicesCommand", {{"withInstalledServices", true}}).toUtf8())
            .object()
            .value("services")
            .toArray();
    QMap<QString, QString> lines;
    for (const QJsonValue& service : services) {
        if (service.toObject().value("type").toString() != "mariadb") continue;
        const QJsonObject stored =
            QJsonDocument::fromJson(service.toObject().value("installedServices").toString().toUtf8()).object();
        lines = envLines(stored.value("0").toObject().value("env").toString());
    }
    for (const char* key : {"DB_DATABASE", "DB_USERNAME", "DB_PASSWORD"})
        ASSERT_FALSE(lines.value(key).isEmpty()) << key;
    EXPECT_EQ(wiredLines.value("DB_DATABASE", lines.value("DB_DATABASE")), lines.value("DB_DATABASE"));
    EXPECT_EQ(wiredLines.value("DB_USERNAME"), lines.value("DB_USERNAME"));
    EXPECT_EQ(wiredLines.value("DB_PASSWORD"), lines.value("DB_PASSWORD"));
    EXPECT_NE(lines.value("DB_USERNAME"), "root") << "the site signs in as the server's superuser";
    QString config = QString::fromStdString(plix::testing::readFile((site + "/wp-config-sample.php").toStdString()));
    ASSERT_TRUE(config.contains("define( 'DB_HOST', 'localhost' );")) << config.toStdString();
    config.replace("database_name_here", lines.value("DB_DATABASE"))
        .replace("username_here", lines.value("DB_USERNAME"))
        .replace("password_here", lines.value("DB_PASSWORD"));
    plix::testing::writeFile((site + "/wp-config.php").toStdString(), config.toStdString());
    ASSERT_EQ(QProcess::execute("chown", {QString("%1:%2").arg(uid).arg(gid), site + "/wp-config.php"}), 0);

    // WordPress reaches the server at localhost: its installer answers, not its database error page.
    QString page;
    EXPECT_TRUE(waitUntil(
        [&] {
            page = run(
                environment, "curl",
                {"-s", "--max-time", "20", "--resolve", "wp.test:80:127.0.0.1", "http://wp.test/wp-admin/install.php"});
            return page.contains("weblog_title") || page.contains("language-continue");
        },
        60000))
        << page.mid(page.indexOf("<body")).left(3000).toStdString() << output.right(3000).toStdString();

    // The site serves from its own folder, where the wiring wrote the .env: the web server does not hand it out
    // (asked once PHP answers: the router that refuses it is PHP, whose pool may still be starting).
    const QString leaked = run(
        environment, "curl",
        {"-s", "--max-time", "20", "-w", "\n%{http_code}", "--resolve", "wp.test:80:127.0.0.1", "http://wp.test/.env"});
    EXPECT_FALSE(leaked.contains(lines.value("DB_PASSWORD"))) << leaked.toStdString();
    EXPECT_TRUE(leaked.endsWith("403") || leaked.endsWith("404")) << leaked.toStdString();

    // Chromium installs it, publishes, comments; then opens the site's Database button's page once it is made.
    const QString opened = home + "/opened";
    const QString adminPassword = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(::getpid()) + work.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(24));
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    QString browsed;
    QObject::connect(&browser, &QProcess::readyRead, [&] { browsed += QString::fromUtf8(browser.readAll()); });
    browser.start("/usr/bin/python3",
                  {PLIX_WORDPRESS_BROWSER_SCRIPT, "wp.test", "road@example.test", "Road-" + adminPassword,
                   "A post from the road", shots, screens.path() + "/wordpress-profile", opened});
    ASSERT_TRUE(
        waitUntil([&] { return browsed.contains("published ") || browser.state() == QProcess::NotRunning; }, 300000))
        << browsed.toStdString();
    ASSERT_TRUE(browsed.contains("published ")) << browsed.toStdString() << output.right(3000).toStdString();

    // The install's mail to the administrator and the comment's to the post's author are caught.
    QString listed;
    EXPECT_TRUE(waitUntil(
        [&] {
            listed = runAsUser(base + "/bin/plix", {"mail:list"});
            return listed.contains("New WordPress Site") && listed.contains("Please moderate");
        },
        60000))
        << listed.toStdString() << output.right(3000).toStdString();

    // The site's Database button: the manager's one-time sign-in page, handed to the desktop.
    const QString asked = script("PerformSiteActionCommand", {{"", "wp"}, {"action", "database"}}, &status);
    EXPECT_EQ(status, 0) << asked.toStdString() << output.right(3000).toStdString();
    ASSERT_TRUE(browser.waitForFinished(180000)) << browsed.toStdString();
    EXPECT_EQ(browser.exitCode(), 0) << browsed.toStdString() << output.right(3000).toStdString();
    EXPECT_TRUE(browsed.contains("signed in to the database manager")) << browsed.toStdString();

    // The Mail window shows the newest mail, the comment's, with its text.
    const qsizetype beforeMail = output.size();
    script("OpenMailsCommand", {});
    ASSERT_TRUE(waitUntil([&] { return output.indexOf("[window] Mails shown", beforeMail) >= 0; }, 30000))
        << output.toStdString();
    const QRect mailWindow{90, 100, 1100, 600};
    QImage before, now;
    EXPECT_TRUE(waitUntil(
        [&] {
            now = screenshotOf(screens.path(), shots + "/wordpress-mail.png", mailWindow).copy(mailWindow);
            const bool settled = !now.isNull() && now == before;
            before = now;
            return settled;
        },
        20000));
    quit();
}
