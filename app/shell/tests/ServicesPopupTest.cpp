// The services popup on real widgets: Escape and a click elsewhere close it, and it stays within the screen's
// available area however long its list is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/services/ServicesManager.h"
#include "app/shell/ServicesPopup.h"

namespace plix {
namespace {

// The popup's own list, not the shared one with the web stack.
class ManyServices : public ServicesManager {
public:
    explicit ManyServices(int count) {
        for (int i = 0; i < count; ++i) appendService(new Service(QStringLiteral("Service %1").arg(i)));
    }
};

TEST(ServicesPopup, EscapeAndAClickElsewhereCloseIt) {
    ManyServices manager(3);
    ServicesPopup popup(manager);
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::Popup));
    popup.popUp(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_EQ(popup.serviceLines(), (QStringList{"Service 0: inactive", "Service 1: inactive", "Service 2: inactive"}));
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }));

    // A press outside its frame: the popup takes it and closes, as a menu does.
    QWidget other;
    other.setGeometry(600, 500, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    popup.popUp(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    ASSERT_TRUE(popup.isVisible());
    QTest::mouseClick(&popup, Qt::LeftButton, {}, popup.mapFromGlobal(QPoint(700, 550)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }));
}

TEST(ServicesPopup, ALongListStaysWithinTheScreenAndScrolls) {
    ManyServices manager(200);
    ServicesPopup popup(manager);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Near the bottom right corner, as a tray icon there would be.
    popup.popUp(area.bottomRight());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(area.contains(popup.frameGeometry())) << "area " << area.width() << "x" << area.height() << ", popup at "
                                                       << popup.x() << "," << popup.y() << " " << popup.width() << "x"
                                                       << popup.height();
    auto* scroll = popup.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rows that do not fit are reached by scrolling";
    popup.close();
}

TEST(ServicesPopup, PlacementCentresAboveThePointAndMovesInAtTheEdges) {
    const QRect area(0, 0, 1280, 760);
    struct Case {
        QSize wanted;
        QPoint near;
        QRect expected;
    };
    const QList<Case> cases = {
        {{300, 200}, {640, 780}, {490, 560, 300, 200}},     // a tray at the bottom: above it, centred
        {{300, 200}, {1275, 780}, {980, 560, 300, 200}},    // at the right edge: moved in
        {{300, 200}, {10, 5}, {0, 0, 300, 200}},            // a tray at the top left: below and right of it
        {{300, 2000}, {640, 780}, {490, 0, 300, 760}},      // taller than the area: cut to it
        {{5000, 2000}, {640, 780}, {0, 0, 1280, 760}},      // larger both ways
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServicesPopup::placement(c.wanted, c.near, area), c.expected)
            << c.wanted.width() << "x" << c.wanted.height() << " near " << c.near.x() << "," << c.near.y();
    }
}

}  // namespace
}  // namespace plix
