// A workspace made from a site's widget, as root in a network of the test's own: real nginx and php-fpm 8.2 serve the
// parked sites, the internal API server carries a real Studio host linked to the devtools sidecar companion, and the
// product's command-line tool from the build sits in the bin folder. The widget's "workspace.create" becomes a git
// worktree made by the sidecar, provisioned by the tool and announced; the new workspace answers at its own host
// with its own checkout, and the first prompt reaches the sidecar from the new workspace's session. A site without
// a commit is refused, and a provision that fails removes its worktree again; both reach the site inspector too.
#include "tests/integration/WorkspaceServed.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using sidecartest::waitFor;
using workspacetest::git;
using workspacetest::tryGit;

class WorkspaceCreateServed : public workspacetest::ServedWorkspaces {};

TEST_F(WorkspaceCreateServed, TheWidgetsWorkspaceIsMadeServedAndGivenItsFirstPrompt) {
    sessiontest::Widget& shop = widget("shop");
    shop.forget();
    shop.send(Json{{"type", "workspace.create"}, {"prompt", {{"text", "Say hello"}}}});
    ASSERT_TRUE(
        waitFor([&] { return shop.count("workspace.created") + shop.count("workspace.create_error") > 0; }, 60000))
        << shop.messages().size();
    ASSERT_EQ(shop.count("workspace.created"), 1) << last(shop, "workspace.create_error").dump();
    const QStringList progress = shop.types().filter(QRegularExpression("^workspace\\.creat"));
    EXPECT_EQ(progress, (QStringList{"workspace.creating", "workspace.creating", "workspace.created"}));
    const Json created = last(shop, "workspace.created");
    const QString host = QString::fromStdString(created["workspace"]["host"].get<std::string>());
    EXPECT_TRUE(QRegularExpression("^shop-ws-[0-9a-f]{4}$").match(host).hasMatch()) << host.toStdString();
    EXPECT_EQ(created["workspace"]["url"], ("http://" + host + ".test").toStdString());
    EXPECT_EQ(created["workspace"]["branch"], host.mid(5).toStdString());
    EXPECT_EQ(created["workspace"]["parentSite"], "shop");
    EXPECT_EQ(created["promptQueued"], true);

    // The sidecar's worktree of the parent's repository, on its new branch from main, recorded by the tool.
    const std::optional<SiteWorkspace> record = WorkspaceRegistry::workspace(host);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, "worktree");
    EXPECT_EQ(record->baseBranch, "main");
    EXPECT_EQ(record->baseCommit, git(shopFolder, {"rev-parse", "HEAD"}).trimmed());
    EXPECT_EQ(record->createdBy, "devtools");
    EXPECT_TRUE(git(shopFolder, {"worktree", "list", "--porcelain"}).contains("worktree " + record->path + "\n"));
    EXPECT_EQ(git(record->path, {"branch", "--show-current"}).trimmed(), host.mid(5));
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.list") > 0; }));
    EXPECT_EQ(last(shop, "workspace.list")["workspaces"][0]["host"], host.toStdString());

    // It answers at its own host from its own checkout.
    QByteArray answer;
    EXPECT_TRUE(waitFor(
        [&] {
            answer = previewtest::servedPage(host, "HTTP/1.0");
            return answer.contains("Served from " + record->path.toUtf8());
        },
        20000))
        << answer.toStdString();

    // The first prompt goes out from the new workspace's session, in a conversation of its own.
    Json prompt;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Json& message : received())
                if (message.value("type", "") == "agent.prompt" && message.value("prompt", "") == "Say hello")
                    prompt = message;
            return !prompt.is_null();
        },
        30000))
        << received().dump();
    const std::optional<QString> ownTree = worktreeOf(host);
    ASSERT_TRUE(ownTree);
    EXPECT_EQ(prompt["worktreeId"], ownTree->toStdString());
    EXPECT_NE(ownTree, worktreeOf("shop"));
    EXPECT_EQ(countReceived("session.create"), 1);
}

TEST_F(WorkspaceCreateServed, RefusalsAndAFailedProvisionReachTheWidgetAndTheInspector) {
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    sessiontest::Widget& blog = widget("blog");
    blog.send(Json{{"type", "workspace.create"}});
    ASSERT_TRUE(waitFor([&] { return blog.count("workspace.create_error") == 1; }));
    const std::string noCommit =
        "Workspaces need a git repository with at least one commit. Commit something in this site first.";
    EXPECT_EQ(last(blog, "workspace.create_error")["message"], noCommit);
    EXPECT_EQ(blog.count("workspace.creating"), 0);
    EXPECT_EQ(failureFor(posted, "blog", noCommit),
              (QVariantMap{{"site", "blog"}, {"message", QString::fromStdString(noCommit)}}));

    // While the sidecar's git is still checking the first worktree out (its hook waits for the test), a second
    // creation of the site is refused; the first one goes on.
    const QString release = shopFolder + "/.git/release";
    const QString hook = shopFolder + "/.git/hooks/post-checkout";
    plix::testing::writeFile(hook.toStdString(), ("#!/bin/sh\ni=0\nwhile [ ! -e '" + release +
                                                  "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n")
                                                     .toStdString());
    ASSERT_TRUE(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    sessiontest::Widget& shop = widget("shop");
    shop.send(Json{{"type", "workspace.create"}});
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.creating") == 1; }));
    shop.send(Json{{"type", "workspace.create"}});
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.create_error") == 1; }));
    const std::string underWay = "A workspace is already being created for this site.";
    EXPECT_EQ(last(shop, "workspace.create_error")["message"], underWay);
    EXPECT_EQ(failureFor(posted, "shop", underWay),
              (QVariantMap{{"site", "shop"}, {"message", QString::fromStdString(underWay)}}));
    plix::testing::writeFile(release.toStdString(), "");
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.created") == 1; }, 60000))
        << last(shop, "workspace.create_error").dump();
    ASSERT_EQ(WorkspaceRegistry::workspaces("shop").size(), 1);

    // An empty database needs the site's .env, which the shop has not: the tool says ERROR, the worktree goes.
    shop.forget();
    const QString before = git(shopFolder, {"worktree", "list", "--porcelain"});
    const QString branches = git(shopFolder, {"branch", "--list", "ws-*"});
    shop.send(Json{{"type", "workspace.create"}, {"database", "empty"}});
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.create_error") == 1; }, 60000));
    const std::string notLinked = "The workspace could not be linked. Check the Plix log for details.";
    EXPECT_EQ(last(shop, "workspace.create_error")["message"], notLinked);
    EXPECT_EQ(shop.types().filter("workspace.creat"),
              (QStringList{"workspace.creating", "workspace.creating", "workspace.create_error"}));
    EXPECT_EQ(failureFor(posted, "shop", notLinked),
              (QVariantMap{{"site", "shop"}, {"message", QString::fromStdString(notLinked)}}));
    EXPECT_EQ(countReceived("worktree.delete"), 1);
    // The sidecar removes the worktree meanwhile: a listing taken halfway through that fails is read again.
    EXPECT_TRUE(waitFor([&] {
        return tryGit(shopFolder, {"worktree", "list", "--porcelain"}) == before;
    })) << git(shopFolder, {"worktree", "list", "--porcelain"}).toStdString();
    EXPECT_TRUE(waitFor([&] {
        return tryGit(shopFolder, {"branch", "--list", "ws-*"}) == branches;
    })) << branches.toStdString();
    EXPECT_EQ(WorkspaceRegistry::workspaces("shop").size(), 1);

    // Without the sidecar the site has no repository to make a worktree of.
    sidecar.reset();
    ASSERT_TRUE(waitFor([&] {
        for (const Json& message : shop.messages())
            if (message.value("type", "") == "devtools.status" &&
                (message.value("status", "") == "disconnected" || message.value("status", "") == "error"))
                return true;
        return false;
    }));
    shop.forget();
    shop.send(Json{{"type", "workspace.create"}});
    ASSERT_TRUE(waitFor([&] { return shop.count("workspace.create_error") == 1; }));
    const std::string connecting = "The site is still connecting to the agent service \u2014 try again in a moment.";
    EXPECT_EQ(last(shop, "workspace.create_error")["message"], connecting);
    EXPECT_EQ(shop.count("workspace.creating"), 0);
    EXPECT_EQ(failureFor(posted, "shop", connecting),
              (QVariantMap{{"site", "shop"}, {"message", QString::fromStdString(connecting)}}));
}

}  // namespace
}  // namespace plix
