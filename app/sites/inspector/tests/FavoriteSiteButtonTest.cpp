/*
 * Presses the inspector's star button and checks the resulting site groups in two places, the
 * shared AppState and the defaults file. Each test seeds the groups with setCustomSiteGroups,
 * toggles by mouse or by toggleFavorite, and compares whole maps, so a leftover or an extra group
 * fails as well. The sites and the model come from the fixture.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/FavoriteSiteButton.h"
#include "app/sites/inspector/tests/InspectorSiteTree.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

// "custom_site_groups" as a new reader of the defaults file finds it.
SiteGroups storedGroups() {
    // Opened on the path of the standard defaults, so a change that reached only AppState's memory
    // does not show here.
    platform::UserDefaults file(platform::UserDefaults::standard().filePath());
    SiteGroups groups;
    const QVariantMap stored = file.object("custom_site_groups").toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) groups.insert(it.key(), it.value().toStringList());
    return groups;
}

using FavoriteButton = InspectorSiteTree;

TEST_F(FavoriteButton, AddingMovesTheSiteOutOfItsOtherGroupsAndPressingAgainRemovesIt) {
    AppState::shared().setCustomSiteGroups({{"Work", {"/elsewhere/", shop->path(), "/last/"}}});
    FavoriteSiteButton button(shop, AppState::shared(), *model);
    EXPECT_FALSE(button.isFavorite());
    EXPECT_EQ(button.toolTip(), "Add to Favorites");
    EXPECT_EQ(button.systemImage(), "star");

    QTest::mouseClick(&button, Qt::LeftButton);
    const SiteGroups added{{"Work", {"/elsewhere/", "/last/"}}, {"Favorites", {shop->path()}}};
    EXPECT_EQ(AppState::shared().customSiteGroups(), added);
    EXPECT_EQ(storedGroups(), added);
    EXPECT_TRUE(button.isFavorite());
    EXPECT_EQ(button.toolTip(), "Remove from Favorites");
    EXPECT_EQ(button.systemImage(), "star.fill");

    QTest::mouseClick(&button, Qt::LeftButton);
    // Favorites stays as a key with an empty list, and the site does not return to Work: the
    // second press does not undo the move out of the old group.
    const SiteGroups removed{{"Work", {"/elsewhere/", "/last/"}}, {"Favorites", {}}};
    EXPECT_EQ(AppState::shared().customSiteGroups(), removed);
    EXPECT_EQ(storedGroups(), removed) << "taking a favourite out is written as well";
    EXPECT_FALSE(button.isFavorite());
    EXPECT_EQ(button.toolTip(), "Add to Favorites");
}

TEST_F(FavoriteButton, ALinkStandsForItsParkedSite) {
    // Only the link's own path is grouped at first. The toggle has to drop that path from Work and
    // add the parked site's path to Favorites, so both buttons then read the same entry.
    AppState::shared().setCustomSiteGroups({{"Work", {link->path()}}});
    FavoriteSiteButton linkButton(link, AppState::shared(), *model);
    FavoriteSiteButton blogButton(blog, AppState::shared(), *model);
    EXPECT_EQ(linkButton.favoriteTarget(), blog);
    EXPECT_EQ(blogButton.favoriteTarget(), blog);

    linkButton.toggleFavorite();
    EXPECT_EQ(AppState::shared().customSiteGroups(), (SiteGroups{{"Work", {}}, {"Favorites", {blog->path()}}}));
    EXPECT_TRUE(blogButton.isFavorite()) << "the parked site's star follows at once";
    EXPECT_EQ(blogButton.toolTip(), "Remove from Favorites");

    // Removing through the link also drops an entry of the link's own path.
    AppState::shared().setCustomSiteGroups({{"Favorites", {link->path(), blog->path()}}});
    linkButton.toggleFavorite();
    EXPECT_EQ(storedGroups(), (SiteGroups{{"Favorites", {}}}));
}

}  // namespace
}  // namespace plix
