// The sites window's widgets on a real site tree listed by the application's own loader: screenshots of the
// grid and the list at three widths, the grid's columns, keys, clicks and double clicks, the flyout, the frame.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/sites/views/tests/UrlCatcher.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/sites/views/SiteViewParts.h"
#include <QApplication>
#include <QLabel>
#include "app/process/tests/ShellTestSupport.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/GridColumns.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/AdaptiveSiteGridLayout.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/LinkedSitesFlyoutView.h"
#include "app/sites/views/SiteGridSectionView.h"
#include "app/sites/views/SiteListSectionView.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SitesBrowserView.h"
#include "app/sites/views/SitesView.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

// Each test gets its own view model and window over one site tree shared by the suite. The
// pictures come first among the members so that they are in place before a widget is made and go
// after the last one.
class SitesWindow : public ::testing::Test {
protected:
    // Pictures of the test's own: no card starts the web engine here.
    testing::FakeSitePictures pictures;
    // Runs once, before the first SetUp. The files are shared by the whole suite, so a test must
    // leave them as they are. Both folder names end with a slash, because site names are appended
    // to them directly.
    static void SetUpTestSuite() {
        // The fixture tree: parked sites, two links to shop, one .nvmrc; the real loader lists it.
        const QString parked = sitetest::tempDir("parked") + "/";
        const QString linked = sitetest::tempDir("linked") + "/";
        for (const char* name : {"blog", "shop", "api", "docs", "landing", "notes", "store", "wiki"})
            sitetest::write(parked + name + "/public/index.php", "<?php echo 'ok';");
        sitetest::write(parked + "blog/.nvmrc", "v20.11.0\n");
        // Both links lead to parked/shop, so shop is one family with two linked sites. The counts
        // of 2 in the list, on the disclosure button and in the flyout come from here.
        sitetest::symlink(parked + "shop", linked + "shop-admin");
        sitetest::symlink(parked + "shop", linked + "shop-api");
        sitetest::writeConfig({parked, linked});
        platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
        AppState::shared().setShowSitesWithoutDriver(true);
        AppState::shared().setStudioEnabled(false);
        parkedFolder() = parked;
    }
    // Kept in a function's static because SetUpTestSuite has no fixture object to store it in. The
    // returned reference is what that method assigns to; the value keeps its trailing slash.
    static QString& parkedFolder() {
        static QString folder;
        return folder;
    }

    // Defaults and AppState outlive a test, so they are reset before the view model and the view
    // are made from them. A failed ASSERT here also skips the test's body.
    void SetUp() override {
        defaults.set("sites_display_mode", QString("grid"));
        defaults.set("sites_show_links", true);
        // The header test, for one, leaves Favorites collapsed.
        AppState::shared().setCollapsedSiteGroups({});
        // Takes blog out of the ungrouped sites: 8 parked sites leave 7 families in "Ungrouped",
        // the number the tests count on.
        AppState::shared().setCustomSiteGroups({{"Favorites", {parkedFolder() + "blog/"}}});
        viewModel = std::make_unique<SitesViewModel>(SitesViewModel::Environment::standard());
        window.resize(1100, 700);
        // The maker notes what it was given, for the inspector test, and returns a bare named
        // widget that the test can find again.
        view = new SitesView(
            *viewModel, AppState::shared(), AgentActivityStore::shared(), defaults,
            [this](SitesViewModel& model, std::function<void(bool)> show, QWidget* parent) {
                inspectorModel = &model;
                showInspector = std::move(show);
                auto* made = new QWidget(parent);
                made->setObjectName("MadeInspector");
                return made;
            },
            makePlainComposer);
        // Answering false cancels, so no test removes a site from the shared tree; the titles are
        // kept to check which question was asked.
        view->presentConfirmation = [this](const SiteRemovalConfirmation& c) {
            confirmations << c.title;
            return false;
        };
        // From here on the window owns the view.
        window.setCentralWidget(view);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The listing arrives later. An idle model may simply not have started yet, so the eight
        // sites are waited for as well.
        ASSERT_TRUE(waitUntil([this] { return !viewModel->loading() && viewModel->parkedSites().size() == 8; }, 20000));
        // With an empty path the frame shows the dashboard, not the browser the tests work on.
        viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
        viewModel->setInspectorVisible(true);  // selections land at once
        settle();
    }

    // Lets queued events and short timers run, then handles what those queued in turn. The wait is
    // a fixed 30 ms; work that may take longer needs waitUntil with a condition.
    void settle() {
        QCoreApplication::processEvents();
        QTest::qWait(30);
        QCoreApplication::processEvents();
    }
    SitesBrowserView& browser() { return *view->browser(); }
    template <typename T>
    QList<T*> all() {
        // Finds only widgets that exist now, at any depth. Rows not made yet are missing from the
        // count, which the scrolling tests rely on.
        return browser().scrollArea()->widget()->findChildren<T*>();
    }
    // The card or row of a site (one that has not been made yet is made).
    QWidget* widgetFor(const QString& name) {
        // Links are looked up inside their family. The result is null for an unknown name and for
        // a site in a collapsed section. As the call may make the widget, a test of what has been
        // made must use findChild instead.
        auto find = [this](const QString& id) { return browser().siteWidget(id); };
        for (const auto& site : viewModel->parkedSites()) {
            if (site->site() == name) return find(site->id());
            for (const auto& link : site->links())
                if (link->site() == name) return find(link->id());
        }
        return nullptr;
    }
    QString selected() const { return viewModel->selectedSite() ? viewModel->selectedSite()->site() : QString(); }
    QString shot(const QString& name) {
        // The test's own folder: the current one may be the checkout, or not writable.
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("sites-window-screenshots"));
        QString path = folder + "/" + name + ".png";
        // The window is drawn into a pixmap, whatever lies over it on the screen. A failed save is
        // reported, but the test goes on.
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
        return path;
    }

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Holds the http and https handlers for as long as the test lives, so opened sites land in its
    // list and no browser starts.
    testing::UrlCatcher catcher;
    // Declared before the window: members go in reverse order, so the view is destroyed while the
    // model it refers to still exists.
    std::unique_ptr<SitesViewModel> viewModel;
    QMainWindow window;
    SitesView* view = nullptr;
    // What the inspector maker was given.
    SitesViewModel* inspectorModel = nullptr;
    std::function<void(bool)> showInspector;
    QStringList confirmations;
};

// Compares the laid-out cards with the application's own column calculation at each width, so the
// expected count and card width follow from that rule and are not written down here.
TEST_F(SitesWindow, GridAndListAtThreeWidthsFollowTheColumnRule) {
    // Without the trailing column the browser gets the window's width.
    viewModel->setInspectorVisible(false);
    for (const QString mode : {"grid", "list"}) {
        view->browserModel().setDisplayMode(mode == "grid" ? SitesDisplayMode::grid : SitesDisplayMode::list);
        for (int width : {640, 900, 1300}) {
            window.resize(width, 720);
            settle();
            shot(mode + "-" + QString::number(width));
            if (mode != "grid") {
                // Every family's row and the two linked rows of shop (shown by default).
                EXPECT_EQ(all<SiteRowBase>().size(), 8 + 2) << width;
                continue;
            }
            auto* section = browser().scrollArea()->widget()->findChild<SiteGridSectionView*>("Ungrouped");
            ASSERT_NE(section, nullptr);
            const auto cards = section->cards();
            // Eight families less blog, which sits in Favorites.
            ASSERT_EQ(cards.size(), 7);
            const int gridWidth = cards[0]->parentWidget()->width();
            const GridColumns expected = columnLayout({200, 3, view->browserModel().gridAvailableWidth(), 16},
                                                      gridReferenceWidth({200, 3, 0, 16}, gridWidth));
            int firstRow = 0;
            // Cards that share the first card's top edge form the first row, so counting them
            // gives the columns really laid out.
            for (auto* card : cards) firstRow += card->y() == cards[0]->y() ? 1 : 0;
            EXPECT_EQ(firstRow, expected.count) << width;
            // Widgets have whole pixel widths while the rule may give fractions: 900 less two gaps
            // of 16, shared by three cards, is 289.33.
            EXPECT_NEAR(cards[0]->width(), expected.cardWidth, 1.0) << width;
            // Seven cards leave one over in rows of two or of three, so the last card begins a row
            // of its own.
            EXPECT_EQ(cards.last()->x(), cards[0]->x()) << "a partial last row starts at the left edge";
        }
    }
}

// One walk through the list in which each key starts from the selection the previous one left, so
// the order of the steps matters.
TEST_F(SitesWindow, KeysSelectTypeAheadAndOpen) {
    browser().setFocus();
    settle();
    // Checked first, because the keys below are meant for a focused list.
    ASSERT_TRUE(view->browserModel().listFocused());
    QTest::keyClick(&browser(), Qt::Key_Down);
    EXPECT_EQ(selected(), "blog");  // the favourite comes first
    QTest::keyClick(&browser(), Qt::Key_Down);
    // The second Down leaves Favorites and enters Ungrouped, where api comes first although the
    // fixture wrote shop before it.
    EXPECT_EQ(selected(), "api");
    QTest::keyClicks(&browser(), "sh");
    EXPECT_EQ(selected(), "shop");
    QTest::keyClick(&browser(), Qt::Key_Down);
    EXPECT_EQ(selected(), "shop-admin");  // the grid steps through a card's linked sites
    QTest::keyClick(&browser(), Qt::Key_Return);
    // Must hold before urls[0] is read. The host checked next is the link's own, not that of its
    // parent shop.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].host(), "shop-admin.test");
    // Tab in the search field hands the focus back to the list.
    browser().clearFocus();
    settle();
    EXPECT_FALSE(view->browserModel().listFocused());
    DefaultNotificationCenter::shared().post("FocusApplicationsList");
    // The focus may arrive on a later turn of the event loop, so it is waited for.
    EXPECT_TRUE(waitUntil([this] { return view->browserModel().listFocused(); }, 5000));
}

TEST_F(SitesWindow, ClicksSelectAndDoubleClicksOpenOnce) {
    for (const QString mode : {"grid", "list"}) {
        // The count below is per mode, so what the grid pass opened must not remain for the list
        // pass.
        catcher.urls.clear();
        view->browserModel().setDisplayMode(mode == "grid" ? SitesDisplayMode::grid : SitesDisplayMode::list);
        settle();
        // Looked up after the switch, since grid cards and list rows are different widgets.
        QWidget* notes = widgetFor("notes");
        ASSERT_NE(notes, nullptr) << mode.toStdString();
        browser().scrollArea()->ensureWidgetVisible(notes);
        settle();
        QTest::mouseClick(notes, Qt::LeftButton, {}, QPoint(40, 12));
        EXPECT_EQ(selected(), "notes");
        QTest::mouseDClick(notes, Qt::LeftButton, {}, QPoint(40, 12));
        // The count covers the single click above too: one URL in all means that the click only
        // selected.
        ASSERT_EQ(catcher.urls.size(), 1) << mode.toStdString();
        EXPECT_EQ(catcher.urls[0].host(), "notes.test");
    }
    // The browser button of a row opens once on a double click and selects nothing.
    catcher.urls.clear();
    // The loop ended in list mode with notes selected. The button belongs to another site, so a
    // selection made by mistake would show.
    QWidget* wiki = widgetFor("wiki");
    auto* button = wiki->findChild<SiteRowActionButton*>("browserButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Open in Browser");
    // The tooltip leaves out which site is meant; the accessible name carries its address.
    EXPECT_EQ(button->accessibleName(), "Open wiki.test in Browser");
    browser().scrollArea()->ensureWidgetVisible(wiki);
    settle();
    // A double click as the window system delivers it: press and release, then the double-click press and
    // its release.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(13, 13));
    QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(13, 13));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(13, 13));
    EXPECT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(selected(), "notes");
    // Studio adds its button to every row at once.
    auto* studio = wiki->findChild<SiteRowActionButton*>("studioButton");
    // The button exists while Studio is off and is only hidden, so the pointer found here stays
    // good for the checks after the switch.
    EXPECT_FALSE(studio->isVisible());
    AppState::shared().setStudioEnabled(true);
    // There is no settle() in between: the row has to follow the setting within the call.
    EXPECT_TRUE(studio->isVisible());
    EXPECT_EQ(studio->toolTip(), "Open in Plix Studio");
    // SetUp does not reset this setting, so it is put back for the tests that follow.
    AppState::shared().setStudioEnabled(false);
}

TEST_F(SitesWindow, ListRowsDividersAndLinkedToggle) {
    view->browserModel().setDisplayMode(SitesDisplayMode::list);
    // SetUp turned the linked rows on. With them off, the section starts with one row per family,
    // and a single family can be opened through its own button.
    view->browserModel().setShowLinkedApplications(false);
    settle();
    auto* ungrouped = browser().scrollArea()->widget()->findChild<SiteListSectionView*>("Ungrouped");
    ASSERT_NE(ungrouped, nullptr);
    EXPECT_EQ(ungrouped->rows().size(), 7);
    // Seven families have six gaps between them.
    EXPECT_EQ(ungrouped->dividerInsets().size(), 6);  // none after the last family
    auto* shop = qobject_cast<SiteListRowView*>(widgetFor("shop"));
    ASSERT_NE(shop, nullptr);
    ASSERT_NE(shop->disclosure(), nullptr);
    EXPECT_EQ(shop->disclosure()->toolTip(), "Show Linked Applications");
    // The number of linked sites, given as text for assistive tools.
    EXPECT_EQ(shop->disclosure()->accessibleDescription(), "2");
    QTest::mouseClick(shop->disclosure(), Qt::LeftButton);
    settle();
    // Opening a family may rebuild the list, so the section is looked up again and the old pointer
    // is not used.
    ungrouped = browser().scrollArea()->widget()->findChild<SiteListSectionView*>("Ungrouped");
    const QList<int> insets = ungrouped->dividerInsets();
    // Dividers are counted by inset value: two at 91 and one at 10. The others in the section are
    // not checked here.
    EXPECT_EQ(insets.count(91), 2);
    EXPECT_EQ(insets.count(10), 1);
    auto* link = widgetFor("shop-api");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->accessibleDescription(), "Linked domain");
    EXPECT_EQ(link->findChild<QLabel*>("folder")->text(), "Linked domain");
    // The folder line shows the link's destination as the home-relative path.
    auto* blogFolder = widgetFor("blog")->findChild<ElidedLabel*>("folder");
    // The expected path has no trailing slash, although the folder was entered in the Favorites
    // group with one.
    EXPECT_EQ(blogFolder->fullText(), homeShortened(parkedFolder() + "blog"));
    // Selected and busy rows say so.
    viewModel->setInspectorVisible(true);
    QTest::mouseClick(widgetFor("shop"), Qt::LeftButton, {}, QPoint(60, 10));
    // Busy sites are given by site name. The text is checked right after this, with no event loop
    // turn, and puts the selection before the agent.
    AgentActivityStore::shared().setBusySites({"shop"});
    EXPECT_EQ(widgetFor("shop")->accessibleDescription(), "Selected, Agent running");
    settle();
    shot("list-linked-open");
    // The store is shared and SetUp does not clear it, so shop would stay busy in later tests.
    AgentActivityStore::shared().setBusySites({});
}

// A low window has room for only a few of the ten rows, so the test can tell made rows from those
// still to come.
TEST_F(SitesWindow, ListRowsAreMadeAsTheyScrollIntoView) {
    view->browserModel().setDisplayMode(SitesDisplayMode::list);
    window.resize(1100, 100);
    settle();
    // A minimum size could keep the window taller than asked for, and then the counts below would
    // prove nothing.
    ASSERT_LE(browser().scrollArea()->viewport()->height(), 100);
    const int made = all<SiteRowBase>().size();
    // All rows together would be 8 families and 2 links.
    EXPECT_LT(made, 10);
    // A row's object name is its site's id. The test searches by that id itself, because
    // widgetFor("wiki") could make the very row that must still be missing.
    const QString wiki = std::find_if(viewModel->parkedSites().begin(), viewModel->parkedSites().end(),
                                      [](const auto& s) { return s->site() == "wiki"; })
                             ->get()
                             ->id();
    EXPECT_EQ(browser().scrollArea()->widget()->findChild<SiteRowBase*>(wiki), nullptr);
    browser().scrollArea()->verticalScrollBar()->setValue(browser().scrollArea()->verticalScrollBar()->maximum());
    settle();
    EXPECT_GT(all<SiteRowBase>().size(), made);
    EXPECT_NE(browser().scrollArea()->widget()->findChild<SiteRowBase*>(wiki), nullptr);
    // Keys reach a row that was never shown: the selection scrolls to it and makes it.
    browser().scrollArea()->verticalScrollBar()->setValue(0);
    browser().setFocus();
    settle();
    // Nothing is selected yet, so Up starts from the end of the list, at wiki.
    QTest::keyClick(&browser(), Qt::Key_Up);
    EXPECT_EQ(selected(), "wiki");
}

// Cards are made near the view, let go far from it and passed on to other families. After each
// scroll the test checks that a reused card has taken over everything from its new family.
TEST_F(SitesWindow, GridCardsAreMadeNearTheViewAndHandedOn) {
    window.resize(1100, 120);
    settle();
    QScrollBar* bar = browser().scrollArea()->verticalScrollBar();
    auto* ungrouped = browser().scrollArea()->widget()->findChild<SiteGridSectionView*>("Ungrouped");
    ASSERT_NE(ungrouped, nullptr);
    auto idOf = [this](const QString& name) {
        for (const auto& site : viewModel->parkedSites())
            if (site->site() == name) return site->id();
        return QString();
    };
    // Never makes a card: null means that none exists for this site at the moment.
    auto cardOf = [this](const QString& id) {
        return browser().scrollArea()->widget()->findChild<SiteGridCardView*>(id);
    };
    // Every card shows the family of its place, also one handed on from a family that scrolled away.
    auto expectCardsMatchTheirPlaces = [&] {
        // The order of families in the model gives each one's place in the grid.
        QStringList order;
        for (const SiteGroupSection& section : view->browserModel().sections())
            if (section.groupName == "Ungrouped")
                for (const SiteFamily& family : section.families) order << family.parent->id();
        for (SiteGridCardView* card : ungrouped->madeCards()) {
            // The name has to change when a card is handed on, because cardOf() finds cards by it.
            EXPECT_EQ(card->objectName(), card->site()->id());
            EXPECT_EQ(card->accessibleName(), urlWithoutScheme(*card->site()));
            EXPECT_TRUE(card->isVisible());
            // Grid items count by family and not by made card: wiki, seventh in Ungrouped, must
            // fill item 6 even while cards before it are missing.
            const qsizetype index = order.indexOf(card->site()->id());
            EXPECT_EQ(card->geometry(), ungrouped->grid()->itemAt(int(index))->geometry())
                << card->site()->site().toStdString();
        }
    };
    const qsizetype madeAtTop = ungrouped->madeCards().size();
    EXPECT_LT(madeAtTop, 7);
    EXPECT_EQ(cardOf(idOf("wiki")), nullptr);
    expectCardsMatchTheirPlaces();

    bar->setValue(bar->maximum());
    settle();
    // Near the bottom wiki has its card, while those at the top, blog and api, have lost theirs.
    ASSERT_NE(cardOf(idOf("wiki")), nullptr);
    EXPECT_EQ(cardOf(idOf("blog")), nullptr) << "the favourite's card is let go far from the view";
    EXPECT_EQ(cardOf(idOf("api")), nullptr);
    expectCardsMatchTheirPlaces();

    // Keys reach a card that is not made: the selection scrolls to it and makes it.
    bar->setValue(0);
    settle();
    // The card was let go again on the way up. Without this the next step would not show that a
    // key can bring it back.
    EXPECT_EQ(cardOf(idOf("wiki")), nullptr);
    browser().setFocus();
    settle();
    QTest::keyClick(&browser(), Qt::Key_Up);
    EXPECT_EQ(selected(), "wiki");
    // Scrolled until the card's middle is in the view.
    QWidget* viewport = browser().scrollArea()->viewport();
    // Scrolling may take several turns of the event loop, and until the card is made the condition
    // is simply false. The view is at most 120 pixels high, so only the card's middle has to lie
    // inside it, from 0 to height - 1.
    ASSERT_TRUE(waitUntil(
        [&] {
            SiteGridCardView* wiki = cardOf(idOf("wiki"));
            if (!wiki) return false;
            const int middle = wiki->mapTo(viewport, wiki->rect().center()).y();
            return middle >= 0 && middle < viewport->height();
        },
        5000));
    // This card was made after the key press, so it must pick up the present selection and not
    // wait for a change.
    EXPECT_TRUE(cardOf(idOf("wiki"))->isHighlighted());
    expectCardsMatchTheirPlaces();

    // A search rebuilds the grid with the matches highlighted.
    window.resize(1100, 700);
    viewModel->setSearchText("sho");
    settle();
    auto* shop = qobject_cast<SiteGridCardView*>(widgetFor("shop"));
    ASSERT_NE(shop, nullptr);
    // Highlighting the match must not leak into the name that assistive tools read.
    EXPECT_EQ(shop->accessibleName(), "shop.test");
    shot("grid-search");
    view->browserModel().setDisplayMode(SitesDisplayMode::list);
    settle();
    auto* title = widgetFor("shop")->findChild<ElidedLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "shop.test");  // plain: the highlight is drawn
    shot("list-search");
}

TEST_F(SitesWindow, SectionHeadersCollapseExceptWhileSearching) {
    auto header = [this](const QString& section) {
        // Looked up on each call, since collapsing and searching may rebuild the sections. The
        // section must exist, as its pointer is used unchecked.
        return browser().scrollArea()->widget()->findChild<QWidget*>(section)->findChild<SiteSectionHeaderView*>(
            "header");
    };
    EXPECT_EQ(header("Favorites")->toolTip(), "Collapse Favorites");
    // The count appears only while the section is collapsed.
    EXPECT_FALSE(header("Favorites")->showsCount());
    QTest::mouseClick(header("Favorites"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(AppState::shared().collapsedSiteGroups().contains("Favorites"));
    EXPECT_EQ(header("Favorites")->toolTip(), "Expand Favorites");
    EXPECT_TRUE(header("Favorites")->showsCount());
    // Null although widgetFor can make widgets: a site in a collapsed section has no place to make
    // one in.
    EXPECT_EQ(widgetFor("blog"), nullptr);
    viewModel->setSearchText("blog");
    settle();
    EXPECT_NE(widgetFor("blog"), nullptr);
    // A search opens the section whatever its stored state, so the header can't be toggled and has
    // no chevron.
    EXPECT_FALSE(header("Favorites")->isEnabled());
    EXPECT_FALSE(header("Favorites")->showsChevron());
    viewModel->setSearchText("");
    settle();
    // The search did not touch the stored state, so Favorites is collapsed again once the text is
    // gone.
    EXPECT_EQ(widgetFor("blog"), nullptr);
    // The empty state, for a search that matches nothing.
    viewModel->setSearchText("   zzz");
    settle();
    EXPECT_EQ(browser().emptyMessage(), "No matching applications.");
}

TEST_F(SitesWindow, FlyoutSelectsAndOpens) {
    auto* card = qobject_cast<SiteGridCardView*>(widgetFor("shop"));
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->countButton(), nullptr);
    EXPECT_EQ(card->countButton()->toolTip(), "Show Linked Applications");
    // A site without links has no count button.
    EXPECT_EQ(qobject_cast<SiteGridCardView*>(widgetFor("notes"))->countButton(), nullptr);
    QTest::mouseClick(card->countButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(card->linkedSitesPopoverPresented());
    EXPECT_EQ(card->countButton()->toolTip(), "Hide Linked Applications");
    LinkedSitesFlyoutView* flyout = card->flyout();
    ASSERT_NE(flyout, nullptr);
    EXPECT_EQ(flyout->rows().size(), 2);
    EXPECT_EQ(flyout->rowDividerCount(), 1);
    // Opening the flyout has also selected the card's own site.
    EXPECT_EQ(selected(), "shop");
    auto* second = flyout->rows()[1];
    // A flyout row has two targets: this button opens the site and leaves the flyout up, while the
    // main button below selects the link and closes it.
    QTest::mouseClick(second->openButton(), Qt::LeftButton);
    EXPECT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(card->linkedSitesPopoverPresented());
    QTest::mouseClick(second->mainButton(), Qt::LeftButton, {}, QPoint(20, 10));
    settle();
    EXPECT_EQ(selected(), "shop-api");
    EXPECT_FALSE(card->linkedSitesPopoverPresented());
    EXPECT_TRUE(card->isHighlighted());  // its linked site is the selection
}

TEST_F(SitesWindow, TheTrailingColumnHoldsWhatTheInspectorMakerMadeAndItsVisibilityIsTheModels) {
    EXPECT_EQ(inspectorModel, viewModel.get());
    ASSERT_NE(view->inspector()->findChild<QWidget*>("MadeInspector"), nullptr);
    EXPECT_TRUE(view->inspector()->isVisible());
    // The callback handed to the maker works back on the model, and the trailing column follows
    // the model.
    showInspector(false);
    settle();
    EXPECT_FALSE(viewModel->inspectorVisible());
    EXPECT_FALSE(view->inspector()->isVisible());
    showInspector(true);
    settle();
    EXPECT_TRUE(view->inspector()->isVisible());
}

TEST_F(SitesWindow, FrameSwitchesContentAndConfirms) {
    // An empty path stands for the dashboard; a route on it brings the browser back.
    viewModel->setNavigationPath({});
    settle();
    EXPECT_TRUE(view->dashboard()->isVisible());
    EXPECT_FALSE(browser().isVisible());
    viewModel->setNavigationPath({SitesViewModel::SitesRoute::allApplications});
    settle();
    EXPECT_TRUE(browser().isVisible());

    viewModel->selectSite({});
    // Raising the flag makes the frame ask. It lowers the flag once answered, so waiting for that
    // ensures one question is over before the next begins.
    viewModel->setShowingDeleteConfirmation(true);
    EXPECT_TRUE(waitUntil([this] { return !viewModel->showingDeleteConfirmation(); }, 5000));
    const auto sites = viewModel->parkedSites();
    const auto shop = *std::find_if(sites.begin(), sites.end(), [](const auto& s) { return s->site() == "shop"; });
    // The three cases in turn: no selection, a link, which is only unlinked, and a parked site,
    // which is deleted. Their titles must come in this order.
    viewModel->selectSite(shop->links()[0]);
    viewModel->setShowingDeleteConfirmation(true);
    EXPECT_TRUE(waitUntil([this] { return !viewModel->showingDeleteConfirmation(); }, 5000));
    viewModel->selectSite(shop);
    viewModel->setShowingDeleteConfirmation(true);
    EXPECT_TRUE(waitUntil([this] { return !viewModel->showingDeleteConfirmation(); }, 5000));
    EXPECT_EQ(confirmations, (QStringList{"No Site Selected", "Unlink Site", "Delete Site"}));
    const auto unlink = siteRemovalConfirmation(shop->links()[0].get());
    // The message names the folder the link leads to, not the link itself.
    EXPECT_TRUE(unlink.message.contains("keeps the directory \"" + parkedFolder() + "shop\""));
    EXPECT_EQ(unlink.destructive, "Unlink");
    EXPECT_TRUE(siteRemovalConfirmation(shop.get()).message.contains("This action cannot be undone."));
    EXPECT_EQ(viewModel->parkedSites().size(), 8);  // cancelled: nothing removed

    // Hiding clears the search; showing again reloads.
    viewModel->setSearchText("shop");
    window.hide();
    // Read straight after hide(): the search is cleared within that call.
    EXPECT_EQ(viewModel->searchText(), "");
    // Made after hiding, so it counts only loads caused by showing the window again.
    QSignalSpy loads(viewModel.get(), &SitesViewModel::parkedSitesChanged);
    window.show();
    EXPECT_TRUE(waitUntil([&] { return loads.size() >= 1; }, 10000));
}

// Uses plain widgets of known heights, so that each rectangle can be worked out by hand.
TEST(AdaptiveSiteGridLayout, MeasuresAndPlacesRows) {
    QWidget holder;
    auto* grid = new AdaptiveSiteGridLayout({200, 3, 0, 16}, &holder);
    EXPECT_EQ(grid->sizeThatFits(500), QSizeF(0, 0));
    QList<QWidget*> cards;
    const int heights[] = {50, 80, 60, 40, 40, 40, 30};
    for (int h : heights) {
        auto* card = new QWidget;
        card->setMinimumHeight(h);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        grid->addWidget(card);
        cards << card;
    }
    // At 800 wide, three columns of (800 - 2 * 16) / 3 = 256 fit. The rows hold 50, 80, 60, then
    // 40, 40, 40, then 30, so their heights are 80, 40 and 30, with two gaps of 16: 182.
    EXPECT_EQ(grid->sizeThatFits(800), QSizeF(800, 80 + 40 + 30 + 2 * 16));
    // A card is never narrower than 200, so a smaller proposal is exceeded; an infinite one gives
    // the same single column.
    EXPECT_EQ(grid->sizeThatFits(150).width(), 200);
    EXPECT_EQ(grid->sizeThatFits(std::numeric_limits<double>::infinity()).width(), 200);
    grid->setGeometry(QRect(0, 0, 800, 1000));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 256, 80));  // the row's height for every card of it
    // Third column: x = 2 * (256 + 16) = 544. The next rows start at 80 + 16 = 96 and 96 + 40 + 16
    // = 152.
    EXPECT_EQ(cards[2]->geometry(), QRect(544, 0, 256, 80));
    EXPECT_EQ(cards[3]->geometry(), QRect(0, 96, 256, 40));
    EXPECT_EQ(cards[6]->geometry(), QRect(0, 152, 256, 30));
    // A positive available width decides the columns whatever the bounds.
    grid->setAvailableWidth(416);
    grid->setGeometry(QRect(0, 0, 1000, 1000));
    // 416 holds two cards of 200 and a gap of 16, so the second card starts at 216 and stays 200
    // wide, although the rectangle is 1000 wide.
    EXPECT_EQ(cards[1]->geometry(), QRect(216, 0, 200, 80));
}

}  // namespace
}  // namespace plix
