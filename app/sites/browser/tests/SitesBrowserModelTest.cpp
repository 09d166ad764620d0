/*
 * Checks the sites browser from its pure parts up to its whole behaviour: sort orders, grid column
 * arithmetic, then sections, linked sites, selection, keys, type-ahead and opening of sites, and
 * last the text helpers. The browser tests change settings, groups, the search or the clock on a
 * Browser fixture and compare the resulting sections and selection. Sections are flattened into
 * short strings first, so one comparison covers grouping, order and the state of linked sites.
 * Steps within a test build on each other, so moving one changes what the later ones see.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <utime.h>

#include "app/sites/SiteTexts.h"
#include "app/sites/browser/GridColumns.h"
#include "app/sites/browser/tests/BrowserFixtures.h"
#include "app/sites/tests/SiteFixtures.h"

using namespace plix;
using namespace plix::browsertest;

namespace {

// Writes each section as one line. Linked sites stand in brackets, "+" means they are shown inline
// and "^" that the family can be toggled: "Ungrouped: shop[shop-api]+^ blog". A closed section
// still lists its members, after "(collapsed)".
QStringList sectionTable(const QList<SiteGroupSection>& sections) {
    QStringList out;
    for (const auto& s : sections) {
        QStringList members;
        for (const auto& f : s.families) {
            QString entry = f.parent->site();
            if (!f.linkedSites.isEmpty()) entry += "[" + names(f.linkedSites).join(",") + "]";
            if (f.showsLinkedSites && !f.linkedSites.isEmpty()) entry += "+";
            if (f.allowsLinkedSiteToggle) entry += "^";
            members << entry;
        }
        out << s.groupName + (s.isExpanded ? "" : "(collapsed)") + ": " + members.join(" ");
    }
    return out;
}

// Takes the list by value because sortSites works in place; the caller's list keeps its order for
// the next comparison.
Sites sortedBy(Sites sites, SitesSortOrder order) {
    sortSites(sites, order);
    return sites;
}

}  // namespace

TEST(SitesSortOrder, StoredValuesTitlesAndMenu) {
    QStringList raws, titles;
    for (auto order : allSitesSortOrders()) {
        raws << rawValue(order);
        titles << title(order);
        // Each stored value must lead back to its order, or a saved choice would be lost at the
        // next start.
        EXPECT_EQ(sitesSortOrderFromRaw(rawValue(order)), order);
    }
    EXPECT_EQ(raws, (QStringList{"none", "name", "phpVersion", "nodeVersion", "path", "dateModified", "dateCreated"}));
    EXPECT_EQ(titles,
              (QStringList{"None", "Name", "PHP Version", "Node Version", "Path", "Date Modified", "Date Created"}));
    // Stored values are case-sensitive: "Name" is a title, while the stored value is "name".
    // Unknown and empty values fall back to none.
    EXPECT_EQ(sitesSortOrderFromRaw("Name"), SitesSortOrder::none);
    EXPECT_EQ(sitesSortOrderFromRaw(""), SitesSortOrder::none);
    // The menu sets none apart from the six real orders, which together make up the seven values
    // above.
    ASSERT_EQ(sortMenuGroups().size(), 2);
    EXPECT_EQ(sortMenuGroups()[0], QList<SitesSortOrder>{SitesSortOrder::none});
    EXPECT_EQ(sortMenuGroups()[1].size(), 6);
}

TEST(SitesSortOrder, TextOrders) {
    // The versions are picked so that plain text order fails: as text "8.10" comes before "8.9",
    // as a version after it. Sites a and B share 8.9 but differ in scheme and case, which tests
    // the tie.
    const Sites sites{
        makeSite("c", "/srv/c", {}, "8.10"),       makeSite("a", "/srv/a", {}, "8.9"),
        makeSite("blank", "/srv/blank", {}, "  "), makeSite("B", "/srv/B", {}, "8.9", "https://B.test"),
        makeSite("e", "/srv/e", {}, ""),           makeSite("d", "/srv/d", {}, "7.4", "https://d.test"),
    };
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::none)), names(sites));
    // Version-aware, ties by host ignoring case and scheme, blanks last in their given order.
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::phpVersion)), (QStringList{"d", "a", "B", "c", "e", "blank"}));
    // Case is ignored: B stands between a and blank, where a comparison by character code would
    // put it first.
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::name)), (QStringList{"a", "B", "blank", "c", "d", "e"}));
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::path)), (QStringList{"a", "B", "blank", "c", "d", "e"}));
}

TEST(SitesSortOrder, NodeVersionFallsBackToTheDefault) {
    using namespace plix::sitetest;
    const QString root = tempDir("node");
    // The three files cover the spellings with and without "v", a bare major version and a missing
    // line end. The sites are listed out of order, so that an unsorted result cannot pass.
    write(root + "/old/.nvmrc", "v16.20.0\n");
    write(root + "/new/.nvmrc", "22\n");
    write(root + "/mid/.nvmrc", "v18.1.0");
    mkdir(root + "/plain");
    const Sites sites{makeSite("new", root + "/new"), makeSite("plain", root + "/plain"),
                      makeSite("old", root + "/old"), makeSite("mid", root + "/mid")};
    // The default Node version of the application applies to the folder without .nvmrc.
    const QString expectedPlain = sites[1]->nvmrcShortVersion();
    Sites sorted = sortedBy(sites, SitesSortOrder::nodeVersion);
    // Without a default version the plain folder has none and goes last. With one, its place
    // depends on the machine the test runs on, so only the first place is checked.
    if (expectedPlain.isEmpty()) {
        EXPECT_EQ(names(sorted), (QStringList{"old", "mid", "new", "plain"}));
    } else {
        EXPECT_TRUE(names(sorted).startsWith("old")) << names(sorted).join(",").toStdString();
    }
}

TEST(SitesSortOrder, DateOrdersNewestFirstUnreadableLastAndCached) {
    using namespace plix::sitetest;
    const QString root = tempDir("dates");
    for (const char* name : {"old", "new", "same1", "same2"}) mkdir(root + "/" + name);
    // Sets the access and modification time of a folder to whole seconds, so the order does not
    // depend on when the folders were made.
    auto touch = [&](const char* name, time_t when) {
        const utimbuf times{when, when};
        ::utime(QFile::encodeName(root + "/" + name).constData(), &times);
    };
    touch("old", 1'000'000);
    touch("new", 3'000'000);
    touch("same1", 2'000'000);
    touch("same2", 2'000'000);
    const Sites sites{makeSite("same2", root + "/same2"), makeSite("gone", root + "/gone"),
                      makeSite("old", root + "/old"), makeSite("new", root + "/new"),
                      makeSite("same1", root + "/same1")};
    // same2 is listed before same1 and has the same date, yet comes after it: equal dates are not
    // left in the given order.
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::dateModified)),
              (QStringList{"new", "same1", "same2", "old", "gone"}));
    // Read once per run: a folder appearing later still sorts as unreadable; a changed date is not seen.
    mkdir(root + "/gone");
    // Read afresh, these dates would put gone first and old second; the unchanged result below
    // shows that the first reading is kept.
    touch("gone", 9'000'000);
    touch("old", 8'000'000);
    EXPECT_EQ(names(sortedBy(sites, SitesSortOrder::dateModified)),
              (QStringList{"new", "same1", "same2", "old", "gone"}));
}

TEST(GridColumns, ColumnTable) {
    // Cards are at least 200 wide with gaps of 16, in at most 3 columns; the third value, 0,
    // leaves the width to the reference.
    const GridColumnParameters p{200, 3, 0, 16};
    const std::tuple<double, int, double> cases[] = {
        {415, 1, 415}, {416, 2, 200}, {600, 2, 292}, {632, 3, 200}, {800, 3, 256}, {1000, 3, 968.0 / 3}, {150, 1, 200},
    };
    // Two columns need 2 * 200 + 16 = 416, so 415 still gives one. At 600 each card gets (600 -
    // 16) / 2 = 292, and three columns start at 3 * 200 + 2 * 16 = 632. At 1000 a fourth card
    // would fit, but the limit holds and the three share 968. A width of 150 is raised to one card
    // of 200.
    for (const auto& [width, count, card] : cases) {
        const auto columns = columnLayout(p, gridReferenceWidth(p, width));
        EXPECT_EQ(columns.count, count) << width;
        EXPECT_NEAR(columns.cardWidth, card, 1e-9) << width;
    }
    // Zero, negative, infinite and not-a-number widths all become the minimum card width, so no
    // unusable number enters the column division.
    for (double unusable : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(gridReferenceWidth(p, unusable), 200) << unusable;
    EXPECT_EQ(gridReferenceWidth(p, 150), 200);
    // A positive available width decides whatever the reference width.
    const GridColumnParameters fixed{200, 3, 632, 16};
    // The available width of 632 gives three columns, though the reference of 300 alone would give
    // one. An available width of -1 counts as unset, and 800 decides.
    EXPECT_EQ(columnLayout(fixed, 300).count, 3);
    EXPECT_EQ(columnLayout(GridColumnParameters{200, 3, -1, 16}, 800).count, 3);
}

TEST(SitesBrowser, SectionsByGroup) {
    Browser b({makeSite("a", "/srv/a"), makeSite("b", "/srv/b"), makeSite("c", "/srv/c"), makeSite("d", "/srv/d")});
    // Only an empty Favorites group: everything is ungrouped.
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: a b c d"}));
    // Favorites first, other groups by name ignoring case, a site in two groups twice, empty groups left out,
    // stored paths of missing sites ignored.
    b.appState.setCustomSiteGroups({{"Favorites", {"/srv/c/", "/srv/gone/"}},
                                    {"zeta", {"/srv/a/", "/srv/c/"}},
                                    {"Alpha", {"/srv/b/"}},
                                    {"empty", {"/srv/none/"}}});
    EXPECT_EQ(sectionTable(b.model->sections()),
              (QStringList{"Favorites: c", "Alpha: b", "zeta: a c", "Ungrouped: d"}));
    // The navigation order repeats c because it is shown in two groups.
    EXPECT_EQ(names(b.model->navigationOrder()), (QStringList{"c", "b", "a", "c", "d"}));

    // Collapsed: out of the navigation order, expanded again while searching.
    b.model->toggleExpanded("zeta");
    EXPECT_TRUE(b.appState.collapsedSiteGroups().contains("zeta"));
    EXPECT_EQ(sectionTable(b.model->sections())[2], "zeta(collapsed): a c");
    // Only zeta's rows leave the order: c stays reachable through Favorites, while a is shown
    // nowhere else.
    EXPECT_EQ(names(b.model->navigationOrder()), (QStringList{"c", "b", "d"}));
    b.viewModel->setSearchText("a");
    // The search looks at sites, not at group names: Alpha contains an "a", but its site b does
    // not match, so the section goes. The search opens zeta without touching the stored collapsed
    // state, which is back once the text is cleared.
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"zeta: a"}));
    b.viewModel->setSearchText("");
    EXPECT_EQ(sectionTable(b.model->sections())[2], "zeta(collapsed): a c");
    b.model->toggleExpanded("zeta");
    EXPECT_FALSE(b.appState.collapsedSiteGroups().contains("zeta"));

    // Sections sort by the chosen order; the order is stored.
    b.appState.setCustomSiteGroups({{"Favorites", {}}});
    // The list is replaced before the reload that publishes it. The given order is m, n, so that
    // sorting 8.9 before 8.10 has a visible effect.
    b.listed = {makeSite("m", "/srv/m", {}, "8.10"), makeSite("n", "/srv/n", {}, "8.9")};
    b.reload();
    b.model->setSortOrder(SitesSortOrder::phpVersion);
    EXPECT_EQ(b.defaults.string("sites_sort_order"), "phpVersion");
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: n m"}));
}

TEST(SitesBrowser, FamiliesFollowModeSettingAndSearch) {
    // The linked sites' folders sort the opposite way to their given order, which makes the sort
    // by path below show.
    auto l1 = makeSite("shop-api", "/srv/z-api"), l2 = makeSite("shop-admin", "/srv/a-admin");
    Browser b({makeSite("shop", "/srv/shop", {l1, l2}), makeSite("blog", "/srv/blog")});
    // Grid: never inline, never a toggle.
    EXPECT_EQ(b.model->displayMode(), SitesDisplayMode::grid);
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api,shop-admin] blog"}));
    // The grid steps through linked sites even though they are not marked as inline rows.
    EXPECT_EQ(names(b.model->navigationOrder()), (QStringList{"shop", "shop-api", "shop-admin", "blog"}));

    b.model->setDisplayMode(SitesDisplayMode::list);
    EXPECT_EQ(b.defaults.string("sites_display_mode"), "list");
    EXPECT_TRUE(b.model->showLinkedApplications());  // default on
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api,shop-admin]+ blog"}));

    b.model->setShowLinkedApplications(false);
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api,shop-admin]^ blog"}));
    // In the list a closed family offers only its parent to the arrow keys, since the linked sites
    // have no rows.
    EXPECT_EQ(names(b.model->navigationOrder()), (QStringList{"shop", "blog"}));
    const SiteFamily shop = b.model->sections()[0].families[0];
    b.model->toggleLinkedSites(shop);
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api,shop-admin]+^ blog"}));

    // Sort order path orders the linked sites by their own paths.
    b.model->setSortOrder(SitesSortOrder::path);
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: blog shop[shop-admin,shop-api]+^"}));
    b.model->setSortOrder(SitesSortOrder::none);

    // A search matching one linked site keeps only it, shown without toggle; matching the parent keeps all.
    b.viewModel->setSearchText("  api ");
    // The white space around "api" is trimmed. While searching, the linked sites show although the
    // family setting is off, and the toggle is withheld.
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api]+"}));
    b.viewModel->setSearchText("shop");
    EXPECT_EQ(sectionTable(b.model->sections()), (QStringList{"Ungrouped: shop[shop-api,shop-admin]+"}));
    b.viewModel->setSearchText("   ");
    // Text of nothing but spaces does not count as a search.
    EXPECT_FALSE(b.model->isSearching());
}

TEST(SitesBrowser, LinkedSelectionMovesToTheParentWhenItsRowGoes) {
    auto link = makeSite("docs", "/srv/docs-link");
    Browser b({makeSite("handbook", "/srv/handbook", {link}), makeSite("blog", "/srv/blog")});
    b.model->setDisplayMode(SitesDisplayMode::list);
    b.model->selectSite(link);
    EXPECT_EQ(b.selected(), "docs");
    // Turning the switch off removes the selected site's row, so the selection has to move to a
    // row that still exists.
    b.model->setShowLinkedApplications(false);
    EXPECT_EQ(b.selected(), "handbook");

    // Closing an expanded family whose linked site is selected selects the parent.
    b.model->toggleLinkedSites(b.model->sections()[0].families[0]);
    b.model->selectSite(link);
    b.model->toggleLinkedSites(b.model->sections()[0].families[0]);
    EXPECT_EQ(b.selected(), "handbook");

    // Clearing a search that showed the linked site of a closed family selects its parent.
    b.viewModel->setSearchText("docs");
    b.model->selectSite(link);
    b.viewModel->setSearchText("");
    EXPECT_EQ(b.selected(), "handbook");

    // Turning the switch on forgets expanded families.
    b.model->toggleLinkedSites(b.model->sections()[0].families[0]);
    // The family has to be open at this point, or the empty set after turning the switch on would
    // prove nothing.
    EXPECT_FALSE(b.model->expandedSiteIDs().isEmpty());
    b.model->setShowLinkedApplications(true);
    EXPECT_TRUE(b.model->expandedSiteIDs().isEmpty());
}

TEST(SitesBrowser, ArrowKeys) {
    auto link = makeSite("alpha-api", "/srv/alpha-api");
    Browser b(
        {makeSite("alpha", "/srv/alpha", {link}), makeSite("beta", "/srv/beta"), makeSite("gamma", "/srv/gamma")});
    // The spy starts after the fixture's own set-up, so it counts only scrolls caused by the keys
    // below.
    QSignalSpy scrolls(b.model.get(), &SitesBrowserModel::scrollTargetChanged);
    EXPECT_TRUE(b.key(Qt::Key_Down));
    EXPECT_EQ(b.selected(), "alpha");
    EXPECT_TRUE(b.key(Qt::Key_Down));
    EXPECT_EQ(b.selected(), "alpha-api");  // grid steps through linked sites
    b.key(Qt::Key_Down);
    b.key(Qt::Key_Down);
    EXPECT_EQ(b.selected(), "gamma");
    b.key(Qt::Key_Down);  // stays on the last and scrolls to it again
    EXPECT_EQ(b.selected(), "gamma");
    // Five presses give five scrolls: alpha, alpha-api, beta, gamma and gamma again. The last one
    // changes no selection but still brings the row back into view.
    EXPECT_EQ(scrolls.size(), 5);
    EXPECT_EQ(scrolls.last()[0].toString(), b.viewModel->selectedSite()->id());
    b.key(Qt::Key_Up);
    EXPECT_EQ(b.selected(), "beta");

    // List with the switch off skips linked sites of closed families.
    b.model->setDisplayMode(SitesDisplayMode::list);
    b.model->setShowLinkedApplications(false);
    b.model->selectSite(b.listed[0]);
    b.key(Qt::Key_Down);
    EXPECT_EQ(b.selected(), "beta");

    // No selection: down takes the first, up the last.
    Browser fresh({makeSite("one", "/srv/one"), makeSite("two", "/srv/two")});
    fresh.key(Qt::Key_Up);
    EXPECT_EQ(fresh.selected(), "two");
    Browser empty({});
    // With no sites the key still counts as handled, though there is nothing to select.
    EXPECT_TRUE(empty.key(Qt::Key_Down));
    EXPECT_EQ(empty.selected(), "");
}

TEST(SitesBrowser, KeyTable) {
    Browser b({makeSite("one", "/srv/one")});
    struct Case {
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        const char* what;
    };
    // The rows run in order on one browser. The typed O must stay last, since it selects a site
    // and the Return and Enter rows need none selected. Escape is handled even with an empty
    // buffer, Backspace is not.
    const Case before[] = {
        {Qt::Key_Return, "\r", Qt::NoModifier, false, "Return without a selection"},
        {Qt::Key_Enter, "\x03", Qt::KeypadModifier, false, "keypad Enter without a selection"},
        {Qt::Key_Backspace, "\b", Qt::NoModifier, false, "Backspace with an empty buffer"},
        {Qt::Key_A, "a", Qt::ControlModifier, false, "Control-A"},
        {Qt::Key_A, "a", Qt::AltModifier, false, "Option-A"},
        {Qt::Key_A, "a", Qt::MetaModifier, false, "Command-A"},
        {Qt::Key_Space, " ", Qt::NoModifier, false, "space"},
        {Qt::Key_Tab, "\t", Qt::NoModifier, false, "Tab"},
        {Qt::Key_F1, "", Qt::NoModifier, false, "F1"},
        {Qt::Key_Escape, "\x1b", Qt::NoModifier, true, "Escape"},
        {Qt::Key_O, "O", Qt::ShiftModifier, true, "Shift-O types"},
    };
    for (const auto& c : before) EXPECT_EQ(b.key(c.key, c.text, c.modifiers), c.handled) << c.what;
    EXPECT_EQ(b.selected(), "one");  // the typed O
    // Now that a site is selected, Return and keypad Enter each open it and are tracked once.
    EXPECT_TRUE(b.key(Qt::Key_Return, "\r"));
    EXPECT_TRUE(b.key(Qt::Key_Enter, "\x03"));
    EXPECT_EQ(b.opened.size(), 2);
    EXPECT_EQ(b.tracked, (QStringList{"general_site_click:URL", "general_site_click:URL"}));
    // Without the focus nothing is handled.
    b.model->setListFocused(false);
    EXPECT_FALSE(b.key(Qt::Key_Down));
}

TEST(SitesBrowser, TypeAhead) {
    Browser b({makeSite("zeta", "/srv/zeta", {}, "8.4", "http://abacus.test"), makeSite("abacus", "/srv/abacus"),
               makeSite("banana", "/srv/banana"), makeSite("Ábside", "/srv/abside")});
    b.key(Qt::Key_A, "a");
    // The clock has moved by half a second, which still joins the letters to "ab"; the 1.5 seconds
    // further down start a new buffer.
    b.clock = b.clock.addMSecs(500);
    b.key(Qt::Key_B, "b");
    EXPECT_EQ(b.model->typeAheadBuffer(), "ab");
    EXPECT_EQ(b.selected(), "zeta");  // earlier in the order, matched by its URL
    b.key(Qt::Key_S, "s");
    EXPECT_EQ(b.selected(), "Ábside");  // diacritics and case folded
    EXPECT_TRUE(b.key(Qt::Key_Backspace, "\b"));
    EXPECT_EQ(b.model->typeAheadBuffer(), "ab");
    // Backspace searches again with the shortened buffer, so the selection returns to the first
    // match of "ab".
    EXPECT_EQ(b.selected(), "zeta");
    b.clock = b.clock.addMSecs(1500);
    b.key(Qt::Key_B, "b");
    EXPECT_EQ(b.model->typeAheadBuffer(), "b");
    // Matching is by the beginning: abacus comes earlier and contains a "b", but does not start
    // with one.
    EXPECT_EQ(b.selected(), "banana");
    b.key(Qt::Key_X, "x");  // no match: nothing changes
    EXPECT_EQ(b.selected(), "banana");
    EXPECT_TRUE(b.key(Qt::Key_Escape, "\x1b"));
    EXPECT_EQ(b.model->typeAheadBuffer(), "");
}

TEST(SitesBrowser, OpeningASite) {
    Browser b({makeSite("slash", "/srv/slash", {}, "8.4", "https://slash.test/"),
               makeSite("bare", "/srv/bare", {}, "8.4", "http://bare.test"),
               makeSite("bad", "/srv/bad", {}, "8.4", "http://exa mple.test")});
    b.appState.setStudioEnabled(false);
    b.model->openSite(*b.listed[0]);
    // The space in the host makes the URL invalid.
    b.model->openSite(*b.listed[2]);  // not a valid URL: nothing, not counted
    ASSERT_EQ(b.opened.size(), 1);
    EXPECT_EQ(b.opened[0].toString(), "https://slash.test/");
    EXPECT_EQ(b.tracked.size(), 1);
    b.appState.setStudioEnabled(true);
    b.model->openSite(*b.listed[0]);
    b.model->openSite(*b.listed[1]);
    ASSERT_EQ(b.opened.size(), 3);
    // The studio path is joined with exactly one slash, whether the site's URL ends in one or not.
    EXPECT_EQ(b.opened[1].toString(), "https://slash.test/plix-studio?from=sites");
    EXPECT_EQ(b.opened[2].toString(), "http://bare.test/plix-studio?from=sites");
}

TEST(SitesBrowser, GridWidthAndAgents) {
    Browser b({makeSite("one", "/srv/one")});
    EXPECT_EQ(b.model->gridAvailableWidth(), 0);
    // The available width is the content width less 44: 1044 leaves 1000, and 30 is held at 0
    // instead of going negative.
    b.model->setGridContentWidth(30);
    EXPECT_EQ(b.model->gridAvailableWidth(), 0);
    b.model->setGridContentWidth(1044);
    EXPECT_EQ(b.model->gridAvailableWidth(), 1000);
    EXPECT_FALSE(b.model->isAgentRunning(*b.listed[0]));
    // The busy address has another case, a scheme and a path; siteName must reduce it to a form
    // that matches the site one.
    b.agents.setBusySites({siteName("https://One.test/path")});
    EXPECT_TRUE(b.model->isAgentRunning(*b.listed[0]));
}

TEST(SiteTexts, HostAndFolder) {
    const QString home = QDir::homePath();
    auto twice = makeSite("x", home + "/Code/blog/", {}, "8.4", "https://http://x.test/");
    // Both schemes are removed, not just the first, and the closing slash stays.
    EXPECT_EQ(urlWithoutScheme(*twice), "x.test/");
    EXPECT_EQ(siteDisplayPath(*twice), home + "/Code/blog");
    EXPECT_EQ(homeShortened(siteDisplayPath(*twice)), "~/Code/blog");
    // The home folder without its leading slash is found in the full path but not in the "~" form,
    // so a search by folder has to be given the unshortened path.
    EXPECT_TRUE(matchesSearchText(home + "/Code/blog", home.mid(1)));
    EXPECT_FALSE(matchesSearchText("~/Code/blog", home.mid(1)));
    // A blank search text matches nothing here, so callers must treat an empty search as "show
    // all" themselves.
    EXPECT_FALSE(matchesSearchText("anything", "  "));
}
