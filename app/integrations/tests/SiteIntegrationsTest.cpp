// The Ostrel deploy controller without an account.
#include <gtest/gtest.h>

#include <QTest>


#include "app/integrations/DeployControllers.h"
#include "app/sites/TessikSite.h"

namespace plix {
namespace {

std::shared_ptr<TessikSite> siteAt(const QString& path, const QString& name) {
    return std::make_shared<TessikSite>(nullptr, name, QString(), "http://" + name + ".test", path, QString("8.2"));
}

TEST(DeployControllers, OneOstrelControllerPerLowerCasedSiteName) {
    // Compares addresses, so this is about the same object: "Blog" and "blog" share a controller
    // even though their paths differ.
    EXPECT_EQ(&OstrelDeployManager::shared().controller(siteAt("/a/", "Blog")), &OstrelDeployManager::shared().controller(siteAt("/b/", "blog")));
    EXPECT_NE(&OstrelDeployManager::shared().controller(siteAt("/a/", "blog")), &OstrelDeployManager::shared().controller(siteAt("/a/", "shop")));
}

TEST(DeployControllers, WithoutAnOstrelAccountNothingIsLinkedAndRecentChecksAreReusedUnlessForced) {
    const auto site = siteAt("/srv/blog/", "blog");
    OstrelDeployController ostrel(site);
    ostrel.refresh(false);
    // The second unforced call reuses the first check, so the count stays at 1 until the forced
    // call makes it 2.
    ostrel.refresh(false);
    EXPECT_EQ(ostrel.refreshes(), 1);
    ostrel.refresh(true);
    EXPECT_EQ(ostrel.refreshes(), 2);
    EXPECT_FALSE(ostrel.connected());
    EXPECT_TRUE(ostrel.links().isEmpty());
}

}  // namespace
}  // namespace plix
