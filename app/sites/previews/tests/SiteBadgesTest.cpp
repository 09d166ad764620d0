// The badges and thumbnails: which icons a site gets and in what order, the agent badge in both forms, the driver
// thumbnail for each kind of driver the tool names, and screenshots of them all on a real X display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "app/base/Paths.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using previewtest::siteAt;

// Takes direct children alone, in the order they were added to the widget, so the list shows both
// which icons exist and their sequence. Labels inside nested widgets are left out.
QStringList labelNames(const QWidget& widget) {
    QStringList names;
    for (const QLabel* label : widget.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) names << label->objectName();
    return names;
}

// A non-empty secured text makes the site a secured one and also switches its address to https;
// the tests pass "X" for that.
std::shared_ptr<TessikSite> securedLinkedSite(bool linked, const QString& secured) {
    const QString path = QString::fromStdString(testing::makeTempDir("site")) + "/";
    auto site = std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(path), "shop", secured,
                                             secured.isEmpty() ? "http://shop.test" : "https://shop.test", path, "8.3");
    site->setKnownLinked(linked);
    return site;
}

// The product's command-line tool, standing in: "which" prints what the site folder's ".driver" file holds.
void standInTool() {
    // The script ignores its arguments and reads .driver relative to the working directory, so it
    // answers for a site only when started in that site's folder. Without the file it prints
    // nothing, as the error output is dropped.
    const QString tool = Paths::shared().baseDir + "/bin/plix";
    QDir().mkpath(QFileInfo(tool).absolutePath());
    testing::writeFile(tool.toStdString(), "#!/bin/sh\ncat .driver 2>/dev/null\n");
    // The file must be executable by its owner, or the thumbnails could not start it as a program.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The .driver file is written before the record exists, so a lookup can never come too early.
std::shared_ptr<TessikSite> siteWithDriverLine(const std::string& line) {
    const QString path = QString::fromStdString(testing::makeTempDir("site")) + "/";
    testing::writeFile((path + ".driver").toStdString(), line);
    return siteAt("http://site.test", "site", path);
}

// One line of tool output and what the thumbnail should make of it.
struct DriverRow {
    const char* toolLine;
    const char* icon;  // object name of the icon
    const char* label;  // nullptr: no label
};
// The name is expected from between the brackets, without namespace and without the TessikDriver
// ending: "[Acme\CustomTessikDriver]" gives "Custom". That driver has no icon of its own and gets
// the question mark but keeps its label, whereas a line without brackets gives the question mark
// and no label.
const DriverRow driverRows[] = {
    {"Serving with [Quandor\\Drivers\\QuandorTessikDriver]\n", "QuandorIcon", "Quandor"},
    {"[Rust]\n", "runtime-rust", "Rust"},
    {"[Go]\n", "runtime-go", "Go"},
    {"[JavaScript]\n", "runtime-node", "JavaScript"},
    {"[Acme\\CustomTessikDriver]\n", "questionmark.circle", "Custom"},
    {"no driver found\n", "questionmark.circle", nullptr},
    {"[WordPressTessikDriver]\n", "WordPressIcon", "WordPress"},
};

// The parent owns the view. A time-out is recorded as a failure but the view is still returned, so
// the caller's checks go on with whatever it shows by then.
SiteDriverThumbnailView* loadedThumbnail(const std::shared_ptr<TessikSite>& site, QWidget* parent) {
    auto* view = new SiteDriverThumbnailView(site, parent);
    view->resize(160, 100);
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->loading(); }, 30000));
    return view;
}

TEST(SiteStatusIcons, ALinkedSecuredSiteShowsTheLinkThenTheLockAndAnUnsecuredOneNoLock) {
    const struct {
        bool linked;
        const char* secured;
        QStringList expected;
    } rows[] = {
        {true, "X", {"link", "lock"}},
        {true, "", {"link"}},
        {false, "X", {"lock"}},
        {false, "", {}},
    };
    for (const auto& row : rows) {
        SiteStatusIcons icons(*securedLinkedSite(row.linked, row.secured));
        EXPECT_EQ(labelNames(icons), row.expected) << row.linked << row.secured;
    }
    SiteStatusIcons both(*securedLinkedSite(true, "X"));
    const auto labels = both.findChildren<QLabel*>();
    // Must hold before the labels are indexed below; they come in creation order, link first.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->toolTip(), "This site is linked");
    EXPECT_EQ(labels[1]->toolTip(), "This site is secured");
    EXPECT_FALSE(labels[0]->pixmap().isNull());
}

TEST(AgentActivityBadge, TheCompactFormIsTheIndicatorInAnEvenInsetAndKeepsItsToolTip) {
    AgentActivityBadge compact(true), full(false);
    EXPECT_EQ(compact.size(), QSize(22, 22));
    EXPECT_EQ(compact.toolTip(), "Agent running");
    EXPECT_EQ(compact.accessibleName(), "Agent running");
    EXPECT_EQ(full.toolTip(), "Agent running");
    // The text is measured with the badge's own font, so the lower bound follows whichever font
    // the machine has.
    EXPECT_GT(full.width(), full.fontMetrics().horizontalAdvance("Agent running") + 8 + 10 + 5);
}

TEST(SiteDriverThumbnail, EachDriverShowsItsIconAndItsNameWithoutTheDriverSuffix) {
    standInTool();
    for (const DriverRow& row : driverRows) {
        // A new parent for each row, so the previous row's view is gone before the next one is
        // looked at.
        QWidget parent;
        parent.show();
        auto* view = loadedThumbnail(siteWithDriverLine(row.toolLine), &parent);
        const QStringList names = labelNames(*view);
        // value(0) gives an empty string when there are no labels, so a missing icon fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(names.value(0), row.icon) << row.toolLine;
        const auto* label = view->findChild<QLabel*>("label");
        if (row.label) {
            ASSERT_TRUE(label) << row.toolLine;
            EXPECT_EQ(label->text(), row.label);
        } else {
            EXPECT_FALSE(label) << row.toolLine;
        }
        const auto* icon = view->findChild<QLabel*>(row.icon);
        ASSERT_TRUE(icon);
        EXPECT_FALSE(icon->pixmap().isNull()) << row.icon;
    }
    // This view is given no site, and is expected to show the Quandor icon and name by itself.
    StaticSiteThumbnailView placeholder;
    EXPECT_FALSE(placeholder.findChild<QLabel*>("QuandorIcon")->pixmap().isNull());
    EXPECT_EQ(placeholder.findChild<QLabel*>("label")->text(), "Quandor");
}

// Starts the test below by its name pattern, on a virtual display.
TEST(SiteBadgesDesktop, UnderXvfb) { plix::testing::runOnXvfb("SiteBadgesOnDisplay.*"); }

TEST(SiteBadgesOnDisplay, TheBadgesAndThumbnailsOnScreen) {
    standInTool();
    QWidget window;
    window.setWindowTitle("Site badges");
    auto* grid = new QGridLayout(&window);
    grid->addWidget(new SiteBadge("PHP 8.3", &window), 0, 0);
    grid->addWidget(new SiteStatusIcons(*securedLinkedSite(true, "X"), &window), 0, 1);
    grid->addWidget(new AgentActivityBadge(false, &window), 0, 2);
    grid->addWidget(new AgentActivityBadge(true, &window), 0, 3);
    auto* placeholder = new StaticSiteThumbnailView(&window);
    placeholder->setFixedSize(160, 100);
    grid->addWidget(placeholder, 1, 0);
    QList<SiteDriverThumbnailView*> thumbnails;
    // Starts at 1 because the placeholder already has the first cell of that row. With four cells
    // to a row, column 3 lands in row 1 and column 4 opens row 2 at its left edge, so the seven
    // drivers end at row 2, cell 3.
    int column = 1;
    for (const DriverRow& row : driverRows) {
        auto* view = new SiteDriverThumbnailView(siteWithDriverLine(row.toolLine), &window);
        view->setFixedSize(160, 100);
        thumbnails << view;
        grid->addWidget(view, 1 + column / 4, column % 4);
        ++column;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One limit covers the thumbnails together, since they load side by side while the event loop
    // runs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(thumbnails.begin(), thumbnails.end(), [](auto* v) { return !v->loading(); }); },
        30000));
    // Gives the last repaints time to reach the display before it is captured.
    QTest::qWait(200);
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/site-picture-screenshots");
    QDir().mkpath(folder);
    // Reads the window from the screen, so the saved picture is what the X display holds, unlike
    // grab() below, which has the widget paint itself into an image.
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(folder + "/badges-and-thumbnails.png");
    // Something besides the background was drawn where the compact badge sits.
    QWidget* compact = grid->itemAtPosition(0, 3)->widget();
    const QImage badge = compact->grab().toImage();
    // The corner stands for the background; one pixel of another colour is enough, and both loops
    // end as soon as it is found.
    const QColor corner = badge.pixelColor(0, 0);
    bool drawn = false;
    for (int y = 0; y < badge.height() && !drawn; ++y)
        for (int x = 0; x < badge.width() && !drawn; ++x) drawn = badge.pixelColor(x, y) != corner;
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace plix
