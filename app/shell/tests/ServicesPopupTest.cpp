// The services popup on real widgets: Escape and a click elsewhere close it, and it stays within the screen's
// available area however long its list is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ExtraService.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceLogWindow.h"
#include "app/services/views/ServiceStatusDot.h"
#include "app/services/views/ServicesListViews.h"
#include "app/shell/ServicesPopup.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"
#include "app/insights/InsightsPipeline.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/services/tests/SharedServicesForTests.h"

namespace plix {
namespace {

// The API server of the popups that do not start one; never started.
InternalAPIServer& popupApi() {
    static auto* api = new InternalAPIServer(plix::testing::unreadInsightsPipeline(), nullptr);
    return *api;
}

// The popup's own list, not the shared one with the web stack.
class ManyServices : public ServicesManager {
public:
    explicit ManyServices(int count) : ServicesManager(plix::testing::sharedServicesParts().parts()) {
        for (int i = 0; i < count; ++i) appendService(new Service(QStringLiteral("Service %1").arg(i)));
    }
};

TEST(ServicesPopup, EscapeAndAClickElsewhereCloseIt) {
    ManyServices manager(3);
    ServicesPopup popup(manager, popupApi());
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::Popup));
    popup.popUp(QRect(200, 200, 1, 1));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_EQ(popup.serviceLines(), (QStringList{"Service 0: inactive", "Service 1: inactive", "Service 2: inactive"}));
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }));

    // A press outside its frame: the popup takes it and closes, as a menu does.
    QWidget other;
    other.setGeometry(600, 500, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    popup.popUp(QRect(200, 200, 1, 1));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    ASSERT_TRUE(popup.isVisible());
    QTest::mouseClick(&popup, Qt::LeftButton, {}, popup.mapFromGlobal(QPoint(700, 550)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }));
}

TEST(ServicesPopup, ALongListStaysWithinTheScreenAndScrolls) {
    ManyServices manager(200);
    ServicesPopup popup(manager, popupApi());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Near the bottom right corner, as a tray icon there would be.
    popup.popUp(QRect(area.bottomRight() - QPoint(20, 20), QSize(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(area.contains(popup.frameGeometry()))
        << "area " << area.width() << "x" << area.height() << ", popup at " << popup.x() << "," << popup.y() << " "
        << popup.width() << "x" << popup.height();
    auto* scroll = popup.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rows that do not fit are reached by scrolling";
    popup.close();
}

TEST(ServicesPopup, PlacementGoesBesideTheIconOnTheSideWithRoomAndNeverCoversIt) {
    const QRect area(0, 0, 1280, 800);
    const QRect bottomTray(1100, 770, 24, 24), topTray(10, 4, 24, 24);
    struct Case {
        QSize wanted;
        QRect anchor;
        QRect expected;
    };
    const QList<Case> cases = {
        {{300, 200}, bottomTray, {961, 570, 300, 200}},  // a tray at the bottom: above the icon, centred on it
        {{300, 200}, {1270, 770, 10, 24}, {980, 570, 300, 200}},  // at the right edge: moved in
        {{300, 200}, topTray, {0, 28, 300, 200}},  // a tray at the top left: below and right of the icon
        {{300, 2000}, bottomTray, {961, 0, 300, 770}},  // taller than the room above: cut to it, the icon free
        {{5000, 2000}, topTray, {0, 28, 1280, 772}},  // larger both ways
        // The tray outside the available area (a panel the desktop reserves): right above it.
        {{300, 200}, {1100, 805, 24, 24}, {961, 600, 300, 200}},
    };
    for (const Case& c : cases) {
        const QRect placed = ServicesPopup::placement(c.wanted, c.anchor, area);
        EXPECT_EQ(placed, c.expected) << c.wanted.width() << "x" << c.wanted.height() << " beside " << c.anchor.x()
                                      << "," << c.anchor.y() << ": " << placed.x() << "," << placed.y() << " "
                                      << placed.width() << "x" << placed.height();
        EXPECT_FALSE(placed.intersects(c.anchor));
        EXPECT_TRUE(area.contains(placed));
    }
}

// On a real X server: the rows of database-like services have a connect button, the others none; two presses of
// a row's logs button leave one log window. Run by the test below in a child process on its own Xvfb display.
TEST(ServicesPopupOnDisplay, ConnectButtonsAndOneLogWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ManyServices manager(0);
    manager.appendService(new Service("Nginx"));
    // A service that failed to start is drawn as an error, apart from a stopped one.
    auto* mails = new Service("Mails");
    mails->setStatus(ServiceStatus::error);
    manager.appendService(mails);
    const auto stored = [](const QString& type, const QString& name, const QString& port) {
        return StoredService{
            .id = QUuid::createUuid(), .type = {type}, .name = name, .port = port, .version = "1.0", .source = "s"};
    };
    manager.appendService(new ExtraService(stored("mariadb", "MariaDB", "3306")));
    auto* redis = new ExtraService(stored("redis", "Redis", "6379"));
    redis->setLogs("# Server initialized\n* Ready to accept connections tcp\n");
    manager.appendService(redis);
    manager.appendService(new ExtraService(stored("meilisearch", "Meilisearch", "7700")));
    manager.appendService(new ExtraService(stored("minio", "MinIO", "9000")));
    ServicesPopup popup(manager, popupApi());
    popup.popUp(QRect(600, 700, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QStringList rows;
    for (ServiceView* row : popup.findChildren<ServiceView*>())
        rows << row->title() + (row->connectButton() ? " +connect" : "");
    EXPECT_EQ(rows, (QStringList{"Nginx", "Mails", "MariaDB +connect", "Redis +connect", "Meilisearch", "MinIO"}));
    EXPECT_TRUE(popup.serviceLines().contains("Mails: error")) << popup.serviceLines().join(", ").toStdString();
    const QList<ServiceStatusDot*> dots = popup.findChildren<ServiceStatusDot*>();
    ASSERT_GE(dots.size(), 2);
    EXPECT_NE(dots[1]->color(), dots[0]->color()) << "the failed service's dot is not the stopped one's";
    EXPECT_GT(dots[1]->color().red(), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup.findChildren<ServiceView*>().last()->isVisible(); }));
    popup.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServicesPopupOnDisplay.png"));

    auto logsOfRedis = [&] {
        for (ServiceView* row : popup.findChildren<ServiceView*>())
            if (row->title() == "Redis") return row->logsButton();
        return static_cast<QToolButton*>(nullptr);
    };
    QTest::mouseClick(logsOfRedis(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return findWindowTitled("Redis logs") != nullptr; }));
    EXPECT_FALSE(popup.isVisible()) << "the popup makes way for the window";
    QWidget* first = findWindowTitled("Redis logs");
    popup.popUp(QRect(600, 700, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QTest::mouseClick(logsOfRedis(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }));
    QTest::qWait(100);
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        open += widget->isVisible() && widget->windowTitle() == "Redis logs";
    EXPECT_EQ(open, 1);
    EXPECT_EQ(findWindowTitled("Redis logs"), first);
    EXPECT_EQ(qobject_cast<ServiceLogWindow*>(first)->text(), redis->logs());
    first->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServicesPopupLogWindow.png"));
    first->close();
}

// The internal API's port held by another account: the popup says so under the services.
TEST(ServicesPopupOnDisplay, APortHeldByAnotherAccountIsNoted) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port);
    ASSERT_TRUE(squatter.listening());
    qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
    PlixConfig::update([port](PlixConfig& config) { config.apiPort = port; });
    InsightsPipeline insights;
    InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    api.bindRetryDelay = std::chrono::minutes(1);

    ManyServices manager(0);
    manager.appendService(new Service("Nginx"));
    manager.appendService(new Service("PHP 8.2"));
    ServicesPopup popup(manager, api);
    EXPECT_EQ(popup.portNotes(), QStringList());
    api.start();
    EXPECT_EQ(popup.portNotes(), QStringList{QStringLiteral("Port %1 is in use by another account").arg(port)});
    popup.popUp(QRect(600, 700, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QWidget* note = popup.findChild<QWidget*>("PortNote");
    ASSERT_NE(note, nullptr) << "the popup rebuilt its rows when the conflict came";
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }));
    EXPECT_EQ(note->findChildren<QLabel*>().last()->text(),
              QStringLiteral("Port %1 is in use by another account").arg(port));
    popup.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServicesPopupPortNote.png"));
    api.stop();
    EXPECT_EQ(popup.portNotes(), QStringList());
    squatter.leave();
}

// The mail ports' advice, the longest note, wraps within the popup's width as in the Mail window: the popup stays
// narrow and every line of the note is drawn.
TEST(ServicesPopupOnDisplay, TheMailPortsAdviceWraps) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const UsualPorts usual{std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort())};
    const int moved = plix::testing::freeLoopbackPort();
    PlixConfig::update([&](PlixConfig& config) { config.smtpPort = moved; });
    const auto restore = qScopeGuard([] { PlixConfig::update([](PlixConfig& config) { config = PlixConfig{}; }); });
    plix::testing::ForeignListener holder(65534, usual.smtp);
    ASSERT_TRUE(holder.listening());
    ManyServices manager(0);
    manager.appendService(new Service("Nginx"));
    manager.appendService(new Service("Mails"));
    ServicesPopup popup(manager, popupApi());
    popup.usualPorts = usual;
    const QString advice = mailPortsAdvice(usual);
    ASSERT_FALSE(advice.isEmpty());
    ASSERT_TRUE(popup.portNotes().contains(advice)) << popup.portNotes().join('\n').toStdString();
    popup.popUp(QRect(600, 700, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QLabel* text = nullptr;
    for (QLabel* label : popup.findChildren<QLabel*>())
        if (label->text() == advice) text = label;
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->wordWrap());
    EXPECT_LE(popup.width(), ServicesPopup::noteWidth + 100) << popup.width();
    EXPECT_LT(text->width(), text->fontMetrics().horizontalAdvance(advice)) << "on one line";
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "cut";
    popup.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServicesPopupMailPortsAdvice.png"));
}

// A database server whose port another account holds is not started, and the popup says why.
TEST(ServicesPopupOnDisplay, ADatabaseServerKeptFromItsPortIsNoted) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port);
    ASSERT_TRUE(squatter.listening());
    ManyServices manager(0);
    manager.appendService(new Service("Nginx"));
    const StoredService record{.id = QUuid::createUuid(),
                               .type = {"postgresql"},
                               .name = "PostgreSQL",
                               .port = QString::number(port),
                               .version = "15",
                               .source = "debian"};
    auto* postgres = new PostgreSQL(record);
    manager.appendService(postgres);
    ServicesPopup popup(manager, popupApi());
    EXPECT_EQ(popup.portNotes(), QStringList());
    postgres->start();
    EXPECT_EQ(postgres->status(), ServiceStatus::error);
    EXPECT_FALSE(postgres->process->isRunning());
    EXPECT_TRUE(postgres->logs().contains(
        QStringLiteral("PostgreSQL is not started: Port %1 is in use by another account").arg(port)))
        << postgres->logs().toStdString();
    EXPECT_EQ(popup.portNotes(), QStringList{QStringLiteral("Port %1 is in use by another account").arg(port)});
    popup.popUp(QRect(600, 700, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QWidget* note = popup.findChild<QWidget*>("PortNote");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }));
    popup.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServicesPopupDatabasePortNote.png"));
    popup.close();
    // Once the account has gone, the note goes with it.
    squatter.leave();
    EXPECT_EQ(popup.portNotes(), QStringList());
}

TEST(ServicesPopup, UnderXvfb) {
    // The port notes need a listener of another account, so root.
    plix::testing::runOnXvfb("ServicesPopupOnDisplay.*", ::geteuid() == 0 ? 4 : 1);
}

}  // namespace
}  // namespace plix
