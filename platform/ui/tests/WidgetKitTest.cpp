/*
 * Checks the shared widgets by their effects: sizes after a real layout, pixels after a real
 * paint, and the properties views rely on. Line widgets go through Column, which shows them in a
 * 200 by 120 window so that length and thickness can be measured. Parentless widgets need an owner
 * in each test: a Column takes them into its window, and elsewhere a unique_ptr holds them. The
 * last test drives a Switch with mouse and keyboard and reads its painted track and knob.
 */
#include "platform/ui/WidgetKit.h"
#include "platform/ui/Switch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// A window of a known width whose column lays the widget out, as a view's layout would.
struct Column {
    // Declared before layout, because the layout's initializer takes the window's address. The
    // window owns the layout and, once added, the widget under test.
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);

    explicit Column(QWidget* widget, Qt::Orientation orientation = Qt::Horizontal) {
        layout->setContentsMargins(0, 0, 0, 0);
        if (orientation == Qt::Horizontal) {
            layout->addWidget(widget);
            // The stretch takes the spare height, so a horizontal line keeps its own thickness
            // instead of being pulled to 120.
            layout->addStretch(1);
        } else {
            // A vertical line needs the opposite: the row gets the window's full height through
            // its stretch factor of 1, while the stretch inside the row takes the spare width.
            auto* row = new QHBoxLayout;
            row->addWidget(widget);
            row->addStretch(1);
            layout->addLayout(row, 1);
        }
        window.resize(200, 120);
        window.show();
        // Applies the geometry at once, so tests can read sizes without running the event loop.
        layout->activate();
    }
};

}  // namespace

TEST(Divider, IsAThinSunkenLineAcrossOrDownItsLayout) {
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation == Qt::Horizontal ? "horizontal" : "vertical");
        QFrame* line = divider(nullptr, orientation);
        Column column(line, orientation);
        EXPECT_EQ(line->frameShape(), orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
        EXPECT_EQ(line->frameShadow(), QFrame::Sunken);
        const int length = orientation == Qt::Horizontal ? line->width() : line->height();
        const int thickness = orientation == Qt::Horizontal ? line->height() : line->width();
        // The column has no margins, so the line spans the whole window: 200 across or 120 down.
        EXPECT_EQ(length, orientation == Qt::Horizontal ? 200 : 120);
        // The style has a say in how thick a sunken line is, so a range is checked and not an
        // exact value.
        EXPECT_LE(thickness, 3);
        EXPECT_GE(thickness, 1);
    }
}

TEST(Divider, WithARoleIsAPlainLineInThatRolesColour) {
    QWidget parent;
    QFrame* line = divider(&parent, Qt::Horizontal, QPalette::Mid);
    EXPECT_EQ(line->parentWidget(), &parent);
    EXPECT_EQ(line->frameShadow(), QFrame::Plain);
    EXPECT_EQ(line->foregroundRole(), QPalette::Mid);
}

TEST(Hairline, IsOnePixelThickAndFilledWithItsColour) {
    const QColor ink(10, 120, 230);
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation == Qt::Horizontal ? "horizontal" : "vertical");
        QWidget* line = hairline(ink, nullptr, orientation);
        Column column(line, orientation);
        EXPECT_EQ(orientation == Qt::Horizontal ? line->height() : line->width(), 1);
        EXPECT_EQ(orientation == Qt::Horizontal ? line->width() : line->height(),
                  orientation == Qt::Horizontal ? 200 : 120);
        // grab() paints the widget into a pixmap, so the colour checked is the one drawn, not one
        // merely stored in a palette.
        const QImage drawn = line->grab().toImage();
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), ink);
    }
}

TEST(SecondaryLabel, TakesThePlaceholderColourOfWhateverPaletteItGets) {
    QWidget parent;
    QLabel* label = secondaryLabel(QStringLiteral("Port 3306"), &parent);
    EXPECT_EQ(label->text(), QStringLiteral("Port 3306"));
    EXPECT_EQ(label->foregroundRole(), QPalette::PlaceholderText);
    // A palette given later (a theme change, a parent's own) still colours it.
    QPalette palette = parent.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(1, 2, 3));
    // Set after the label exists: the label must resolve the role through its parent. A colour
    // copied into the label at creation would fail the next check.
    parent.setPalette(palette);
    EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(1, 2, 3));
}

TEST(SecondaryLabel, SetsThePixelSizeOnlyWhenGivenOne) {
    QWidget parent;
    QFont large = parent.font();
    large.setPointSize(23);
    parent.setFont(large);
    // A font sized in pixels reports a point size of -1, so 23 shows that the label inherited the
    // font and no pixel size was set.
    EXPECT_EQ(secondaryLabel({}, &parent)->font().pointSize(), 23);
    QLabel* small = secondaryLabel({}, &parent, 11);
    EXPECT_EQ(small->font().pixelSize(), 11);
    // Only the size is overridden; the family still comes from the parent's font.
    EXPECT_EQ(small->font().family(), large.family());
}

TEST(Spinner, IsABusyBarOfExactlyItsSize) {
    QProgressBar* bar = spinner(QSize(36, 6));
    std::unique_ptr<QProgressBar> owner(bar);
    // A range of 0 to 0 is what makes a QProgressBar show as busy.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isTextVisible());
    // Equal minimum and maximum sizes leave a layout no room to stretch or shrink the bar.
    EXPECT_EQ(bar->minimumSize(), QSize(36, 6));
    EXPECT_EQ(bar->maximumSize(), QSize(36, 6));
}

TEST(ScrollColumn, ItsContentIsAsWideAsTheAreaAndScrollsDownOnly) {
    ScrollColumn scroll = scrollColumn();
    std::unique_ptr<QScrollArea> owner(scroll.area);
    EXPECT_EQ(scroll.area->widget(), scroll.content);
    EXPECT_EQ(scroll.content->layout(), scroll.column);
    EXPECT_EQ(scroll.area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(scroll.column->contentsMargins(), QMargins());
    EXPECT_EQ(scroll.column->spacing(), 0);
    // Wider and taller than the area: it scrolls down, and the width is cut to the area's.
    for (int i = 0; i < 20; ++i) {
        auto* row = new QWidget;
        // Twenty rows of 40 make 800 px in an area 200 px high, so it must scroll. The small
        // minimum width of 10 lets the column follow the area when it narrows to 180.
        row->setMinimumSize(10, 40);
        scroll.column->addWidget(row);
    }
    scroll.area->resize(300, 200);
    scroll.area->show();
    // Showing and resizing post layout events; sizes are final only once these have run.
    QApplication::processEvents();
    // Compared with the viewport, not the area, because a vertical scroll bar may take part of the
    // area's width.
    EXPECT_EQ(scroll.content->width(), scroll.area->viewport()->width());
    EXPECT_GE(scroll.content->height(), 20 * 40);
    EXPECT_GT(scroll.area->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll.area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A narrower area narrows the column with it.
    scroll.area->resize(180, 200);
    QApplication::processEvents();
    EXPECT_EQ(scroll.content->width(), scroll.area->viewport()->width());
}

TEST(ScrollArea, IsFramelessResizableAndWaitsForItsWidget) {
    QScrollArea* area = scrollArea();
    std::unique_ptr<QScrollArea> owner(area);
    // Without this flag a widget set later would keep its own size instead of following the
    // viewport's width.
    EXPECT_TRUE(area->widgetResizable());
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->widget(), nullptr);
}

TEST(CirclePixmap, IsOpaqueInsideAndTransparentInTheCorners) {
    const QColor green(0x34, 0xc7, 0x59);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap dot = circlePixmap(10, green, ratio);
        EXPECT_EQ(dot.devicePixelRatio(), ratio);
        // Side is in device-independent points: at ratio 2 the image is 20 by 20 pixels, last is
        // 19 and the centre is (10, 10), yet the size still reads 10 by 10.
        EXPECT_EQ(dot.deviceIndependentSize(), QSizeF(10, 10));
        const QImage image = dot.toImage();
        const int last = image.width() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), green);
        // The edge's middle is inside the circle: the dot fills its whole side.
        EXPECT_GT(image.pixelColor(0, image.height() / 2).alpha(), 0);
    }
}

// A click and Space flip it; its track takes the on colour only while on, and the knob moves to the trailing end.
TEST(Switch, ClicksAndSpaceFlipItAndTheKnobFollows) {
    Switch toggle(nullptr, Switch::mini);
    EXPECT_EQ(toggle.size(), Switch::mini);
    toggle.setTrackColors(QColor(Qt::red), QColor(Qt::blue));
    int flips = 0;
    QObject::connect(&toggle, &QAbstractButton::toggled, [&](bool) { ++flips; });
    // Each picture starts from a transparent image, so nothing of an earlier state remains in it.
    auto picture = [&] {
        QImage image(toggle.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        toggle.render(&image);
        return image;
    };
    // Beside the knob at each end: the track shows there while the knob is at the other end.
    const QPoint leading(4, toggle.height() / 2), trailing(toggle.width() - 4, toggle.height() / 2);
    QImage off = picture();
    EXPECT_EQ(off.pixelColor(trailing), QColor(Qt::blue));
    EXPECT_EQ(off.pixelColor(leading), QColor(Qt::white)) << "the knob at the leading end";
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    QImage on = picture();
    EXPECT_EQ(on.pixelColor(leading), QColor(Qt::red));
    EXPECT_EQ(on.pixelColor(trailing), QColor(Qt::white)) << "the knob at the trailing end";
    // Key presses act on the focused control, so focus is set before Space is sent.
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
    // One flip for the click and one for Space; a higher count would mean one action toggled it
    // twice.
    EXPECT_EQ(flips, 2);
}
