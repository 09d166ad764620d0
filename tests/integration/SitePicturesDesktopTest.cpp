// The site pictures in a real desktop run: the launched Plix with a parked site served by its own web stack shows
// the Applications window, whose card's picture is taken in the Mail and Insights windows' process while the
// application itself never loads the web engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"

using plix::testing::waitUntil;

namespace {

class SitePicturesDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        shotPrefix = "site-pictures-";
        WindowManagerDesktop::SetUp();
    }
};

bool mapsWebEngine(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

TEST_F(SitePicturesDesktop, TheCardsPictureIsTakenOutsideTheApplication) {
    if (IsSkipped() || HasFatalFailure()) return;
    // "shop.test" resolves to the loopback address for this process and its children only.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const QString hosts = QString::fromStdString(plix::testing::makeTempDir("hosts")) + "/hosts";
    plix::testing::writeFile(hosts.toStdString(), "127.0.0.1 localhost\n127.0.0.1 shop.test\n");
    ASSERT_EQ(::mount(QFile::encodeName(hosts).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    const QString site = base + "/config/tessik/Sites/shop";
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.html").toStdString(),
                             "<html><body style=\"margin:0;background:#d03070\"><h1 style=\"color:white;font-size:"
                             "120px\">Shop front</h1></body></html>");

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    // Without a tray the launch shows the Applications window, whose card asks for the site's picture.
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !windowNamed("Applications").isEmpty(); })) << output.toStdString();
    const QDir pictures(base + "/SitePreviews");
    // The whole picture and its copy for the cards.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !pictures.entryList({"*.jpg"}, QDir::Files).isEmpty() &&
                   !pictures.entryList({"*.card.png"}, QDir::Files).isEmpty();
        },
        120000))
        << output.toStdString();
    ASSERT_TRUE(printed("[web windows] process")) << output.toStdString();
    EXPECT_FALSE(mapsWebEngine(app.processId())) << "the web engine loads in the windows' process only";
    // The card draws the kept picture.
    const QImage shot = screenshot("applications");
    const QRect window = windowNamed("Applications");
    int shown = 0;
    for (int y = window.top(); y < window.bottom(); y += 4)
        for (int x = window.left(); x < window.right(); x += 4) {
            const QColor colour = shot.pixelColor(x, y);
            shown +=
                std::abs(colour.red() - 0xd0) + std::abs(colour.green() - 0x30) + std::abs(colour.blue() - 0x70) < 60;
        }
    EXPECT_GT(shown, 20) << "no picture of the site in the Applications window";
    // With no window of its own shown, the windows' process goes its usual while after the picture is done.
    EXPECT_TRUE(waitUntil([&] { return output.contains("[web windows] process ended"); }, 120000))
        << output.right(3000).toStdString();
    EXPECT_FALSE(mapsWebEngine(app.processId()));
}

}  // namespace
