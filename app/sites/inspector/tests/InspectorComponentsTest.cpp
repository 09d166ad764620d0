// The inspector's building blocks on real widgets: the folding heading's badge, chevron and help text, and the
// action button that keeps to one line.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/sites/inspector/blocks/InspectorComponents.h"

using namespace plix;

// The badge needs a positive count and a folded heading: 0 and -2 give an empty text, 3 gives "3"
// while folded and nothing once expanded.
TEST(InspectorDisclosureHeading, BadgeChevronAndHelpFollowTheFlag) {
    struct Case {
        qint64 count;
        bool expanded;
        QString badge;
    };
    for (const Case& c : QList<Case>{{0, false, ""}, {-2, false, ""}, {3, false, "3"}, {3, true, ""}}) {
        bool expanded = c.expanded;
        // The flag lives in the local variable. The heading reads and writes it through lambdas
        // that hold it by reference, so the variable has to be declared before the heading and
        // outlive it.
        InspectorDisclosureHeading heading(
            "Workspaces", c.count, [&] { return expanded; }, [&](bool value) { expanded = value; });
        heading.show();
        EXPECT_EQ(heading.badgeText(), c.badge) << c.count << " " << c.expanded;
        EXPECT_EQ(heading.chevronPointsDown(), c.expanded);
        EXPECT_EQ(heading.toolTip(), (c.expanded ? "Collapse " : "Expand ") + QString("Workspaces"));
    }
    bool expanded = false;
    InspectorDisclosureHeading heading(
        "Workspaces", 3, [&] { return expanded; }, [&](bool value) { expanded = value; });
    heading.show();
    // Everything is read straight after the click with no turn of the event loop, so the heading
    // has to refresh its texts within the click.
    heading.click();
    EXPECT_TRUE(expanded);
    EXPECT_EQ(heading.badgeText(), "");
    EXPECT_EQ(heading.toolTip(), "Collapse Workspaces");
    EXPECT_EQ(heading.accessibleName(), "Collapse Workspaces");
    heading.click();
    EXPECT_FALSE(expanded);
    EXPECT_EQ(heading.badgeText(), "3");
    // Beside a stretching row it keeps room for its whole title.
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    auto* beside = new InspectorDisclosureHeading(
        "Deployment", 0, [] { return false; }, [](bool) {});
    line->addWidget(beside);
    auto* summary = new QLabel(QString(80, 'x'));
    // Ignored drops the label's own size hint and the stretch of 1 lets it claim the spare width,
    // so within 300 points the heading is the one at risk of being squeezed.
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(summary, 1);
    row.resize(300, 30);
    row.show();
    // Delivers pending layout requests now, so the width below is read after the layout has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QLabel* title = beside->findChild<QLabel*>("InspectorSectionHeading");
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->width(), title->sizeHint().width());
}

TEST(InspectorActionButton, ALongTitleShrinksThenIsCutOnOneLine) {
    const QString title = "Open the site's database in the database client of your choice";
    int pressed = 0;
    InspectorActionButton button(title, "gearshape", [&] { ++pressed; });
    button.resize(160, 30);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Takes the last label found as the title. A label added after it inside the button would be
    // examined instead.
    auto* label = button.findChildren<QLabel*>().last();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains('\n'));
    // The font shrinks only down to 0.8 of the button's own size, and what still does not fit is
    // then elided. A 10 point button font gives a label of about 8 points, within half a point.
    EXPECT_NEAR(label->font().pointSizeF(), button.font().pointSizeF() * 0.8, 0.5);
    EXPECT_EQ(button.height(), 30) << "never a second line";
    button.click();
    EXPECT_EQ(pressed, 1);
}

// Long titles, descriptions and messages take more lines, never cut, and a row's control stays at its trailing edge.
TEST(InspectorRows, LongTextsWrapAndControlsStayTrailing) {
    const QString longText =
        QString("A rather long explanation of what this setting changes for the site ").repeated(3);
    auto* control = new QLabel("X");
    InspectorDescribedRow described("Title", longText, control);
    InspectorUnavailableView unavailable("xmark", "Not available", longText, nullptr);
    InspectorToggleRow toggle(
        QString("Start the development server automatically"), [] { return true; }, [](bool) {});
    for (QWidget* widget :
         {static_cast<QWidget*>(&described), static_cast<QWidget*>(&unavailable), static_cast<QWidget*>(&toggle)}) {
        // Gives each widget the height its wrapped text asks for at a width of 300. QWidget
        // answers -1 when its height does not depend on its width, and 200 is used then.
        widget->resize(300, widget->heightForWidth(300) > 0 ? widget->heightForWidth(300) : 200);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    }
    for (QWidget* widget : {static_cast<QWidget*>(&described), static_cast<QWidget*>(&unavailable)}) {
        QLabel* text = nullptr;
        for (QLabel* label : widget->findChildren<QLabel*>())
            if (label->text() == longText) text = label;
        ASSERT_NE(text, nullptr) << "the whole text, not an elided one";
        EXPECT_TRUE(text->wordWrap());
        EXPECT_GT(text->height(), 2 * text->fontMetrics().height()) << "several lines at 300 points";
    }
    QLabel* title = nullptr;
    for (QLabel* label : toggle.findChildren<QLabel*>())
        if (label->text().startsWith("Start")) title = label;
    ASSERT_NE(title, nullptr);
    // In a row 300 wide the title's column is exactly 118. The height below is asked for the same
    // width, so the two figures have to change together.
    EXPECT_EQ(title->width(), 118);
    EXPECT_GT(title->heightForWidth(118), title->fontMetrics().height()) << "the title wraps in its column";
    // QRect::right() is left + width - 1, so a control flush with the end of a row 300 wide has
    // its right edge at 299.
    EXPECT_EQ(toggle.content()->geometry().right(), toggle.width() - 1) << "the switch sits at the trailing edge";
}

TEST(InspectorPopover, OpensBelowItsAnchorOrAboveItWhenTheScreenEndsAndStaysOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    struct Case {
        const char* where;
        int ownerTop;  // from the top of the screen
        bool below;
    };
    // The content is 300 high. An owner 40 below the top leaves room under it; one starting 60
    // above the bottom and 40 high leaves only 20, so the popover has to go above.
    for (const Case& c : {Case{"room below", 40, true}, Case{"near the bottom", room.height() - 60, false}}) {
        QWidget owner;
        owner.setGeometry(room.left() + 20, room.top() + c.ownerTop, 200, 40);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        auto* content = new QWidget;
        content->setFixedSize(180, 300);
        QPointer<InspectorPopover> popover = InspectorPopover::present(&owner, content, {});
        ASSERT_TRUE(popover);
        // The popover's frame is in screen coordinates, so the owner's rectangle is mapped to the
        // screen before the two are compared.
        const QRect anchor(owner.mapToGlobal(QPoint(0, 0)), owner.size());
        const QRect shown = popover->frameGeometry();
        EXPECT_TRUE(room.contains(shown)) << c.where;
        if (c.below) {
            EXPECT_GT(shown.top(), anchor.bottom()) << c.where;
        } else
            EXPECT_LT(shown.bottom(), anchor.top()) << c.where;
        popover->close();
    }
}
