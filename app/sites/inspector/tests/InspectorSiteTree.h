#pragma once
// A site tree for the inspector's tests, listed by the real loader: the parked sites blog and shop, and a link of
// blog in a second site path.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/StudioHostForTests.h"
#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/tests/SiteFixtures.h"
#include "tests/support/RecordingSettingsNavigator.h"

namespace plix {

class InspectorSiteTree : public ::testing::Test {
protected:
    void SetUp() override {
        parked = sitetest::tempDir("parked") + "/";
        linked = sitetest::tempDir("linked") + "/";
        sitetest::write(parked + "blog/index.php", "<?php");
        sitetest::write(parked + "shop/index.php", "<?php");
        sitetest::symlink(parked + "blog", linked + "blog-link");
        sitetest::writeConfig({parked, linked});
        AppState::shared().setShowSitesWithoutDriver(true);
        model = std::make_unique<SitesViewModel>(SitesViewModel::Environment::standard());
        bool done = false;
        model->reloadSites(false, false, std::nullopt, std::nullopt, [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
        ASSERT_EQ(model->parkedSites().size(), 2);
        blog = model->parkedSites()[0];
        shop = model->parkedSites()[1];
        ASSERT_EQ(blog->links().size(), 1);
        link = blog->links()[0];
    }

    QString parked, linked;
    std::unique_ptr<SitesViewModel> model;
    // What the inspector's sections are given to open the settings panes.
    plix::testing::RecordingSettingsNavigator settings;
    // The Studio host the prompt, the Studio section and the workspaces reach.
    std::shared_ptr<DevtoolsOrchestrator> studio = plix::testing::makeStudioHost();
    std::shared_ptr<TessikSite> blog, shop, link;
};

}  // namespace plix
