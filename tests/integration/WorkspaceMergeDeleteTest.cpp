// A workspace made from a site's widget, then merged back, brought up to date and deleted from the widgets, as root in
// a network of the test's own: real nginx and php-fpm 8.2, the Studio host linked to the devtools sidecar companion
// with its coding agent, the product's command-line tool from the build and real git. A clean merge lands in the
// main checkout, a conflicting one leaves it untouched with the tool's reason, and a tool that crashes is a failure;
// the base pull brings the main site's newer commit in; a deletion takes the worktree, the record and the session
// away and tells both widgets, and one that leaves the registry unreadable is a failure.
#include "tests/integration/WorkspaceServed.h"

#include <QFileInfo>

namespace plix {
namespace {

using Json = platform::json::Value;
using sidecartest::waitFor;
using workspacetest::git;

class WorkspaceMergeServed : public workspacetest::ServedWorkspaces {
protected:
    void SetUp() override {
        agentProgram = CODING_AGENT;
        ServedWorkspaces::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    }
    // A new workspace of the shop from its widget: its record.
    SiteWorkspace createWorkspace(sessiontest::Widget& shop) {
        shop.forget();
        shop.send(Json{{"type", "workspace.create"}});
        EXPECT_TRUE(
            waitFor([&] { return shop.count("workspace.created") + shop.count("workspace.create_error") > 0; }, 60000));
        const Json created = last(shop, "workspace.created");
        EXPECT_TRUE(created.is_object()) << last(shop, "workspace.create_error").dump();
        const QString host =
            created.is_object() ? QString::fromStdString(created["workspace"].value("host", "")) : QString();
        return WorkspaceRegistry::workspace(host).value_or(SiteWorkspace{});
    }
    // The message that ends what the widget asked, after everything it had before.
    static Json awaitEnd(sessiontest::Widget& widget, const QStringList& ends) {
        Json found;
        waitFor(
            [&] {
                for (const Json& message : widget.messages())
                    if (ends.contains(QString::fromStdString(message.value("type", "")))) found = message;
                return !found.is_null();
            },
            60000);
        return found;
    }
    Json merge(sessiontest::Widget& widget) {
        widget.forget();
        widget.send(Json{{"type", "workspace.merge"}});
        return awaitEnd(widget, {"workspace.merge.completed", "workspace.merge.error"});
    }
    // The tool in the bin folder replaced by a script (the real one is restored with restoreTool).
    void replaceTool(const QByteArray& script) {
        QFile::remove(bin + "plix");
        plix::testing::writeFile((bin + "plix").toStdString(), script.toStdString());
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void restoreTool() {
        QFile::remove(bin + "plix");
        ASSERT_TRUE(QFile::link(PLIX_TOOL, bin + "plix"));
    }
    void commitFile(const QString& folder, const QString& name, const QByteArray& content, const QString& message) {
        plix::testing::writeFile((folder + "/" + name).toStdString(), content.toStdString());
        git(folder, {"add", "."});
        git(folder, {"commit", "-q", "-m", message});
    }
    QString bin;
};

TEST_F(WorkspaceMergeServed, AWorktreeWorkspaceIsMergedByTheToolAndBroughtUpToDateByTheAgent) {
    sessiontest::Widget& shop = widget("shop");
    const SiteWorkspace record = createWorkspace(shop);
    ASSERT_EQ(record.kind, "worktree");
    // Its own page's session finds its worktree: the one the sidecar made and the registry names.
    sessiontest::Widget& workspace = widget(record.site);
    EXPECT_EQ(worktreeOf(record.site), record.devtoolsWorktreeId);

    // Clean: the workspace's commit lands in the main checkout with the merge commit's message.
    commitFile(record.path, "feature.php", "<?php echo 'feature';\n", "feature");
    const Json merged = merge(workspace);
    ASSERT_EQ(merged.value("type", ""), "workspace.merge.completed") << merged.dump();
    EXPECT_EQ(workspace.types().filter("workspace.merge"),
              (QStringList{"workspace.merge.started", "workspace.merge.completed"}));
    EXPECT_TRUE(QFileInfo::exists(shopFolder + "/feature.php"));
    EXPECT_TRUE(git(shopFolder, {"log", "--format=%s"}).contains("feature"));
    EXPECT_EQ(git(shopFolder, {"status", "--porcelain"}), "");
    ASSERT_TRUE(waitFor([&] { return workspace.count("project.changed") > 0; })) << "the changes view is refreshed";

    // The main site moves on; the agent brings its branch into the workspace, and Plix checks with git.
    commitFile(shopFolder, "base.php", "<?php echo 'newer';\n", "newer on main");
    workspace.forget();
    workspace.send(Json{{"type", "workspace.pull_base"}});
    const Json pulled = awaitEnd(
        workspace, {"workspace.pull_base.completed", "workspace.pull_base.error", "workspace.pull_base.finished"});
    ASSERT_EQ(pulled.value("type", ""), "workspace.pull_base.completed")
        << pulled.dump() << workspace.types().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(record.path + "/base.php"));
    Json asked;
    for (const Json& message : received())
        if (message.value("type", "") == "worktree.pull_base") asked = message;
    EXPECT_EQ(asked["worktreeId"], record.devtoolsWorktreeId->toStdString());
    EXPECT_EQ(asked["baseFromOrigin"], true)
        << "the setting's default; the shop has no origin, so its own main came in";

    // Conflicting: the tool refuses before touching the main checkout.
    commitFile(record.path, "index.php", "<?php echo 'the workspace';\n", "workspace side");
    commitFile(shopFolder, "index.php", "<?php echo 'the main site';\n", "main side");
    const QString mainHead = git(shopFolder, {"rev-parse", "HEAD"});
    const Json conflict = merge(workspace);
    EXPECT_EQ(
        conflict,
        (Json{
            {"type", "workspace.merge.error"},
            {"message",
             "The workspace conflicts with main; nothing was merged. Resolve it in the workspace, then merge again."}}));
    EXPECT_EQ(git(shopFolder, {"rev-parse", "HEAD"}), mainHead);
    EXPECT_EQ(git(shopFolder, {"status", "--porcelain"}), "");

    // A tool that crashes said nothing of an error: its status makes the merge a failure all the same.
    replaceTool("#!/bin/sh\necho 'Merging the workspace...'\nkill -SEGV $$\n");
    const Json crashed = merge(workspace);
    restoreTool();
    EXPECT_EQ(crashed,
              (Json{{"type", "workspace.merge.error"}, {"message", "plix workspace:merge failed with status 139."}}));
    EXPECT_EQ(countReceived("merge.local"), 0) << "a worktree of the site is never the agent's to merge";
}

TEST_F(WorkspaceMergeServed, ADeletionReachesBothWidgetsAndTheRegistryAndAnUnreadableRegistryFails) {
    sessiontest::Widget& shop = widget("shop");
    const SiteWorkspace first = createWorkspace(shop);
    ASSERT_FALSE(first.site.isEmpty());
    sessiontest::Widget& workspace = widget(first.site);

    // Asked from the workspace's own widget: the tool removes worktree and record, both widgets hear it with the
    // parent's address, the parent's widget gets its list again and the workspace's session is gone.
    shop.forget();
    workspace.forget();
    workspace.send(Json{{"type", "workspace.delete"}, {"host", first.site.toStdString()}});
    ASSERT_TRUE(waitFor([&] { return workspace.count("workspace.deleted") + workspace.count("error") > 0; }, 60000));
    const Json deleted{
        {"type", "workspace.deleted"}, {"host", first.site.toStdString()}, {"parentUrl", "http://shop.test/"}};
    ASSERT_EQ(last(workspace, "workspace.deleted"), deleted) << last(workspace, "error").dump();
    // A list sent for the creation may still come in after the forget: the one that counts follows the deletion.
    ASSERT_TRUE(waitFor([&] {
        const auto types = shop.types();
        return shop.count("workspace.deleted") == 1 &&
               types.indexOf("workspace.deleted") < types.lastIndexOf("workspace.list");
    })) << shop.types().join(' ').toStdString();
    EXPECT_EQ(last(shop, "workspace.deleted"), deleted);
    EXPECT_EQ(last(shop, "workspace.list")["workspaces"], Json::array());
    EXPECT_FALSE(WorkspaceRegistry::workspace(first.site));
    EXPECT_FALSE(QFileInfo::exists(first.path));
    EXPECT_FALSE(git(shopFolder, {"worktree", "list", "--porcelain"}).contains(first.path));
    EXPECT_EQ(git(shopFolder, {"branch", "--list", first.branch}).trimmed(), "")
        << "the branch made for it, with no commit of its own, goes with it";
    EXPECT_FALSE(worktreeOf(first.site));
    // A name the registry no longer holds is unknown.
    shop.forget();
    shop.send(Json{{"type", "workspace.delete"}, {"host", first.site.toStdString()}});
    ASSERT_TRUE(waitFor([&] { return shop.count("error") == 1; }));
    EXPECT_EQ(last(shop, "error")["message"], ("Unknown workspace: " + first.site).toStdString());

    // The tool deletes the second workspace but leaves the registry unreadable behind it: nothing shows the
    // deletion done, so both widgets and the inspector hear of a failure.
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    const SiteWorkspace second = createWorkspace(shop);
    ASSERT_FALSE(second.site.isEmpty());
    sessiontest::Widget& secondWidget = widget(second.site);
    replaceTool(("#!/bin/sh\n'" + QByteArray(PLIX_TOOL) + "' \"$@\"\nprintf '%s' '{\"workspaces\": [' > '" +
                 WorkspaceRegistry::filePath().toUtf8() + "'\n"));
    shop.forget();
    secondWidget.forget();
    shop.send(Json{{"type", "workspace.delete"}, {"host", second.site.toStdString()}});
    ASSERT_TRUE(
        waitFor([&] { return secondWidget.count("error") + secondWidget.count("workspace.deleted") > 0; }, 60000));
    restoreTool();
    const Json failed{{"type", "error"},
                      {"message", "Plix couldn't remove the workspace. Check the Plix log for details."}};
    EXPECT_EQ(last(secondWidget, "error"), failed);
    ASSERT_TRUE(waitFor([&] { return shop.count("error") == 1; }));
    EXPECT_EQ(last(shop, "error"), failed);
    EXPECT_EQ(shop.count("workspace.deleted") + secondWidget.count("workspace.deleted"), 0);
    EXPECT_EQ(
        failureFor(posted, second.site, failed["message"].get<std::string>(), "PlixWorkspaceDeleteFailed", "host"),
        (QVariantMap{{"host", second.site},
                     {"message", QString::fromStdString(failed["message"].get<std::string>())}}));
    EXPECT_TRUE(worktreeOf(second.site)) << "the session stays while its deletion is not known to be done";
}

}  // namespace
}  // namespace plix
