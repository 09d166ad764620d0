// The share controller's phases with a stand-in tunnel client, and the deploy controllers without an account.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <csignal>

#include "app/integrations/DeployControllers.h"
#include "app/integrations/RavlinShare.h"
#include "app/sites/TessikSite.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

std::shared_ptr<TessikSite> siteAt(const QString& path, const QString& name) {
    return std::make_shared<TessikSite>(nullptr, name, QString(), "http://" + name + ".test", path, QString("8.2"));
}

class ShareController : public ::testing::Test {
protected:
    void SetUp() override {
        folder = QString::fromStdString(plix::testing::makeTempDir("share"));
        tool = folder + "/ravlin";
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Arguments as it got them, then the public URL, then it stays until stopped.
        script.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/arguments\"\necho 'Sharing...'\n"
                     "echo 'Public URL: https://blog-x1.share.example.net'\nexec sleep 60\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        RavlinManager::toolPath = [this] { return tool; };
    }
    void TearDown() override {
        RavlinManager::readToken = nullptr;
        RavlinManager::toolPath = nullptr;
    }
    QString folder, tool;
};

TEST_F(ShareController, WithoutATokenItFailsAndWhileStartingOrRunningAStartIsRefused) {
    std::function<void(std::optional<QString>)> answer;
    RavlinManager::readToken = [&](std::function<void(std::optional<QString>)> done) { answer = std::move(done); };
    RavlinShareController controller(siteAt(folder + "/blog/", "blog"));
    EXPECT_TRUE(controller.start());
    EXPECT_EQ(controller.phase(), RavlinShareController::Phase::starting);
    EXPECT_FALSE(controller.start());
    answer(std::nullopt);
    EXPECT_EQ(controller.phase(), RavlinShareController::Phase::failed);
    EXPECT_EQ(controller.phaseText(), "No Ravlin account connected.");
    EXPECT_FALSE(QFile::exists(folder + "/arguments")) << "nothing started without an account";

    RavlinManager::readToken = [](std::function<void(std::optional<QString>)> done) { done(QString("tok")); };
    EXPECT_TRUE(controller.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == RavlinShareController::Phase::running; }, 10000))
        << controller.phaseText().toStdString();
    EXPECT_EQ(controller.phaseText(), "https://blog-x1.share.example.net");
    QFile arguments(folder + "/arguments");
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(arguments.readAll().trimmed(), "share http://blog.test --no-interaction");
    EXPECT_FALSE(controller.start());
    const pid_t pid = pid_t(controller.processId());
    controller.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == RavlinShareController::Phase::idle; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, 5000)) << "the tunnel client is gone";
}

TEST_F(ShareController, OneControllerPerSiteFolder) {
    const auto blog = siteAt(folder + "/blog/", "blog");
    EXPECT_EQ(&RavlinManager::shared().controller(blog), &RavlinManager::shared().controller(siteAt(folder + "/blog/", "other")));
    EXPECT_NE(&RavlinManager::shared().controller(blog), &RavlinManager::shared().controller(siteAt(folder + "/shop/", "shop")));
    EXPECT_EQ(&OstrelDeployManager::shared().controller(siteAt("/a/", "Blog")), &OstrelDeployManager::shared().controller(siteAt("/b/", "blog")))
        << "Ostrel controllers go by the lower-cased name";
}

TEST(DeployControllers, WithoutAnAccountNothingIsLinkedAndRecentChecksAreReusedUnlessForced) {
    const auto site = siteAt("/srv/blog/", "blog");
    CloudDeployController cloud(site);
    cloud.refreshLinkStatus(false);
    cloud.refreshLinkStatus(false);
    EXPECT_EQ(cloud.linkChecks(), 1);
    cloud.refreshLinkStatus(true);
    EXPECT_EQ(cloud.linkChecks(), 2);
    EXPECT_FALSE(cloud.connected());
    EXPECT_FALSE(cloud.hasLink());
    EXPECT_EQ(cloud.linkSummary(), std::nullopt);
    int signIns = 0;
    QObject::connect(&cloud, &CloudDeployController::signInRequested, [&] { ++signIns; });
    cloud.deploy();
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(cloud.deployAfterConnect());
    EXPECT_EQ(cloud.phase(), DeployPhase::idle);

    OstrelDeployController ostrel(site);
    ostrel.refresh(false);
    ostrel.refresh(false);
    EXPECT_EQ(ostrel.refreshes(), 1);
    EXPECT_FALSE(ostrel.connected());
    EXPECT_TRUE(ostrel.links().isEmpty());
}

}  // namespace
}  // namespace plix
