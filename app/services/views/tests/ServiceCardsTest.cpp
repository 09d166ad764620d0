// The category picker, the card row's paging and states, the card looks and the logos.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/services/views/ServiceCards.h"
#include "tests/support/RootOnly.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using namespace serviceCardPaging;

// Fills in the three fields the cards are tested on and leaves the rest at their defaults.
std::unique_ptr<AvailableService> entry(const QString& type, const QString& label, const QString& version) {
    auto service = std::make_unique<AvailableService>();
    service->type = type;
    service->label = label;
    service->version = version;
    return service;
}

// Owns the entries and offers the plain pointer list a row takes. Each entry has its own
// allocation, so the pointers in list stay valid when owned grows or the whole struct is moved out
// of manyEntries(). It must outlive the clicks on a row that uses it.
struct Entries {
    std::vector<std::unique_ptr<AvailableService>> owned;
    QList<AvailableService*> list;
    void add(const QString& type, const QString& label, const QString& version = "1.0") {
        owned.push_back(entry(type, label, version));
        list << owned.back().get();
    }
};

// Types run from "type0" to "type<count-1>", so a card's index can be read off its type in the
// expectations.
Entries manyEntries(int count) {
    Entries entries;
    for (int i = 0; i < count; ++i) entries.add(QStringLiteral("type%1").arg(i), QStringLiteral("Service %1").arg(i));
    return entries;
}

// The thresholds leave one point of slack. At the start the cards begin at 20, so 19 is still at
// rest and 18.9 is not. At the end of a 600 wide viewport rest is 600 - 20 = 580, so 581 is still
// in view and 581.1 is hidden.
TEST(ServiceCardPaging, EdgesPagesAndTargets) {
    // Resting at the start is x = 20; a point of scroll does not yet count as hidden.
    EXPECT_FALSE(hiddenOnLeadingSide(20));
    EXPECT_FALSE(hiddenOnLeadingSide(19));
    EXPECT_TRUE(hiddenOnLeadingSide(18.9));
    EXPECT_FALSE(hiddenOnTrailingSide(581, 600));
    EXPECT_TRUE(hiddenOnTrailingSide(581.1, 600));

    struct Case {
        double minX, viewport;
        int count;
        bool forward;
        std::optional<int> target;
    };
    // A card and its gap take 122 + 10 = 132 points, so the leading index is (20 - minX) / 132,
    // rounded. A page adds or takes away as many cards as fit, and the result is kept between 0
    // and the last index. From index 8 of 11 cards, 8 + 4 = 12 becomes 10; back from index 2, 2 -
    // 4 becomes 0. For the page size, 293 gives 263 / 132, just under 2 and so one card, while 294
    // gives exactly 2.
    const Case cases[] = {
        {20, 600, 0, true, std::nullopt},  // no cards: nothing to do
        {20, 600, 11, true, 4},  // (600 - 40 + 10) / 132 = 4 cards a page
        {20 - 4 * 132, 600, 11, true, 8},
        {20 - 8 * 132, 600, 11, true, 10},  // near the end: the last card
        {20 - 2 * 132, 600, 11, false, 0},  // near the start: the first
        {20, 293, 11, true, 1},  // narrower than 294: one card a page
        {20, 294, 11, true, 2},
        {20 - 66, 600, 11, true, 5},  // half a card rounds away from zero
        {20 - 65, 600, 11, true, 4},
        {60, 600, 11, false, 0},  // overscrolled before the start counts as index 0
    };
    // The message names the case that failed, since all of them share one expectation.
    for (const Case& c : cases)
        EXPECT_EQ(pageTarget(c.minX, c.viewport, c.count, c.forward), c.target)
            << c.minX << " in " << c.viewport << (c.forward ? " forward" : " backward");
    // Less than the margins leave room for: 10 - 40 + 10 is negative, and still a page is one
    // card, so paging moves on.
    EXPECT_EQ(pageSize(10), 1);
    // Both margins of 20, three cards of 122 and the two gaps between them: 426.
    EXPECT_EQ(contentWidth(3), 40 + 3 * 122 + 2 * 10);
}

// Each stop is a position along the width and an opacity. The two inner ones end the leading fade
// and begin the trailing one, 32 points from their edge: 32 / 640 = 0.05 and 1 - 0.05 = 0.95. An
// edge gets opacity 0 only when cards are hidden on its side. At a width of 40, 32 points would be
// 0.8, so both fades stop at the middle.
TEST(ServiceCardPaging, FadeStops) {
    EXPECT_EQ(edgeFadeStops(640, true, false), (QList<FadeStop>{{0, 0}, {0.05, 1}, {0.95, 1}, {1, 1}}));
    EXPECT_EQ(edgeFadeStops(640, false, true), (QList<FadeStop>{{0, 1}, {0.05, 1}, {0.95, 1}, {1, 0}}));
    // Narrow viewports fade at most half each way; none without a width.
    EXPECT_EQ(edgeFadeStops(40, true, true), (QList<FadeStop>{{0, 0}, {0.5, 1}, {0.5, 1}, {1, 0}}));
    // With no width there is nothing to divide by: the fades have no length, and the inner stops
    // fall on the edges.
    EXPECT_EQ(edgeFadeStops(0, false, false), (QList<FadeStop>{{0, 1}, {0, 1}, {1, 1}, {1, 1}}));
}

TEST(CategoryPicker, TitlesAndClicksWriteTheSelection) {
    QStringList titles;
    for (AvailableServiceCategory category : allAvailableServiceCategories()) titles << categoryTitle(category);
    EXPECT_EQ(titles, (QStringList{"Database", "Cache & Queue", "Broadcasting", "Search", "Storage"}));

    // At 504 wide, 2 points of inset on each side leave 500 for five segments, 100 each; segment 4
    // therefore starts at 2 + 400 = 402.
    CategoryPicker picker(AvailableServiceCategory::database);
    picker.resize(504, 28);
    QList<AvailableServiceCategory> chosen;
    QObject::connect(&picker, &CategoryPicker::selected, [&](AvailableServiceCategory c) { chosen << c; });
    EXPECT_EQ(picker.segmentRect(0), QRectF(2, 2, 100, 24));
    EXPECT_EQ(picker.segmentRect(4), QRectF(402, 2, 100, 24));
    EXPECT_EQ(picker.markerRect(), picker.segmentRect(0));
    // The host's binding moves the marker without reporting a choice.
    picker.setSelection(AvailableServiceCategory::search);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(picker.markerRect(), picker.segmentRect(3));
    // x = 150 lies in segment 1, which runs from 102 to 202. Unlike setSelection(), a click both
    // moves the selection and reports it.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(150, 14));
    EXPECT_EQ(chosen, (QList{AvailableServiceCategory::cacheAndQueue}));
    EXPECT_EQ(picker.selection(), AvailableServiceCategory::cacheAndQueue);
    // Close to the upper right corner, yet inside the last segment, which ends at x = 502 and
    // starts at y = 2.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(500, 3));
    EXPECT_EQ(picker.selection(), AvailableServiceCategory::storage);
    EXPECT_EQ(picker.accessibleName(), "Category");
}

TEST(ServiceLogos, TableScalesArtworkAndFallback) {
    const QStringList types{"mysql",  "mariadb",     "postgresql", "mongodb", "redis", "valkey",
                            "sorvan", "meilisearch", "typesense",  "minio",   "rustfs"};
    for (const QString& type : types) {
        const QString asset = ServiceLogoView::logoAssetName(type);
        // Stops the test here, as the checks below would only repeat the failure for an empty
        // name.
        ASSERT_FALSE(asset.isEmpty()) << type.toStdString();
        EXPECT_TRUE(asset.endsWith("Logo"));
        EXPECT_TRUE(ServiceLogoView::logoArtwork(asset).startsWith("<svg")) << asset.toStdString();
    }
    EXPECT_EQ(ServiceLogoView::logoAssetName("mariadb"), "MariaDBLogo");
    EXPECT_EQ(ServiceLogoView::logoAssetName("rustfs"), "RustFSLogo");
    EXPECT_TRUE(ServiceLogoView::logoAssetName("couchdb").isEmpty());
    EXPECT_TRUE(ServiceLogoView::logoRect("couchdb", QRectF(0, 0, 40, 32)).isEmpty());

    // Fitted keeping the 40 × 32 artwork's shape, then scaled about the centre.
    const QRectF bounds(0, 0, 80, 32);
    EXPECT_EQ(ServiceLogoView::logoRect("redis", bounds), QRectF(20, 0, 40, 32));
    // Scaled by 0.8 about the centre: 40 × 32 becomes 32 × 25.6, which leaves (80 - 32) / 2 = 24
    // at the side and (32 - 25.6) / 2 = 3.2 above.
    EXPECT_EQ(ServiceLogoView::logoRect("sorvan", bounds), QRectF(24, 3.2, 32, 25.6));
    const QRectF rustfs = ServiceLogoView::logoRect("rustfs", bounds);
    // A factor of 0.85 on the width of 40. The centre is compared apart, to show that scaling does
    // not move the logo.
    EXPECT_DOUBLE_EQ(rustfs.width(), 34);
    EXPECT_EQ(rustfs.center(), bounds.center());
}

// look() turns flags into colours and sizes without a widget, so each state can be checked by its
// numbers. QColor stores alpha in whole steps, hence the tolerance of 0.01 on alphas, while
// widths, scales and opacity are compared as doubles.
TEST(ServiceCard, LooksPerState) {
    const QColor accent(0, 122, 255);
    const auto light = ServiceCard::look(false, false, false, false, true, accent);
    EXPECT_NEAR(light.baseBottom.alphaF(), 0.5, 0.01);
    EXPECT_FALSE(light.tint);
    EXPECT_FALSE(light.checkMark);
    EXPECT_DOUBLE_EQ(light.borderWidth, 0.5);
    EXPECT_DOUBLE_EQ(light.scale, 1.0);
    // Only the third flag differs from the case above, and it lifts the lower base colour from 0.5
    // to 0.8.
    EXPECT_NEAR(ServiceCard::look(false, false, true, false, true, accent).baseBottom.alphaF(), 0.8, 0.01);

    const auto darkSelected = ServiceCard::look(true, true, false, false, true, accent);
    // The tint is optional and is dereferenced on the next line, so a missing one has to end the
    // test.
    ASSERT_TRUE(darkSelected.tint);
    EXPECT_NEAR(darkSelected.tint->first.alphaF(), 0.28, 0.01);
    // rgb() leaves alpha out, so this checks the hue of the border and not how opaque it is.
    EXPECT_EQ(darkSelected.border.rgb(), accent.rgb());
    EXPECT_DOUBLE_EQ(darkSelected.borderWidth, 1.5);
    EXPECT_NEAR(darkSelected.shadow.alphaF(), 0.45, 0.01);
    EXPECT_TRUE(darkSelected.checkMark);
    EXPECT_NEAR(ServiceCard::look(true, false, true, false, true, accent).baseTop.alphaF(), 0.13, 0.01);

    // The two states add up: the pressed card shrinks to 0.97 and the disabled one is drawn at
    // half opacity, neither replacing the other.
    const auto pressedDisabled = ServiceCard::look(false, false, false, true, false, accent);
    EXPECT_DOUBLE_EQ(pressedDisabled.scale, 0.97);
    EXPECT_DOUBLE_EQ(pressedDisabled.opacity, 0.5);
}

// The placeholder text depends on two things: with no cards it tells loading from empty, and with
// cards it is gone even while loading is still set.
TEST(ServiceCardRow, EmptyLoadingAndCardsStates) {
    ServiceCardRow row({});
    row.resize(600, 148);
    row.setLoading(true);
    EXPECT_EQ(row.emptyText(), "Loading services…");
    EXPECT_TRUE(row.showsSpinner());
    row.setLoading(false);
    EXPECT_EQ(row.emptyText(), "No services available");
    EXPECT_FALSE(row.showsSpinner());
    Entries entries;
    entries.add("redis", "Redis", "7.2.4");
    entries.add("minio", "MinIO", "RELEASE.2024-01-01T00-00-00Z");
    row.setLoading(true);
    row.setServices(entries.list);
    EXPECT_TRUE(row.emptyText().isEmpty()) << "cards show while fetching";
    EXPECT_FALSE(row.showsSpinner());
    ASSERT_EQ(row.cards().size(), 2);
    EXPECT_EQ(row.cards()[0]->label()->title(), "Redis");
    // A plain version gets a "v" in front; a "RELEASE." prefix is dropped and the rest is shown
    // without one.
    EXPECT_EQ(row.cards()[0]->label()->versionText(), "v7.2.4");
    EXPECT_EQ(row.cards()[1]->label()->versionText(), "2024-01-01T00-00-00Z");
    // All fit: no arrows.
    EXPECT_FALSE(row.hiddenOnLeadingSide());
    EXPECT_FALSE(row.hiddenOnTrailingSide());
    // isHidden() is asked and not isVisible(): the row is never shown in this test, so isVisible()
    // would be false for every button and prove nothing.
    EXPECT_TRUE(row.previousButton()->isHidden());
    EXPECT_TRUE(row.nextButton()->isHidden());
}

TEST(ServiceCardRow, SelectionClicksAndKeepingTheSelectedCardInView) {
    Entries entries = manyEntries(11);
    QList<AvailableService*> clicked;
    ServiceCardRow row([&](AvailableService* service) { clicked << service; });
    row.resize(600, 148);
    // Set before the services, so the row already knows the selection when it lays out its cards
    // and can scroll to it.
    row.setSelection(entries.list[7]);
    row.setServices(entries.list);
    // Eleven cards take 40 + 11 × 122 + 10 × 10 = 1482 points, so a row of 600 can scroll by 882,
    // less than the 7 × 132 = 924 that card 7 would need to reach the margin. It still counts as
    // the leading type.
    EXPECT_EQ(row.leadingType(), "type7");
    EXPECT_TRUE(row.cards()[7]->isSelected());
    EXPECT_TRUE(row.hiddenOnLeadingSide());
    EXPECT_FALSE(row.previousButton()->isHidden());

    QTest::mouseClick(row.cards()[3], Qt::LeftButton);
    // The callback gets the entry's own pointer, not a copy or an index.
    EXPECT_EQ(clicked, (QList{entries.list[3]}));
    EXPECT_TRUE(row.cards()[7]->isSelected()) << "the row leaves the selection to its host";
    // A new selection in the same list of types does not scroll.
    row.setSelection(entries.list[3]);
    row.setServices(entries.list);
    EXPECT_EQ(row.leadingType(), "type7");
    EXPECT_TRUE(row.cards()[3]->isSelected());
    EXPECT_FALSE(row.cards()[7]->isSelected());

    // Another list whose types hold no selection: nothing highlighted, the first card leads.
    Entries other;
    other.add("redis", "Redis");
    other.add("valkey", "Valkey");
    // The selection still points at "type3", which this list lacks. The row has to start at the
    // first card and must not keep the scroll position of the longer list.
    row.setServices(other.list);
    EXPECT_EQ(row.leadingType(), "redis");
    for (ServiceCard* card : row.cards()) EXPECT_FALSE(card->isSelected());
    EXPECT_FALSE(row.hiddenOnLeadingSide());
}

// A catalogue reload hands in new entries of the same types and frees the old ones: the cards stay, and a click
// hands over the entry of the list given last.
TEST(ServiceCardRow, AClickAfterAReloadHandsOverTheReloadedEntry) {
    // Held by pointer so the whole first list can be freed in the middle of the test, as a reload
    // does.
    auto first = std::make_unique<Entries>();
    first->add("mariadb", "MariaDB", "10.11");
    first->add("postgresql", "PostgreSQL", "15");
    QList<AvailableService*> clicked;
    ServiceCardRow row([&](AvailableService* service) { clicked << service; });
    row.resize(600, 148);
    row.setSelection(first->list[0]);
    row.setServices(first->list);
    // Kept to compare the widgets themselves: the same pointers afterwards mean that no card was
    // built anew.
    const QList<ServiceCard*> cards = row.cards();
    Entries reloaded;
    reloaded.add("mariadb", "MariaDB", "10.11");
    reloaded.add("postgresql", "PostgreSQL", "15");
    row.setServices(reloaded.list);
    // Freed before the clicks, so a card that still handed over its old entry would not match the
    // reloaded one.
    first.reset();
    ASSERT_EQ(row.cards(), cards) << "the same types keep their cards";
    for (int click = 0; click < 2; ++click) QTest::mouseClick(row.cards()[1], Qt::LeftButton);
    EXPECT_EQ(clicked, (QList{reloaded.list[1], reloaded.list[1]}));
}

// Four cards fit in 600 points, so three presses are enough to cross eleven cards either way. At
// each end the button pointing further that way has nothing left to do, and the hidden side it
// stands for is gone.
TEST(ServiceCardRow, PageButtonsWalkToTheEnds) {
    Entries entries = manyEntries(11);
    ServiceCardRow row({});
    row.resize(600, 148);
    row.setServices(entries.list);
    EXPECT_EQ(row.leadingType(), "type0");
    EXPECT_TRUE(row.previousButton()->isHidden());
    EXPECT_FALSE(row.nextButton()->isHidden());
    row.scrollByPage(true);
    EXPECT_EQ(row.leadingType(), "type4");
    EXPECT_TRUE(row.hiddenOnLeadingSide());
    row.scrollByPage(true);
    row.scrollByPage(true);
    // The last card's page cannot put it at the leading margin: the row rests at its end.
    EXPECT_EQ(row.leadingType(), "type10");
    EXPECT_FALSE(row.hiddenOnTrailingSide());
    EXPECT_TRUE(row.nextButton()->isHidden());
    // Three presses for the way back, one more than strictly needed when the row rests short of
    // the last card; a press at the start changes nothing.
    row.scrollByPage(false);
    row.scrollByPage(false);
    row.scrollByPage(false);
    EXPECT_EQ(row.leadingType(), "type0");
    EXPECT_FALSE(row.hiddenOnLeadingSide());
}

// Disabling the row disables its cards with it, and Qt delivers no mouse clicks to a disabled
// widget, so the callback is never reached.
TEST(ServiceCardRow, ADisabledRowTakesNoClicks) {
    Entries entries;
    entries.add("mariadb", "MariaDB", "10.11");
    int clicks = 0;
    ServiceCardRow row([&](AvailableService*) { ++clicks; });
    row.resize(600, 148);
    row.setServices(entries.list);
    row.setEnabled(false);
    QTest::mouseClick(row.cards()[0], Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
}

// On a real X server, in light and dark: the picker and a row of every logo (plus one without), paged once.
TEST(ServiceCardsOnDisplay, PickerAndCardsPainted) {
    // Fails at once on another platform plugin, where the pictures would not show what an X server
    // paints. UnderXvfb below runs this suite in the right place.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    for (const bool dark : {false, true}) {
        QWidget window;
        QPalette palette = window.palette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(40, 40, 42));
            palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
            palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
            palette.setColor(QPalette::Button, QColor(60, 60, 62));
        }
        // Set before the picker and the row are created, so both inherit the palette from their
        // first painting on.
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(640, 200);
        CategoryPicker picker(AvailableServiceCategory::database, &window);
        picker.setGeometry(20, 8, 600, 28);
        Entries entries;
        // The first eleven types have a logo of their own and "couchdb" has none, so the pictures
        // cover the fallback too.
        for (const char* type : {"mysql", "mariadb", "postgresql", "mongodb", "redis", "valkey", "sorvan",
                                 "meilisearch", "typesense", "minio", "rustfs", "couchdb"})
            entries.add(type, QString(type).left(1).toUpper() + QString(type).mid(1), "10.11.6");
        ServiceCardRow row({}, &window);
        row.setGeometry(0, 44, 640, 148);
        row.setSelection(entries.list[1]);
        row.setServices(entries.list);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // With card 1 at the front, card 0 is hidden on the left, and twelve cards at 132 points
        // each run far past 640 on the right, so both arrows must show.
        EXPECT_EQ(row.leadingType(), "mariadb");
        EXPECT_FALSE(row.previousButton()->isHidden());
        EXPECT_FALSE(row.nextButton()->isHidden());
        const QString suffix = dark ? "Dark" : "Light";
        const QImage shot = window.grab().toImage();
        shot.save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServiceCards") + suffix + ".png");
        // A plain card's body follows the window's appearance.
        const QColor body = shot.pixelColor(row.cards()[2]->mapTo(&window, QPoint(20, 95)));
        if (dark) {
            EXPECT_LT(body.lightness(), 90);
        } else
            EXPECT_GT(body.lightness(), 200);
        row.setLeadingType("sorvan");
        // At 600 wide a segment takes (600 - 4) / 5 = 119.2 points; the last one starts at 478.8,
        // so 540 falls inside it.
        QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(540, 14));
        // On a visible picker the marker may take time to arrive, so the second picture waits
        // until it is in place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker.markerRect() == picker.segmentRect(4); }));
        window.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServiceCardsPaged") + suffix + ".png");
        // The last card has no logo of its own.
        EXPECT_TRUE(ServiceLogoView::logoAssetName(row.cards().last()->label()->logo()->type()).isEmpty());
    }
}

// Starts the display tests by their suite name; a test put in a suite of another name is not
// matched by this filter.
TEST(ServiceCards, UnderXvfb) { plix::testing::runOnXvfb("ServiceCardsOnDisplay.*"); }

}  // namespace
}  // namespace plix
