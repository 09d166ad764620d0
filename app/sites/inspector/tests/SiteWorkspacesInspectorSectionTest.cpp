// The Workspaces section driven by the real plix tool on a real git repository: creating from the popover with a
// chosen database mode, a failing creation's banner and "Try again", deleting after the confirmation, a failed
// deletion's alert, and the popover's notices for folders that cannot have workspaces.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/workspaces/SiteWorkspacesInspectorSection.h"
#include "app/sites/inspector/workspaces/WorkspaceDatabaseViews.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/studio/handlers/DeveloperTools.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

constexpr int patience = 60000;

void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("git", QStringList{"-c", "user.name=Plix Test", "-c", "user.email=test@plix.invalid"} + arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

void shoot(QWidget& widget, const char* name) {
    // Rows made by a rebuild are shown on the next turn of the event loop.
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/workspaces-screenshots");
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

class WorkspacesSectionView : public ::testing::Test {
protected:
    void SetUp() override {
        setDeveloperToolsEnabled(false);
        AppState::shared().setStudioEnabled(false);
        const QString parked = sitetest::tempDir("parked");
        path = parked + "/shop";
        sitetest::write(path + "/public/index.php", "<?php echo 'shop';");
        sitetest::write(path + "/.gitignore", ".env\ndatabase/*.sqlite\n");
        sitetest::writeConfig({parked});
        git(path, {"init", "-q", "-b", "main"});
        git(path, {"add", "."});
        git(path, {"commit", "-qm", "First"});
        // The real tool where the application runs it from.
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        QFile::remove(bin + "plix");
        ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_TOOL), bin + "plix"));
        platform::UserDefaults::standard().remove("workspaceDatabaseMode");
        platform::UserDefaults::standard().remove("inspectorWorkspacesCollapsed");
        site = std::make_shared<TessikSite>(nullptr, "shop", QString(), "http://shop.test", path, QString("8.2"));
        store = std::make_unique<SiteWorkspacesStore>("shop", path);
        section = std::make_unique<SiteWorkspacesInspectorSection>(site, *store, *studio);
        section->resize(420, 360);
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    }
    void TearDown() override {
        section.reset();
        for (const SiteWorkspace& workspace : WorkspaceRegistry::workspaces("shop"))
            QDir(workspace.path).removeRecursively();
    }

    QWidget* row(const QString& key) const {
        return section->list() ? section->list()->findChild<QWidget*>(key, Qt::FindDirectChildrenOnly) : nullptr;
    }
    QPushButton* button(QWidget* in, const QString& help) const {
        for (QPushButton* candidate : in->findChildren<QPushButton*>())
            if (candidate->toolTip() == help || candidate->text() == help) return candidate;
        return nullptr;
    }

    QString path;
    std::shared_ptr<TessikSite> site;
    // A Studio host without sessions: the section's creations and deletions make none.
    std::shared_ptr<DevtoolsOrchestrator> studio = DevtoolsOrchestrator::create({});
    std::unique_ptr<SiteWorkspacesStore> store;
    std::unique_ptr<SiteWorkspacesInspectorSection> section;
};

TEST_F(WorkspacesSectionView, CreateFailsWithABannerTryAgainMakesTheRowAndDeleteTakesItAwayAfterConfirming) {
    EXPECT_FALSE(section->isExpanded()) << "an empty section starts folded";
    EXPECT_EQ(section->heading()->badgeText(), "");
    section->setExpanded(true);
    ASSERT_NE(section->list(), nullptr);
    EXPECT_TRUE(section->list()->findChild<InspectorUnavailableView*>() != nullptr) << "No workspaces yet";

    QTest::mouseClick(section->newWorkspaceButton(), Qt::LeftButton);
    ASSERT_NE(section->createPopover(), nullptr);
    auto* picker = section->createPopover()->findChild<WorkspaceDatabasePicker*>();
    ASSERT_NE(picker, nullptr) << "a repository with commits offers the create form";
    QTest::mouseClick(picker->segment("empty"), Qt::LeftButton);
    EXPECT_EQ(platform::UserDefaults::standard().string("workspaceDatabaseMode"), QString("empty"));
    shoot(*section->createPopover(), "create-popover");
    // An empty database needs the site's server, and the site has no .env yet.
    QTest::mouseClick(button(section->createPopover(), "Create"), Qt::LeftButton);
    EXPECT_TRUE(section->operations().isCreating());
    EXPECT_FALSE(section->newWorkspaceButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("WorkspaceCreateErrorBanner") != nullptr; }, patience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return row("WorkspaceCreateErrorBanner")->isVisible(); }, patience));
    const auto* message = row("WorkspaceCreateErrorBanner")->findChild<QLabel*>("WorkspaceCreateErrorMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "The site has no .env to take its database from.");
    EXPECT_FALSE(section->operations().isCreating());
    EXPECT_TRUE(WorkspaceRegistry::workspaces("shop").isEmpty());
    shoot(*section, "create-failed");

    sitetest::write(path + "/.env", "DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
    QTest::mouseClick(button(row("WorkspaceCreateErrorBanner"), "Try again"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().size() == 1 && !section->operations().isCreating(); },
                                patience));
    const SiteWorkspace workspace = store->workspaces().first();
    EXPECT_EQ(workspace.databaseMode, "empty");
    EXPECT_TRUE(workspace.site.startsWith("shop-ws-")) << workspace.site.toStdString();
    ASSERT_NE(row("workspace:" + workspace.site), nullptr);
    EXPECT_EQ(row("WorkspaceCreateErrorBanner"), nullptr);
    EXPECT_EQ(section->heading()->badgeText(), "") << "expanded: no badge";
    EXPECT_TRUE(section->isExpanded());
    EXPECT_NE(button(row("workspace:" + workspace.site),
                     "Database: Empty · " + QFileInfo(*workspace.databaseName).fileName()),
              nullptr);
    EXPECT_EQ(section->menuTitles("workspace:" + workspace.site),
              (QStringList{"Open in Browser", "—", "Show in File Manager", "Open in Editor", "Open in Terminal",
                           "Open Database (" + databaseLabel(workspace) + ")"}));
    shoot(*section, "with-workspace");

    // A commit made in the workspace alone outlives the deletion, which the alert says beforehand.
    sitetest::write(workspace.path + "/public/page.php", "<?php echo 'page';");
    git(workspace.path, {"add", "public/page.php"});
    git(workspace.path, {"commit", "-qm", "Only here"});
    QTest::mouseClick(button(row("workspace:" + workspace.site), "Delete this workspace"), Qt::LeftButton);
    ASSERT_NE(section->deleteConfirmation(), nullptr);
    EXPECT_EQ(section->deleteConfirmation()->windowTitle(), "Delete workspace?");
    EXPECT_EQ(section->deleteConfirmation()->text(), deleteConfirmationMessage(workspace, 1));
    EXPECT_TRUE(section->deleteConfirmation()->text().endsWith(
        workspace.branch + " keeps 1 commit that is on no other branch and stays in the repository."))
        << section->deleteConfirmation()->text().toStdString();
    QTest::mouseClick(button(section->deleteConfirmation(), "Delete"), Qt::LeftButton);
    EXPECT_TRUE(section->operations().deleting().contains(workspace.site));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().isEmpty(); }, patience));
    EXPECT_EQ(row("workspace:" + workspace.site), nullptr);
    EXPECT_FALSE(QFileInfo::exists(workspace.path));
    EXPECT_TRUE(section->operations().deleting().isEmpty());
    QProcess log;
    log.setWorkingDirectory(path);
    log.start("git", {"log", "--format=%s", "refs/heads/" + workspace.branch});
    ASSERT_TRUE(log.waitForFinished(30000));
    EXPECT_EQ(log.readAllStandardOutput(), "Only here\nFirst\n") << "the branch and its commit stay";
}

// The alert's ending for each fate of the branch.
TEST(WorkspaceDeleteConfirmation, SaysWhatBecomesOfTheBranch) {
    SiteWorkspace workspace;
    workspace.name = "feat";
    workspace.branch = "ws-53ef";
    workspace.kind = "worktree";
    const QString start =
        "“feat” — its domain and certificate are removed and the git worktree is removed (git "
        "worktree remove --force). Uncommitted changes are lost; ";
    EXPECT_EQ(deleteConfirmationMessage(workspace, 2),
              start + "ws-53ef keeps 2 commits that are on no other branch and stays in the repository.");
    EXPECT_EQ(deleteConfirmationMessage(workspace, 0),
              start +
                  "the branch ws-53ef goes if the workspace made it, as its commits are all on other branches, "
                  "and stays in the repository otherwise.");
    EXPECT_EQ(deleteConfirmationMessage(workspace, std::nullopt), start + "the branch stays in the repository.");
    workspace.kind = "clone";
    workspace.site = "shop-feat";
    EXPECT_EQ(deleteConfirmationMessage(workspace, std::nullopt),
              "“feat” — its domain, certificate, and files are removed. Uncommitted changes are lost; commits that "
              "are on no branch of the parent repository are kept there on the branch ws-53ef, or shop-feat-ws-53ef "
              "when that name is taken.");
    workspace.branch.clear();
    EXPECT_TRUE(deleteConfirmationMessage(workspace, std::nullopt).endsWith("kept there on branches of their own."));
}

TEST_F(WorkspacesSectionView, AFailedDeletionShowsItsAlertAndTheRowComesBack) {
    // A workspace whose own database is on a server that is not there: the tool cannot drop it and says so.
    const QString folder = sitetest::tempDir("ws") + "/shop-broken";
    sitetest::write(folder + "/.env",
                    QString("DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=%1\nDB_USERNAME=u\nDB_PASSWORD=p\n")
                        .arg(plix::testing::freeLoopbackPort())
                        .toUtf8());
    sitetest::write(
        WorkspaceRegistry::filePath(),
        QString(
            R"({"workspaces": [{"name": "broken", "site": "shop-broken", "url": "http://shop-broken.test", "path": "%1",
                       "parent_site": "shop", "parent_path": "%2", "branch": "broken", "secured": false, "full_clone": false,
                       "created_by": "cli", "kind": "worktree", "database_mode": "clone", "database_name": "shop_broken",
                       "database_driver": "mysql"}]})")
            .arg(folder, path)
            .toUtf8());
    store->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("workspace:shop-broken") != nullptr; }, patience));
    section->requestDelete(store->workspaces().first());
    ASSERT_NE(section->deleteConfirmation(), nullptr);
    EXPECT_TRUE(section->deleteConfirmation()->text().contains(", and its database “shop_broken”"));
    QTest::mouseClick(button(section->deleteConfirmation(), "Delete"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->deleteFailureAlert() != nullptr; }, patience));
    EXPECT_EQ(section->deleteFailureAlert()->windowTitle(), "Couldn't delete “broken”");
    EXPECT_TRUE(section->deleteFailureAlert()->text().startsWith("The database shop_broken could not be dropped"))
        << section->deleteFailureAlert()->text().toStdString();
    EXPECT_FALSE(section->operations().deleting().contains("shop-broken"));
    EXPECT_TRUE(QFileInfo::exists(folder)) << "nothing was taken away";
    shoot(*section, "delete-failed");
    QTest::mouseClick(button(section->deleteFailureAlert(), "OK"), Qt::LeftButton);
    EXPECT_FALSE(section->operations().deleteFailure().has_value());
}

TEST(WorkspacesPopover, FoldersWithoutARepositoryOrACommitSayWhy) {
    struct Case {
        bool init;
        const char* title;
    };
    const auto studio = DevtoolsOrchestrator::create({});
    for (const Case c : {Case{false, "Not a git repository"}, Case{true, "No commits yet"}}) {
        const QString folder = sitetest::tempDir("plain") + "/notes";
        QDir().mkpath(folder);
        if (c.init) git(folder, {"init", "-q"});
        auto site =
            std::make_shared<TessikSite>(nullptr, "notes", QString(), "http://notes.test", folder, QString("8.2"));
        SiteWorkspacesStore store("notes", folder);
        SiteWorkspacesInspectorSection section(site, store, *studio);
        section.show();
        section.openCreatePopover();
        ASSERT_NE(section.createPopover(), nullptr);
        EXPECT_EQ(section.createPopover()->findChild<WorkspaceDatabasePicker*>(), nullptr);
        QStringList texts;
        for (const QLabel* label : section.createPopover()->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains(c.title)) << texts.join(" | ").toStdString();
    }
}

}  // namespace
}  // namespace plix
