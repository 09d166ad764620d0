// The site inspector's "Build with AI" prompt run in a new workspace, as root in a network of the test's own: real
// nginx and php-fpm 8.2 serve the parked site shop (a git repository), the application's own Studio host (the one
// the inspector asks) is linked to the devtools sidecar companion and sits behind the internal API server, the
// product's command-line tool makes the workspace, and the coding agent runs against a model server stand-in on
// loopback, connected as the user's provider, whose script writes a file. The prompt typed in the inspector reaches
// the new workspace's agent in a conversation of its own with the model the inspector showed, the write waits for
// the user's answer, the change lands in the workspace's checkout only, and the workspace's Studio page is opened,
// where the run is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QTest>

#include "tests/support/StudioHostForTests.h"
#include "app/base/Paths.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/services/PlixDevtools.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/inspector/SiteAiPromptBlock.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "app/studio/handlers/DeveloperTools.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/studio/session/tests/WidgetSocket.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/integration/WorkspaceServed.h"
#include "companions/coding-agent/tests/FakeProvider.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "app/studio/session/tests/PartProbes.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using codingagent::testing::FakeProvider;
using codingagent::testing::Step;
using sidecartest::waitFor;
using workspacetest::git;
using workspacetest::page;

const QString model = QStringLiteral("opencode:local/coder-one");

class InspectorWorkspacePrompt : public sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        previewtest::serveSites({"shop"}, page, "Served from", served);
        if (HasFatalFailure() || IsSkipped()) return;
        shopFolder = served.sitesFolder + "shop";
        git(shopFolder, {"init", "-q", "-b", "main"});
        git(shopFolder, {"add", "."});
        git(shopFolder, {"commit", "-q", "-m", "first"});

        // Made here, inside the test's own network, where the sidecar's agent reaches it.
        modelServer = std::make_unique<FakeProvider>("openai");
        modelServer->modelIds = {"coder-one"};
        sidecarProviders = offlineProviders();
        for (Json& provider : sidecarProviders)
            if (provider.value("id", "") == "local") provider["baseUrl"] = modelServer->baseUrl();
        agentProgram = CODING_AGENT;
        // The application's own host reaches the sidecar where its settings say, with the token of its file.
        const std::optional<QString> key = PlixDevtools::accessToken();
        ASSERT_TRUE(key);
        token = key->toStdString();
        SidecarFixture::SetUp();
        platform::UserDefaults::standard().set("devtoolsHelperPort", QString::number(port));
        host = plix::testing::makeStudioHost([this](const QString& address) { opened << address; });
        server = hosttest::startStudioServer(host);
        ASSERT_EQ(server->status(), ServiceStatus::active);
        PlixConfig::update([&](PlixConfig& c) { c.apiPort = server->port(); });
        ASSERT_TRUE(QFile::link(PLIX_TOOL, Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix"));

        // The user connected the model server; the inspector's box offers its model.
        const Json connected =
            sidecar->answer(Json{{"type", "opencode.auth.set"}, {"providerId", "local"}, {"key", "local-key"}});
        ASSERT_TRUE(connected.is_null()) << connected.dump();
        AppState::shared().setStudioEnabled(true);
        setDeveloperToolsEnabled(true);
        ModelPickerStore::shared().setEntries({{model, "coder-one", "local", "Local model server", false}});
        platform::UserDefaults::standard().remove("workspaceDatabaseMode");
        sites = std::make_unique<SitesViewModel>(SitesViewModel::Environment::application(*host));
        bool listed = false;
        sites->reloadSites(false, false, std::nullopt, std::nullopt, [&] { listed = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, 15000));
        for (const auto& site : sites->parkedSites())
            if (site->site() == "shop") shop = site;
        ASSERT_TRUE(shop);
    }
    void TearDown() override {
        view.reset();
        // The Studio switch stays: turning it off would reload nginx through the privileged helper.
        setDeveloperToolsEnabled(false);
        widgets.clear();
        if (server) server->stop();
        host.reset();
        SidecarFixture::TearDown();
    }
    sessiontest::Widget& widget(const QString& site) {
        return workspacetest::openWidget(widgets, server->port(), site, ++minted);
    }

    previewtest::ServedSites served;
    QString shopFolder;
    std::unique_ptr<FakeProvider> modelServer;
    std::shared_ptr<DevtoolsOrchestrator> host;
    std::unique_ptr<InternalAPIServer> server;
    std::unique_ptr<SitesViewModel> sites;
    std::shared_ptr<TessikSite> shop;
    plix::testing::RecordingSettingsNavigator settings;
    std::unique_ptr<SiteInspectorGeneralView> view;
    std::vector<std::unique_ptr<sessiontest::Widget>> widgets;
    QStringList opened;
    int minted = 0;
};

TEST_F(InspectorWorkspacePrompt, ThePromptRunsInTheNewWorkspaceAndItsStudioOpens) {
    modelServer->script({
        Step::call("w1", "Write", {{"path", "hello.php"}, {"content", "<?php echo 'hello from the workspace';\n"}},
                   "I'll add the page."),
        Step::answer("Added hello.php."),
    });
    view = std::make_unique<SiteInspectorGeneralView>(shop, *sites, settings, *host);
    view->resize(420, 1200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    SiteAiPromptBlock* block = view->findChild<SiteAiPromptBlock*>();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->runPlaceButton(), nullptr) << "a git repository: the prompt may run in a workspace";
    {
        std::unique_ptr<QMenu> menu(block->workspaceMenu(nullptr));
        QAction* workspace = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "A new workspace") workspace = action;
        ASSERT_NE(workspace, nullptr);
        workspace->trigger();
    }
    EXPECT_EQ(view->state().selectedModel, model) << "the box shows the stored choice";
    block->promptField()->setPlainText("Add a hello page");
    ASSERT_TRUE(block->submitButton()->isEnabled());
    block->submitButton()->click();
    EXPECT_EQ(block->feedbackLabel()->text(), "Workspace started. Opening studio…");

    // The tool made the workspace: a worktree of the shop on its own branch, served at its own name.
    std::optional<SiteWorkspace> made;
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<SiteWorkspace> all = WorkspaceRegistry::workspaces("shop");
            if (!all.isEmpty()) made = all.first();
            return made.has_value();
        },
        120000));
    EXPECT_EQ(made->kind, "worktree");
    EXPECT_TRUE(git(shopFolder, {"worktree", "list", "--porcelain"}).contains("worktree " + made->path + "\n"));

    // Its Studio page opens once it is made.
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }, 60000));
    const QString address = made->url.isEmpty() ? "http://" + made->site + ".test" : made->url;
    EXPECT_EQ(opened, QStringList{address + "/plix-studio?from=site_inspector"});

    // The prompt went to the sidecar once, from the workspace's session, with the model the inspector showed.
    Json prompt;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Json& message : received())
                if (message.is_object() && message.value("type", "") == "agent.prompt" &&
                    message.value("prompt", "").find("Add a hello page") != std::string::npos)
                    prompt = message;
            return !prompt.is_null();
        },
        60000))
        << received().dump();
    EXPECT_EQ(prompt.value("model", ""), model.toStdString()) << prompt.dump();
    EXPECT_EQ(countReceived("agent.prompt"), 1);
    std::optional<QString> ownTree;
    ASSERT_TRUE(host->queue().syncFor(
        [&] {
            if (auto session = host->existingSession(made->site)) ownTree = session->worktreeId;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(ownTree);
    EXPECT_EQ(prompt.value("worktreeId", ""), ownTree->toStdString());

    // The agent asks before it writes into the workspace the site serves; the user allows it.
    std::string question, asker;
    ASSERT_TRUE(waitFor(
        [&] {
            host->queue().syncFor(
                [&] {
                    if (auto session = std::dynamic_pointer_cast<DevtoolsSession>(host->existingSession(made->site)))
                        for (const auto& [id, asked] :
                             StudioConversationsProbe::pendingInteractions(session->conversations()).all())
                            if (asked.value("type").toString() == "ask_user.question") {
                                question = asked.value("questionId").toString().toStdString();
                                asker = id.toStdString();
                            }
                },
                std::chrono::seconds(10));
            return !question.empty();
        },
        60000));
    EXPECT_FALSE(QFile::exists(made->path + "/hello.php"));
    // An answer names the conversation and the question it answers, in the worktree the run works in.
    sidecar->answer(Json{{"type", "ask_user.answer"},
                         {"worktreeId", ownTree->toStdString()},
                         {"sessionId", asker},
                         {"questionId", question},
                         {"answer", "Write"}});

    // The model was asked with the prompt, and its change is in the workspace's checkout, not in the shop's.
    // The agent's write may be seen between the file's making and its content: the wait is for the content.
    const std::string written = (made->path + "/hello.php").toStdString();
    const std::string wanted = "<?php echo 'hello from the workspace';\n";
    const auto holds = [&] {
        QFile file(QString::fromStdString(written));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_TRUE(waitFor([&] { return holds() == wanted; }, 60000)) << "hello.php holds: " << holds();
    EXPECT_FALSE(QFile::exists(shopFolder + "/hello.php"));
    const std::vector<codingagent::testing::Recorded> turns = modelServer->turns();
    ASSERT_FALSE(turns.empty());
    EXPECT_NE(turns.front().body.dump().find("Add a hello page"), std::string::npos);

    // The workspace's Studio lists the conversation, named from its prompt, and shows the agent's answer in it.
    sessiontest::Widget& studio = widget(made->site);
    studio.send(Json{{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    std::string conversation, name;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Json& message : studio.messages())
                if (message.value("type", "") == "session.list" && !message.value("sessions", Json::array()).empty()) {
                    conversation = message["sessions"][0].value("id", "");
                    name = message["sessions"][0].value("name", "");
                }
            if (conversation.empty()) studio.send(Json{{"type", "session.list"}});
            return !conversation.empty();
        },
        30000))
        << studio.types().join(",").toStdString();
    EXPECT_NE(name.find("Add a hello page"), std::string::npos) << name;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Json& message : studio.messages())
                if (message.value("type", "") == "history.replay" && message.value("sessionId", "") == conversation &&
                    message.dump().find("Added hello.php.") != std::string::npos)
                    return true;
            studio.send(Json{{"type", "session.switch"}, {"sessionId", conversation}});
            QTest::qWait(300);
            return false;
        },
        60000))
        << studio.types().join(",").toStdString();
}

}  // namespace
}  // namespace plix
