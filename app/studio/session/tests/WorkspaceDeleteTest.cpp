// Workspace deletion and worktree recovery in real sessions of a real orchestrator whose sidecar is recorded, with a
// stand-in plix in the bin folder that records its arguments and leaves the registry as <home>/mode says: what the
// workspace's session stops first, what both widgets hear when the registry shows the record gone or still there
// (or cannot be read), and how a workspace's session takes its worktree from the repository's list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

class WorkspaceDelete : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        home = QString::fromStdString(plix::testing::makeTempDir("delete"));
        QDir().mkpath(home + "/shop-feature");
        record = SiteWorkspace{.name = "feature",
                               .site = "shop-feature",
                               .url = "http://shop-feature.test",
                               .path = home + "/shop-feature",
                               .parentSite = "shop",
                               .parentPath = home + "/shop",
                               .branch = "feature",
                               .createdBy = "devtools"};
        record.kind = "worktree";
        record.devtoolsWorktreeId = "W2";
        WorkspaceRegistry::save({record});
        const QString registry = WorkspaceRegistry::filePath();
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        put(bin + "plix",
            ("#!/bin/sh\n{ echo \"source=$PLIX_WORKSPACE_SOURCE\"; for a; do echo \"$a\"; done; } > " +
             shellQuoted(home + "/arguments") + "\ncase \"$(cat " + shellQuoted(home + "/mode") +
             ")\" in\n"
             "remove) printf '%s' '{\"workspaces\": []}' > " +
             shellQuoted(registry) +
             "; echo 'ERROR  git said something' ;;\n"
             "error) printf '\\033[31mERROR\\033[0m  The database shop_feature could not be dropped\\n' ;;\n"
             "garble) printf '%s' '{\"workspaces\": [' > " +
             shellQuoted(registry) +
             " ;;\n"
             "esac\n")
                .toUtf8());
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        onQueue([&] { child = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("shop-feature")); });
        parentWidget = attach();
        childWidget = std::make_shared<RecordingSocket>();
        // The workspace's Studio window, with the window's powers.
        onQueue([&] {
            child->subscribers.append(childWidget);
            child->poweredBrowsers.insert(childWidget.get());
        });
    }
    void TearDown() override {
        onQueue([&] { child.reset(); });
        RecordedSession::TearDown();
    }
    QStringList types(const std::shared_ptr<RecordingSocket>& socket) {
        return read<QStringList>([&] { return socket->types(); });
    }
    // Without what the registry's watch sends whenever the file changed.
    QStringList outcomes(const std::shared_ptr<RecordingSocket>& socket) {
        return types(socket).filter(QRegularExpression("^(error|workspace\\.deleted)$"));
    }
    Json last(const std::shared_ptr<RecordingSocket>& socket, const std::string& type) {
        return read<Json>([&] {
            Json found;
            for (const Json& m : socket->received)
                if (m.value("type", "") == type) found = m;
            return found;
        });
    }
    void deleteFrom(const std::shared_ptr<RecordingSocket>& socket, const Json& message) {
        onQueue([&] {
            parentWidget->received.clear();
            childWidget->received.clear();
            (socket == childWidget ? child : session)->handleBrowserMessage(message, socket);
        });
    }
    QString home;
    SiteWorkspace record;
    std::shared_ptr<DevtoolsSession> child;
    std::shared_ptr<RecordingSocket> parentWidget, childWidget;
};

TEST_F(WorkspaceDelete, AGoneRecordIsADeletionBothWidgetsHearWithTheParentsAddress) {
    // The parent is secured under the configured domain: its address says so.
    TessikConfig config = TessikConfig::defaults();
    config.tld = "dev";
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
    put(TessikConfig::folder() + "Certificates/shop.dev.crt", "certificate");
    put(home + "/mode", "remove");
    onQueue([&] {
        child->agentRunning = true;
        child->worktreeId = "W2";
    });
    deleteFrom(childWidget, Json{{"type", "workspace.delete"}, {"host", "shop-feature"}});
    // The parent's new list follows the deletion (a list sent before it, by the registry's watch, is not the one).
    ASSERT_TRUE(waitFor([&] {
        const QStringList parent = types(parentWidget);
        return types(childWidget).contains("workspace.deleted") && parent.contains("workspace.deleted") &&
               parent.lastIndexOf("workspace.list") > parent.indexOf("workspace.deleted");
    })) << types(parentWidget).join(' ').toStdString();
    // Its agent was stopped before the tool ran, which was told who asks.
    EXPECT_EQ(sidecarTypes().value(0), "agent.stop");
    EXPECT_EQ(toSidecar.value(0), (Json{{"type", "agent.stop"}, {"worktreeId", "W2"}}));
    EXPECT_EQ(QString::fromUtf8(contents(home + "/arguments")),
              "source=inspector\nworkspace:delete\nshop-feature\n--force\n");
    // The record is gone, so the tool's ERROR line does not make it a failure.
    const Json deleted{{"type", "workspace.deleted"}, {"host", "shop-feature"}, {"parentUrl", "https://shop.dev/"}};
    EXPECT_EQ(outcomes(childWidget), QStringList{"workspace.deleted"});
    EXPECT_EQ(last(childWidget, "workspace.deleted"), deleted);
    EXPECT_EQ(outcomes(parentWidget), QStringList{"workspace.deleted"});
    EXPECT_LT(types(parentWidget).indexOf("workspace.deleted"), types(parentWidget).lastIndexOf("workspace.list"));
    EXPECT_EQ(last(parentWidget, "workspace.deleted"), deleted);
    EXPECT_EQ(last(parentWidget, "workspace.list")["workspaces"], Json::array());
    // The deleted workspace's session is gone; a later page of it gets a fresh one.
    EXPECT_FALSE(read<bool>([&] { return bool(host->existingSession("shop-feature")); }));
}

TEST_F(WorkspaceDelete, ARecordStillThereOrAnUnreadableRegistryIsAFailureForBothWidgetsAndTheInspector) {
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    const std::string fallback = "Plix couldn't remove the workspace. Check the Plix log for details.";
    const struct {
        const char* mode;
        std::string message;
    } cases[] = {
        {"quiet", fallback},
        {"error", "The database shop_feature could not be dropped"},
        {"garble", fallback},
    };
    for (const auto& c : cases) {
        WorkspaceRegistry::save({record});
        put(home + "/mode", c.mode);
        posted.clear();
        deleteFrom(parentWidget, Json{{"type", "workspace.delete"}, {"host", "shop-feature"}});
        ASSERT_TRUE(waitFor([&] { return types(childWidget).contains("error"); })) << c.mode;
        const Json error{{"type", "error"}, {"message", c.message}};
        EXPECT_EQ(outcomes(parentWidget), QStringList{"error"}) << c.mode;
        EXPECT_EQ(last(parentWidget, "error"), error) << c.mode;
        EXPECT_EQ(outcomes(childWidget), QStringList{"error"}) << c.mode;
        EXPECT_EQ(last(childWidget, "error"), error) << c.mode;
        std::optional<QVariantMap> notice;
        ASSERT_TRUE(waitFor([&] {
            for (const QList<QVariant>& posting : std::as_const(posted))
                if (posting.value(0).toString() == "PlixWorkspaceDeleteFailed") notice = posting.value(1).toMap();
            return notice.has_value();
        })) << c.mode;
        EXPECT_EQ(*notice, (QVariantMap{{"host", "shop-feature"}, {"message", QString::fromStdString(c.message)}}))
            << c.mode;
        EXPECT_TRUE(read<bool>([&] { return bool(host->existingSession("shop-feature")); })) << c.mode;
    }
    EXPECT_FALSE(sidecarTypes().contains("agent.stop")) << "no agent ran";
}

TEST_F(WorkspaceDelete, ANameTheRegistryDoesNotHoldIsUnknownAndRunsNoTool) {
    put(home + "/mode", "remove");
    for (const auto& [message, text] :
         {std::pair{Json{{"type", "workspace.delete"}, {"host", "shop-other"}}, "Unknown workspace: shop-other"},
          std::pair{Json{{"type", "workspace.delete"}}, "Unknown workspace: "},
          std::pair{Json{{"type", "workspace.delete"}, {"host", "Shop-Feature"}}, "Unknown workspace: Shop-Feature"}}) {
        deleteFrom(parentWidget, message);
        EXPECT_EQ(outcomes(parentWidget), QStringList{"error"});
        EXPECT_EQ(last(parentWidget, "error"), (Json{{"type", "error"}, {"message", text}}));
        EXPECT_TRUE(outcomes(childWidget).isEmpty());
    }
    // An unreadable registry holds no workspace either.
    put(WorkspaceRegistry::filePath(), "{");
    deleteFrom(parentWidget, Json{{"type", "workspace.delete"}, {"host", "shop-feature"}});
    EXPECT_EQ(last(parentWidget, "error")["message"], "Unknown workspace: shop-feature");
    EXPECT_FALSE(QFile::exists(home + "/arguments"));
}

TEST_F(WorkspaceDelete, AWorkspaceSessionTakesItsWorktreeFromTheRepositorysList) {
    const Json listed =
        Json::array({Json("not a record"), Json{{"id", 7}, {"path", 8}},
                     Json{{"id", "W1"}, {"path", (home + "/other").toStdString()}, {"branch", "other"}},
                     Json{{"id", "W2"}, {"path", (home + "/moved").toStdString()}, {"branch", "feature"}},
                     Json{{"id", "W3"}, {"path", record.path.toStdString()}, {"branch", "by-folder"}}});
    auto recover = [&](const std::optional<QString>& id, const Json& worktrees) {
        SiteWorkspace own = record;
        own.devtoolsWorktreeId = id;
        onQueue([&] {
            child->repoId = "R";
            child->worktreeId.reset();
            child->workspace = own;
            childWidget->received.clear();
        });
        toSidecar.clear();
        onQueue([&] { child->recoverWorkspaceWorktree(); });
        EXPECT_EQ(toSidecar.value(0), (Json{{"type", "worktree.list"}, {"repoId", "R"}}));
        onQueue([&] {
            host->handleSidecarMessage(Json{{"type", "worktree.list"}, {"repoId", "R"}, {"worktrees", worktrees}});
        });
        return read<std::pair<std::optional<QString>, std::optional<QString>>>([&] {
            return std::pair{child->worktreeId, child->branch};
        });
    };
    // By the record's id, wherever the sidecar says it is; without an id, by the record's folder.
    EXPECT_EQ(recover(QString("W2"), listed),
              (std::pair{std::optional<QString>("W2"), std::optional<QString>("feature")}));
    EXPECT_EQ(recover(std::nullopt, listed),
              (std::pair{std::optional<QString>("W3"), std::optional<QString>("by-folder")}));
    EXPECT_TRUE(outcomes(childWidget).isEmpty());

    // An id none of them has, or no list at all: the widget hears the workspace is gone and the registry is
    // reconciled with the disk, which drops a record whose folder went.
    SiteWorkspace gone = record;
    gone.site = "shop-gone";
    gone.path = home + "/shop-gone";
    WorkspaceRegistry::save({record, gone});
    for (const Json& worktrees : {listed, Json(nullptr)}) {
        EXPECT_EQ(recover(QString("W9"), worktrees).first, std::nullopt) << worktrees.dump();
        EXPECT_EQ(last(childWidget, "error"),
                  (Json{{"type", "error"},
                        {"message",
                         "This workspace no longer exists in Plix. It may have been deleted from another window."}}));
        EXPECT_EQ(outcomes(childWidget), QStringList{"error"});
    }
    EXPECT_EQ(WorkspaceRegistry::allSites(), QSet<QString>{"shop-feature"});
    // A session that knows its worktree asks nothing.
    toSidecar.clear();
    onQueue([&] {
        child->worktreeId = "W2";
        child->recoverWorkspaceWorktree();
    });
    EXPECT_TRUE(toSidecar.isEmpty());
}

}  // namespace
