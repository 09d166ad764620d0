/*
 * Parks sites in temporary folders, loads them through the model and compares the sidebar's
 * headers and rows with whole lists of expected texts. The sidebar keeps no selection or filter of
 * its own that the model does not know: expanding a site selects it, and the filter outlives its
 * field. Row clicks change the model and, where a window offers one, the toolbar's search field.
 * Loading is asynchronous, so the tests wait for the model before they read widgets.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

#include "app/logs/views/LogSidebarView.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"

using namespace plix;
using namespace plix::testing;

namespace {

// Gives the headers in display order, so one comparison checks both which sites are shown and how
// they are sorted.
QStringList names(const QList<SiteGroupHeader*>& headers) {
    QStringList shown;
    for (auto* header : headers) shown << header->label()->text();
    return shown;
}

// Adds "*" to a selected row and "?" to one covered by a search. Comparing the whole list also
// proves that no other row carries a mark.
QStringList rowTexts(const QList<SidebarRow*>& rows) {
    QStringList shown;
    for (auto* row : rows) shown << row->text() + (row->isSelected() ? "*" : "") + (row->isSearchScoped() ? "?" : "");
    return shown;
}

TEST(LogSidebar, SizeTextsAndSiteFilter) {
    struct Case {
        float size;
        const char* text;
    };
    // Sizes are in megabytes of 1,048,576 bytes: 0.0004 is 419.4 bytes and shows as "419 bytes".
    // From 1,024 bytes on the text is in whole KB, and from 1.0 on in MB with one decimal.
    for (const Case& c :
         {Case{0.5f, "512 KB"}, Case{1.0f, "1.0 MB"}, Case{0.0004f, "419 bytes"}, Case{500.0f / 1048576, "500 bytes"},
          Case{0.0f, "0 bytes"}, Case{1024.0f / 1048576, "1 KB"}, Case{12.34f, "12.3 MB"}})
        EXPECT_EQ(sizeText(c.size), c.text) << c.size;
}

class LogSidebarTest : public ::testing::Test {
protected:
    void SetUp() override { linkDistributionPhp(); }
    ModelFixture f;

    // Waits for an exact number of sites, so it serves growing and shrinking lists alike. A
    // timeout ends this helper but not the test that called it.
    void load(int expected) {
        f.model.loadSites();
        ASSERT_TRUE(f.waitUntil([&] { return f.model.sites().size() == expected; }));
    }
};

TEST_F(LogSidebarTest, TheFilterFieldComesWithTheNinthSiteAndKeepsFiltering) {
    // Eight sites is the most that are shown without a filter field. "my-logs" is the only name
    // containing "log", and the names are already in the order expected from the sidebar.
    QStringList eight{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "my-logs"};
    QString parked = parkSites(eight);
    // Built before the sites are loaded, so it has to pick them up when the model changes.
    LogSidebarView sidebar(f.model);
    load(8);
    EXPECT_EQ(sidebar.filterField(), nullptr);
    EXPECT_EQ(names(sidebar.siteHeaders()), eight);
    EXPECT_FALSE(sidebar.emptyLabel()->isVisibleTo(&sidebar));

    QDir().mkpath(parked + "hotel/storage/logs");
    writeBytes(parked + "hotel/storage/logs/app.log", logLine(1, "INFO", "x"));
    load(9);
    ASSERT_NE(sidebar.filterField(), nullptr);
    EXPECT_EQ(sidebar.filterField()->placeholderText(), "Filter Sites");
    // Typed in capitals to show that the filter ignores case.
    QTest::keyClicks(sidebar.filterField(), "LOG");
    EXPECT_EQ(f.model.siteFilter(), "LOG") << "every edit reaches the model at once";
    EXPECT_EQ(names(sidebar.siteHeaders()), QStringList({"my-logs"}));

    // Back to eight: no field to clear the filter, which still applies.
    QDir(parked + "hotel").removeRecursively();
    load(8);
    EXPECT_EQ(sidebar.filterField(), nullptr);
    EXPECT_EQ(names(sidebar.siteHeaders()), QStringList({"my-logs"}));
    // With the field gone, the filter can be cleared only through the model, which brings all
    // eight headers back.
    f.model.setSiteFilter("");
    EXPECT_EQ(names(sidebar.siteHeaders()).size(), 8);
}

TEST_F(LogSidebarTest, NoSitesSaysSo) {
    parkSites({});
    LogSidebarView sidebar(f.model);
    sidebar.resize(240, 400);
    f.model.loadSites();
    // The number of sites is zero before and after loading, so there is no change to wait for and
    // the pending work is simply let run out.
    f.settle();
    EXPECT_TRUE(sidebar.siteHeaders().isEmpty());
    EXPECT_TRUE(sidebar.emptyLabel()->isVisibleTo(&sidebar));
    EXPECT_EQ(sidebar.emptyLabel()->text(), "No sites with logs");
}

TEST_F(LogSidebarTest, FilesOfTheSelectedSiteWithAllFilesFromTwoOnAndSearchScope) {
    QString parked = parkSites({"blog", "shop"});
    // 512 × 1024 bytes are 0.5 MB, which the size text further down shows as "512 KB".
    writeBytes(parked + "shop/storage/logs/worker.log", QByteArray(512 * 1024, 'x'));
    auto* sidebar = new LogSidebarView(f.model);
    LogWindow window(sidebar, {260, 500});
    load(2);
    EXPECT_TRUE(sidebar->fileRows().isEmpty()) << "nothing expanded before a site is chosen";

    // One file: no "All Files".
    sidebar->siteHeaders()[0]->label()->click();
    ASSERT_TRUE(f.waitUntil([&] { return f.model.selectedLogFile().has_value(); }));
    // The selected path comes from the site record and ends with a slash, unlike the paths other
    // tests set by hand.
    EXPECT_EQ(f.model.selectedSite(), parked + "blog/");
    EXPECT_EQ(rowTexts(sidebar->fileRows()), QStringList({"app.log*"}));

    // Two files: "All Files" first; choosing it highlights it and no file.
    sidebar->siteHeaders()[1]->label()->click();
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().size() == 2; }));
    EXPECT_EQ(rowTexts(sidebar->fileRows()), QStringList({"All Files", "app.log*", "worker.log"}));
    // Row 0 is "All Files" and stands for no single file, so the file rows start at index 1. The
    // cast is asserted before the row is used.
    auto* worker = qobject_cast<LogFileRow*>(sidebar->fileRows()[2]);
    ASSERT_TRUE(worker);
    EXPECT_EQ(sizeText(worker->logFile().size), "512 KB");
    sidebar->fileRows()[0]->click();
    EXPECT_TRUE(f.model.timelineMode());
    EXPECT_EQ(rowTexts(sidebar->fileRows()), QStringList({"All Files*", "app.log", "worker.log"}));

    // A search covers every file: rows are tinted, none highlighted. A file's click ends the search in the
    // toolbar field and the model, leaves timeline mode and selects that file.
    window.search->setText("needle");
    // Field and model are set separately: setting a line edit's text from code does not emit
    // textEdited, so the model would not hear of it.
    f.model.setSearchText("needle");
    EXPECT_EQ(rowTexts(sidebar->fileRows()), QStringList({"All Files?", "app.log?", "worker.log?"}));
    EXPECT_EQ(sidebar->fileRows()[1]->toolTip(),
              "Part of the current site-wide search — click to browse only this file");
    // textEdited stands for typing by the user. A count of zero shows that the row emptied the
    // field from code, without setting off the handler that starts a search.
    QSignalSpy edits(window.search, &QLineEdit::textEdited);
    sidebar->fileRows()[2]->click();
    EXPECT_EQ(window.search->text(), "");
    EXPECT_EQ(edits.count(), 0) << "the field's edit handler does not hear the views";
    EXPECT_EQ(f.model.searchText(), "");
    EXPECT_FALSE(f.model.timelineMode());
    EXPECT_EQ(f.model.selectedLogFile()->id, "worker.log");
    EXPECT_EQ(rowTexts(sidebar->fileRows()), QStringList({"All Files", "app.log", "worker.log*"}));

    // "All Files" under a search clears it too and turns timeline mode on.
    window.search->setText("needle");
    f.model.setSearchText("needle");
    sidebar->fileRows()[0]->click();
    EXPECT_EQ(window.search->text(), "");
    EXPECT_EQ(f.model.searchText(), "");
    EXPECT_TRUE(f.model.timelineMode());

    // The label of the selected site collapses it; collapsing another site changes nothing.
    const auto sites = f.model.sites();
    // Site 0 is not the selected one. Collapsing it must not clear the selection, which belongs to
    // site 1.
    sidebar->setExpanded(*sites[0], false);
    EXPECT_EQ(f.model.selectedSite(), parked + "shop/");
    // Collapsing the selected site empties the selection; the disclosure button then selects the
    // same site again.
    sidebar->siteHeaders()[1]->label()->click();
    EXPECT_EQ(f.model.selectedSite(), "");
    sidebar->siteHeaders()[1]->disclosure()->click();
    EXPECT_EQ(f.model.selectedSite(), parked + "shop/");
}

TEST_F(LogSidebarTest, AFileRowOffersDeleteAndTheSearchFieldIsLeftAloneWithoutAToolbar) {
    QString parked = parkSites({"shop"});
    writeBytes(parked + "shop/storage/logs/worker.log", logLine(1, "INFO", "w"));
    LogSidebarView sidebar(f.model);
    load(1);
    f.model.setSelectedSite(parked + "shop");
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().size() == 2; }));
    auto* worker = qobject_cast<LogFileRow*>(sidebar.fileRows()[2]);
    // The caller owns the menu it is given, so a smart pointer frees it at the end of the test.
    std::unique_ptr<QMenu> menu(worker->makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Delete");
    menu->actions()[0]->trigger();
    // The model's list is awaited first; by the time the row's file has left it, the file must be
    // gone from disk too.
    ASSERT_TRUE(f.waitUntil([&] { return f.model.logFiles().size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(parked + "shop/storage/logs/worker.log"));

    // Not shown in a window with a "Search" field: the model's text is still cleared by the row.
    f.model.setSearchText("x");
    sidebar.selectLogFile(f.model.logFiles()[0], true);
    EXPECT_EQ(f.model.searchText(), "");
}

TEST(LogSidebarSelection, TrailingSlashesAndLinkedFolders) {
    QString root = sitetest::tempDir("sel");
    QDir().mkpath(root + "/real");
    // The site is recorded under the link while the selection may name the real folder, so the two
    // match only if links are resolved.
    sitetest::symlink(root + "/real", root + "/link");
    TessikSite plain(std::make_shared<SiteConfiguration>(root + "/plain/"), "plain", "", "http://plain.test",
                     root + "/plain/", "8.2");
    TessikSite linked(std::make_shared<SiteConfiguration>(root + "/link/"), "link", "", "http://link.test",
                      root + "/link/", "8.2");
    // This folder is not created on disk, so paths have to match even where there is nothing to
    // resolve.
    EXPECT_TRUE(isSelectedSite(plain, root + "/plain"));
    EXPECT_TRUE(isSelectedSite(plain, root + "/plain/"));
    // "plainer" begins with the site's path but is another folder, so a mere prefix is not enough.
    EXPECT_FALSE(isSelectedSite(plain, root + "/plainer"));
    EXPECT_TRUE(isSelectedSite(linked, root + "/real"));
    EXPECT_TRUE(isSelectedSite(linked, root + "/link"));
    EXPECT_FALSE(isSelectedSite(plain, ""));
}

}  // namespace
