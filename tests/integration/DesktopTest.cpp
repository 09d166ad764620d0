// The real Plix executable on a virtual X display with a tray host and a private session bus, as root in a network
// namespace of its own (the web server and the resolver take their real ports 80 and 53 there): the launch installs
// the real helper through a stand-in for the administrator prompt, runs its steps in order and starts nginx, dnsmasq
// and the PHP pools; a parked folder answers at <folder>.test; a plix:// link opened with xdg-open reaches the
// running instance, and the quit ends every service process within two seconds. Screenshots go to the build's
// "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using plix::testing::waitUntil;

namespace {

// An X window dump (ZPixmap, 24 or 32 bits per pixel) as an image.
QImage imageFromXwd(const QByteArray& dump) {
    auto field = [&](int index) { return qFromBigEndian<quint32>(dump.constData() + index * 4); };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const quint32 bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const qsizetype pixels = qsizetype(headerSize) + qsizetype(colours) * 12;
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || dump.size() < pixels + qsizetype(bytesPerLine) * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const int step = int(bitsPerPixel / 8);
    for (quint32 y = 0; y < height; ++y) {
        const uchar* row = reinterpret_cast<const uchar*>(dump.constData() + pixels + qsizetype(bytesPerLine) * y);
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + x * step;
            image.setPixel(int(x), int(y), byteOrder == 0 ? qRgb(p[2], p[1], p[0]) : qRgb(p[step - 3], p[step - 2], p[step - 1]));
        }
    }
    return image;
}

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

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "tint2", "dbus-daemon", "xdg-open", "xwd", "xdotool", "dig", "curl"}) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        }
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        // The application and the installer from a root-owned folder, as the helper trusts only such executables.
        installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        // Stands in for pkexec: the user said yes, so the installer runs as root.
        const QString prompt = QString::fromStdString(plix::testing::makeTempDir("prompt")) + "/prompt";
        plix::testing::writeFile(prompt.toStdString(), "#!/bin/sh\nPKEXEC_UID=$(id -u) exec \"$@\"\n");
        QFile::setPermissions(prompt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(waitUntil([&] { xvfb.waitForReadyRead(100); display += xvfb.readAll(); return display.contains('\n'); }));
        display = ":" + display.trimmed();
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(waitUntil([&] { bus.waitForReadyRead(100); address += bus.readAll(); return address.contains('\n'); }));
        address = address.trimmed();

        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DISPLAY", display);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        environment.insert("PLIX_PROMPT_COMMAND", prompt);
        environment.insert("PLIX_SYSTEM_ROOT", systemRoot);
        environment.insert("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
        environment.insert("TMPDIR", QString::fromStdString(plix::testing::makeTempDir("tmp")));
        // The tray host is up once its panel is laid out.
        tray.setProcessEnvironment(environment);
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start("tint2", {});
        QString trayOutput;
        ASSERT_TRUE(waitUntil([&] { tray.waitForReadyRead(100); trayOutput += tray.readAll(); return trayOutput.contains("uses scale"); }))
            << trayOutput.toStdString();
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
    }

    void TearDown() override {
        for (QProcess* process : {&app, &tray, &bus, &xvfb}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished();
            }
        }
        // The helper the installer started.
        QFile pidFile(systemRoot + "/run/de.tarvimox.plix.helper.pid");
        if (!systemRoot.isEmpty() && pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
            if (pid > 1) ::kill(pid, SIGKILL);
        }
    }

    bool printed(const QString& line) { return waitUntil([&] { return output.contains(line); }); }

    // A screenshot of the whole screen once the region holds more than the black background.
    QImage screenshot(const QString& name, const QRect& region) {
        QImage image;
        waitUntil([&] {
            QProcess xwd;
            xwd.setProcessEnvironment(environment);
            xwd.start("xwd", {"-root", "-silent", "-display", display});
            xwd.waitForFinished(10000);
            image = imageFromXwd(xwd.readAllStandardOutput());
            if (image.isNull()) return false;
            const QRect area = region.intersected(image.rect());
            for (int y = area.top(); y < area.bottom(); y += 7)
                for (int x = area.left(); x < area.right(); x += 7)
                    if (image.pixel(x, y) != qRgb(0, 0, 0)) return true;
            return false;
        }, 10000);
        image.save(shots + "/" + name + ".png");
        return image;
    }

    QProcess xvfb, bus, tray, app;
    QProcessEnvironment environment;
    QString display, address, output, shots, installer, binary, systemRoot;
};

}  // namespace

TEST_F(Desktop, LaunchServesAFolderRoutesALinkFromXdgOpenAndQuitsWithEveryServiceStopped) {
    if (IsSkipped()) return;
    // PHP 8.2 from the distribution in the base folder's tools, so that its FPM pools really run.
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    QDir().mkpath(base + "/bin");
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", base + "/bin/php82"));
    // A returning user on PHP 8.2 (its onboarding pointed the global sockets at that version's pools), with the
    // internal API on a port free now.
    ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
    ASSERT_TRUE(QFile::link(base + "/plix-debug82.sock", base + "/plix-debug.sock"));
    platform::UserDefaults::standard().set("onboarding_completed", true);
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    // No window at launch: over the Applications window the settings window stayed black in the screen dumps of
    // this X server without a window manager.
    platform::UserDefaults::standard().set("show_dock_icon", false);
    QDir().mkpath(base + "/config");
    plix::testing::writeFile((base + "/config/plix.json").toStdString(),
                             "{\"apiPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) +
                                 ", \"smtpPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) + "}");
    // A parked folder, served once the stack runs.
    const QString site = base + "/config/tessik/Sites/blog";
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php echo 'Hello from ', basename(__DIR__);");

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    // The steps in their order; the prompt said yes, so the helper was installed on the way.
    qsizetype at = -1;
    for (const char* step : {"crash reporting", "notification categories", "software updater", "analytics", "theme",
                             "bootstrap", "helper settled", "tools linked", "status item", "services started",
                             "api server", "running"}) {
        const qsizetype next = output.indexOf(QString("[launch] ") + step + "\n");
        EXPECT_GT(next, at) << step << "\n" << output.toStdString();
        at = next;
    }
    EXPECT_TRUE(output.contains("Helper tool is not installed or outdated. Installing.")) << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(systemRoot + "/run/de.tarvimox.plix.helper.pid")) << output.toStdString();
    // The web server and the resolver under the helper, the PHP pool beside them.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList running = processesMentioning(base);
        return !running.filter("php-fpm").isEmpty() && !running.filter("nginx").isEmpty() && !running.filter("dnsmasq").isEmpty();
    }, 20000)) << processesMentioning(base).join("\n").toStdString() << output.toStdString();

    // The folder answers at its name, found through the resolver.
    QString answer;
    ASSERT_TRUE(waitUntil([&] {
        answer = run(environment, "dig", {"@127.0.0.1", "blog.test", "+short", "+time=1", "+tries=1"});
        return !answer.isEmpty();
    }, 20000)) << output.toStdString();
    EXPECT_EQ(answer, "127.0.0.1");
    QString page;
    EXPECT_TRUE(waitUntil([&] {
        page = run(environment, "curl", {"-s", "--max-time", "10", "--resolve", "blog.test:80:" + answer, "http://blog.test/"});
        return page == "Hello from blog";
    }, 20000)) << page.toStdString() << output.toStdString();

    // The tray icon sits in the panel at the bottom: a click shows the live services list, a right click the menu.
    const QImage desktop = screenshot("tray", QRect(0, 760, 1280, 40));
    QPoint icon;
    for (int y = desktop.height() - 40; y < desktop.height() && icon.isNull(); ++y) {
        for (int x = 0; x < desktop.width(); ++x) {
            const QRgb p = desktop.pixel(x, y);
            if (std::abs(qRed(p) - 0x4f) < 12 && std::abs(qGreen(p) - 0x5b) < 12 && std::abs(qBlue(p) - 0x93) < 12) {
                icon = QPoint(x + 4, y + 4);
                break;
            }
        }
    }
    ASSERT_FALSE(icon.isNull()) << "no tray icon in the panel";
    auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        tool.waitForFinished(10000);
    };
    xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
    ASSERT_TRUE(printed("[window] ServicesPopup shown: ")) << output.toStdString();
    for (const char* line : {"Nginx: active", "DNSMasq: active", "FPM-8.2: active"}) EXPECT_TRUE(printed(line)) << line << output.toStdString();
    screenshot("services-popup", QRect(0, 0, 1280, 760));
    xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "3"});
    ASSERT_TRUE(printed("[menu] StatusMenu shown")) << output.toStdString();
    screenshot("tray-menu", QRect(0, 0, 1280, 760));
    xdotool({"key", "Escape"});

    // Settings in the tray menu (the third item from the bottom) opens the settings window on General. The first
    // click closes the services list that is still open.
    const qsizetype menus = output.count("[menu] StatusMenu shown");
    ASSERT_TRUE(waitUntil([&] {
        xdotool({"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "3"});
        return waitUntil([&] { return output.count("[menu] StatusMenu shown") > menus; }, 1500);
    })) << output.toStdString();
    xdotool({"key", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(printed("[window] Settings shown")) << output.toStdString();
    ASSERT_TRUE(printed("[window] Settings pane: general")) << output.toStdString();
    // Without a window manager the window sits where it was centred: 780 × 560 on the 1280 × 800 screen.
    const QPoint settings(250, 120);
    screenshot("settings-general", QRect(settings, QSize(780, 560)));
    auto clickIn = [&](int x, int y) {
        xdotool({"mousemove", QString::number(settings.x() + x), QString::number(settings.y() + y), "click", "1"});
    };
    // The sidebar's Services row, then a link, then back and forward through the same history.
    clickIn(95, 205);
    ASSERT_TRUE(printed("[window] Settings pane: services")) << output.toStdString();
    screenshot("settings-services", QRect(settings, QSize(780, 560)));
    QProcess openAi;
    openAi.setProcessEnvironment(environment);
    openAi.start("xdg-open", {"plix://settings/ai"});
    ASSERT_TRUE(openAi.waitForFinished(30000));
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

    // The quit: every service stopped, the process gone within two seconds.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(5000)) << output.right(3000).toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(output.contains("[launch] quitting")) << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(base).isEmpty(); }, 3000))
        << processesMentioning(base).join("\n").toStdString();
}
