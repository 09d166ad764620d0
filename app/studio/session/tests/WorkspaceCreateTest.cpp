// Workspace creation in a real session of a real orchestrator whose sidecar is recorded, with a stand-in plix in the
// bin folder that records its arguments and prints what the test gives it: the refusals, the hand-over to the parent
// site, the tool's arguments from the sidecar's worktree record, the reading of its output, and what a success or a
// failure sends where.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/studio/session/tests/GitFolders.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "app/studio/session/tests/PartProbes.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/TempHome.h"
#include "app/studio/session/tests/PartProbes.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using plix::sidecartest::waitFor;

// Cases run a creation by calling the session, or by handing the host a finished worktree, and
// then read what the widget, the sidecar and the notification center received. A shell script
// answers to the name plix: the session parses what toolPrints stored, and the files the script
// writes show how it was called. Session and host state belongs to the host's queue, so it is
// changed inside onQueue and later results are polled for. The SidecarWorktrees cases at the end
// use none of this; they ask the sidecar companion directly about git repositories in temporary
// folders.
class WorkspaceCreate : public RecordedSession {
protected:
    using WorkspaceCreateRequest = DevtoolsSession::WorkspaceCreateRequest;
    // The Studio pages the host opened in the browser, in a holder of their own: the host outlives the case.
    const std::shared_ptr<QStringList> openedPages = std::make_shared<QStringList>();
    void configure(DevtoolsOrchestrator::Options& options) override {
        // The lambda holds a copy of the shared pointer and not this, so a page opened after the
        // fixture is gone still appends to a living list.
        options.openStudioPage = [opened = openedPages](const QString& address) { opened->append(address); };
    }
    // The base goes first because the session changed below is the base's. The folder gets no git
    // repository: the cases work from the ids and the branch assigned to the session here.
    void SetUp() override {
        RecordedSession::SetUp();
        home = QString::fromStdString(plix::testing::makeTempDir("create"));
        folder = home + "/shop";
        QDir().mkpath(folder);
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // "for a" walks the script's own arguments and writes one line for each, so a value with
        // spaces or a semicolon stays one line and splitting by a shell would show. The
        // environment's source goes to a second file, and cat then prints the prepared output as
        // the tool's own. The paths are quoted because they become shell text.
        put(bin + "plix", ("#!/bin/sh\nfor a; do echo \"$a\"; done > " + shellQuoted(home + "/arguments") +
                           "\necho \"$PLIX_WORKSPACE_SOURCE\" > " + shellQuoted(home + "/source") + "\ncat " +
                           shellQuoted(home + "/output") + "\n")
                              .toUtf8());
        // Starting the script takes the execute right, and the shell named in its first line then
        // has to read the file, so the owner needs both.
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A creation depends on these values: repoId is the key of pendingWorkspaceCreates,
        // sitePath becomes the tool's parent folder argument, and branch is the base when the
        // worktree record names none. Cases unset or change one of them to reach another outcome.
        onQueue([&] {
            session->sitePath = folder;
            session->repoId = "R";
            session->worktreeId = "main-tree";
            session->branch = "main";
        });
        widget = attach();
    }
    // Call it before worktreeCreated, since the script reads the file when it runs. The text stays
    // for later runs until it is replaced.
    void toolPrints(const QByteArray& output) { put(home + "/output", output); }
    // Dropping empty parts removes the end left by the last newline, but also an argument that is
    // empty, so a comparison with this list cannot reveal one.
    QStringList toolArguments() {
        return QString::fromUtf8(contents(home + "/arguments")).split('\n', Qt::SkipEmptyParts);
    }
    // onQueue comes back after its block has run, so what createWorkspace sends before it returns
    // can be read right afterwards without waiting.
    void create(const WorkspaceCreateRequest& request) {
        onQueue([&] { session->createWorkspace(request); });
    }
    // The sidecar's new worktree for the pending creation, as the orchestrator hands it over.
    void worktreeCreated(const Json& worktree) {
        // The event names no request. Its record carries repo_id "R", the key under which the
        // cases store the pending creation, so that entry has to be in place first.
        onQueue([&] {
            Json event{{"type", "worktree.created"}, {"worktree", worktree}};
            host->handleSidecarMessage(event);
        });
    }
    // Polls until a message of the type is there and returns the latest one at that moment.
    // Messages of an earlier step count too, so a case that repeats a step clears the socket's
    // list first. On a timeout the failure is recorded but the case goes on with a null value.
    Json awaitLast(const std::shared_ptr<RecordingSocket>& socket, const std::string& type) {
        Json found;
        EXPECT_TRUE(waitFor([&] {
            bool seen = false;
            onQueue([&] {
                for (const Json& m : socket->received)
                    if (m.value("type", "") == type) found = m, seen = true;
            });
            return seen;
        })) << type;
        return found;
    }
    // The user information of each "PlixWorkspaceCreateFailed" the spy has seen, waiting for the first.
    static QList<QVariantMap> failures(QSignalSpy& spy) {
        QList<QVariantMap> found;
        // The list is rebuilt at each poll, or a posting seen twice would be counted twice. The
        // result of the wait is ignored: when nothing comes, the empty list goes back and the
        // caller's comparison fails. A posting that arrives after the first hit is not waited for.
        waitFor([&] {
            found.clear();
            for (const QList<QVariant>& posting : std::as_const(spy))
                if (posting.value(0).toString() == "PlixWorkspaceCreateFailed") found.append(posting.value(1).toMap());
            return !found.isEmpty();
        });
        return found;
    }
    QStringList received(const std::shared_ptr<RecordingSocket>& socket) {
        QStringList types;
        onQueue([&] { types = socket->types(); });
        return types;
    }
    // The given members replace or extend the defaults: {"id", "W2"} changes the id and keeps
    // path, branch and repository. A value may have the wrong type on purpose, as a base_branch of
    // 7 does below. A default cannot be taken out this way.
    static Json worktree(Json members = Json::object()) {
        Json record{{"path", "/trees/ws-1"}, {"branch", "ws-1"}, {"id", "W1"}, {"repo_id", "R"}};
        for (auto it = members.begin(); it != members.end(); ++it) record[it.key()] = *it;
        return record;
    }
    QString home, folder;
    std::shared_ptr<RecordingSocket> widget;
};

TEST_F(WorkspaceCreate, RefusalsReachTheWidgetAndTheInspectorAndChangeNothing) {
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    const std::string noCommit =
        "Workspaces need a git repository with at least one commit. Commit something in this site first.";
    const std::string connecting = "The site is still connecting to the agent service \u2014 try again in a moment.";
    // Each case spoils one condition of a session that could otherwise create. The expected types
    // tell how far the request got: the first four are refused before anything is announced, while
    // with the sidecar gone the widget has already heard workspace.creating and needs the error to
    // leave that state.
    const struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        QStringList types;
    } cases[] = {
        {"no commit", [&] { session->reportedNonGit = true; }, noCommit, {"workspace.create_error"}},
        {"no repository id", [&] { session->repoId.reset(); }, connecting, {"workspace.create_error"}},
        {"no folder", [&] { session->sitePath.reset(); }, connecting, {"workspace.create_error"}},
        {"already creating",
         [&] { host->pendingWorkspaceCreates.insert("R", {"shop"}); },
         "A workspace is already being created for this site.",
         {"workspace.create_error"}},
        // Nothing reached the sidecar: the site is not left "being created".
        {"sidecar gone", [&] { sidecarUp = false; }, connecting, {"workspace.creating", "workspace.create_error"}},
    };
    for (const Case& c : cases) {
        // The cases share one session, so the good state is restored before arrange spoils it;
        // otherwise the repository id removed by one case would decide the next. The widget's list
        // is cleared last, which also drops anything sent during the arranging.
        onQueue([&] {
            session->sitePath = folder;
            session->repoId = "R";
            session->reportedNonGit = false;
            host->pendingWorkspaceCreates.clear();
            sidecarUp = true;
            c.arrange();
            widget->received.clear();
        });
        posted.clear();
        create({});
        // The filter leaves out messages about other things, and comparing whole lists checks
        // order and repetition as well as presence.
        EXPECT_EQ(received(widget).filter("workspace."), c.types) << c.name;
        EXPECT_EQ(awaitLast(widget, "workspace.create_error"),
                  (Json{{"type", "workspace.create_error"}, {"message", c.message}}))
            << c.name;
        EXPECT_EQ(failures(posted),
                  (QList<QVariantMap>{{{"site", "shop"}, {"message", QString::fromStdString(c.message)}}}))
            << c.name;
        bool pending = false;
        onQueue([&] { pending = host->pendingWorkspaceCreates.contains("R"); });
        // The one entry left is the one its case put there, which the refusal must not take away.
        // In the sidecar case an entry left behind would make the next request fail as already
        // being created.
        EXPECT_EQ(pending, std::string(c.name) == "already creating") << c.name;
    }
}

// The child's registry entry names shop as its parent, so a request made in shop-old ends up in
// the session of shop. The initiator's name travels with it, which is how the widgets of both
// sites get the progress and the result.
TEST_F(WorkspaceCreate, AWorkspacesWidgetCreatesAWorkspaceOfItsParentAndBothFollowIt) {
    std::shared_ptr<DevtoolsSession> child;
    auto childWidget = std::make_shared<RecordingSocket>();
    // A workspace of the registry, whose session has not resolved anything yet.
    put(WorkspaceRegistry::filePath(),
        R"({"workspaces": [{"name": "old", "site": "shop-old", "url": "http://shop-old.test", "path": "/trees/old",
        "parent_site": "shop", "parent_path": "/p", "branch": "old", "secured": false, "full_clone": false, "created_by": "cli"}]})");
    onQueue([&] {
        child = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("shop-old"));
        child->subscribers.append(childWidget);
        // The parent does not know its repository yet: the request waits there, a newer one replacing it.
        session->repoId.reset();
        session->worktreeId.reset();
    });
    onQueue([&] { child->createWorkspace({Json{{"text", "first"}}}); });
    // The initiator is left empty here; the hand-over fills in shop-old, as the check below shows.
    // Prompt and database both differ from the first request, so a mixture of the two would be
    // noticed.
    onQueue([&] { child->createWorkspace({Json{{"text", "second"}}, false, std::nullopt, QString("clone")}); });
    onQueue([&] {
        // This is a reference to the session's own optional and not a copy, which is why the last
        // check of the block can see the replay empty it.
        const auto& waiting = StudioWorkspacesProbe::deferredCreate(session->workspaces());
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->prompt, (Json{{"text", "second"}}));
        EXPECT_EQ(waiting->initiatorSite, "shop-old");
        EXPECT_EQ(waiting->database, "clone");
        // A waiting request does not count as a pending creation, since there is no repository id
        // to file it under yet.
        EXPECT_TRUE(host->pendingWorkspaceCreates.isEmpty());
        // The repository is known now: the parent's session core replays it.
        session->repoId = "R";
        // Setting the id does not start anything by itself; the replay has to be called.
        // worktreeId is still empty at this point and the creation goes ahead, so the repository
        // id was what it waited for.
        session->workspaces().replayDeferredCreate();
        EXPECT_FALSE(waiting);
    });
    // The empty branch leaves the name to the sidecar. The database choice is not in this message:
    // it stays with the pending creation until the tool is run.
    EXPECT_EQ(unordered(toSidecar.last()), unordered(Json{{"type", "worktree.create"},
                                                          {"repoId", "R"},
                                                          {"branch", ""},
                                                          {"baseFromOrigin", true},
                                                          {"skipSetup", true}}));
    const Json creating{{"type", "workspace.creating"}, {"step", "clone"}};
    EXPECT_EQ(awaitLast(widget, "workspace.creating"), creating);
    EXPECT_EQ(awaitLast(childWidget, "workspace.creating"), creating);

    // Provisioned: both widgets hear of it once, and the lists go to both sessions.
    toolPrints(
        "Linking...\n{\"site\":\"shop-ws-1\",\"url\":\"http://shop-ws-1.test\",\"database_mode\":\"clone\",\"database_name\":\"shop_ws_1\"}\n");
    // The sidecar's record and the tool's output meet here. Branch ws-1 comes from the record,
    // host, address and database from the JSON line after "Linking...", and the driver is null
    // because the tool printed none. The second request's prompt makes the workspace busy and
    // promptQueued true.
    worktreeCreated(worktree());
    const Json created = awaitLast(childWidget, "workspace.created");
    EXPECT_EQ(created, (Json{{"type", "workspace.created"},
                             {"workspace",
                              {{"host", "shop-ws-1"},
                               {"url", "http://shop-ws-1.test"},
                               {"branch", "ws-1"},
                               {"parentSite", "shop"},
                               {"createdBy", "devtools"},
                               {"busy", true},
                               {"database", {{"mode", "clone"}, {"name", "shop_ws_1"}, {"driver", nullptr}}}}},
                             {"promptQueued", true}}));
    EXPECT_EQ(awaitLast(widget, "workspace.created"), created);
    EXPECT_EQ(received(widget).filter("workspace.created").size(), 1);
    EXPECT_TRUE(received(widget).contains("workspace.list"));
    EXPECT_TRUE(received(childWidget).contains("workspace.list"));
    // The script wrote down the PLIX_WORKSPACE_SOURCE it was started with; trimming removes the
    // newline echo adds.
    EXPECT_EQ(QString::fromUtf8(contents(home + "/source")).trimmed(), "devtools");
}

TEST_F(WorkspaceCreate, TheToolIsGivenTheWorktreeAsOneArgumentPerValue) {
    const QString tool = folder;
    // In the first case the record's base "develop" wins over the session's "main". In the second,
    // 7 is no branch name, so "main" is used, and "yes" is no boolean, so is_full_clone decides.
    // In the third, isFullClone is a real false and wins over the older spelling's true, while
    // "yes" does not count as branch_created. "Shared" and an empty database give no option.
    const struct Case {
        const char* name;
        Json record;
        std::optional<QString> database;
        std::optional<QString> branch;
        QStringList options;
    } cases[] = {
        {"base from the record, on a branch made for it",
         worktree({{"base_branch", "develop"}, {"base_commit", "abc"}, {"branch_created", true}}),
         QString("clone"),
         QString("main"),
         {"--base-branch=develop", "--base-commit=abc", "--database=clone", "--branch-created"}},
        {"base from the session",
         worktree({{"base_branch", 7}, {"isFullClone", "yes"}, {"is_full_clone", true}}),
         QString("Shared"),
         QString("main"),
         {"--base-branch=main", "--full-clone"}},
        {"no base at all",
         worktree({{"isFullClone", false}, {"is_full_clone", true}, {"branch_created", "yes"}}),
         QString(""),
         std::nullopt,
         {}},
        {"values the shell would read",
         worktree({{"path", "/trees/a b;$(touch x)"}, {"branch", "feat/`id`"}}),
         std::nullopt,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        // The arguments of the previous case must go, or a run that never started the tool could
        // pass on them. The printed error makes each run end in workspace.create_error, the sign
        // awaited below before the arguments are read.
        QFile::remove(home + "/arguments");
        toolPrints("ERROR nothing\n");
        onQueue([&] {
            session->branch = c.branch;
            widget->received.clear();
            // The pending creation is stored directly, which skips the request to the sidecar and
            // lets the case choose the database value as the session would have received it.
            host->pendingWorkspaceCreates.insert(
                "R", {"shop", Json(nullptr), false, std::nullopt, c.database, std::nullopt});
        });
        worktreeCreated(c.record);
        awaitLast(widget, "workspace.create_error");
        const QString path = QString::fromStdString(c.record["path"].get<std::string>());
        const QString branch = QString::fromStdString(c.record["branch"].get<std::string>());
        // The comparison includes the order: command, new worktree, parent folder, then the
        // options. W1 and R are the defaults of worktree(). In the last case the semicolon, the
        // dollar sign and the backticks have to arrive unchanged inside their own arguments.
        EXPECT_EQ(toolArguments(), (QStringList{"workspace:provision", path, folder, "--branch=" + branch,
                                                "--worktree-id=W1", "--repo-id=R"} +
                                    c.options))
            << c.name;
    }

    // A folder that is not absolute could be read as an option: the tool is not run for it.
    QFile::remove(home + "/arguments");
    onQueue([&] {
        widget->received.clear();
        host->pendingWorkspaceCreates.insert("R", {"shop"});
    });
    worktreeCreated(worktree({{"path", "--full-clone"}}));
    awaitLast(widget, "workspace.create_error");
    // The script writes this file whenever it runs, and the old one was removed above, so its
    // absence after the error shows that the tool was not started.
    EXPECT_FALSE(QFile::exists(home + "/arguments"));
}

TEST_F(WorkspaceCreate, TheLastJsonObjectLineOfTheOutputDecides) {
    // Lines that are not a JSON object are passed over, wherever they stand. With "{broken" last,
    // the earlier site "a" still counts; spaces around an object do no harm; an object inside an
    // array is not a result. With no object at all the answer is nullopt. Whether the site is
    // usable is not decided here.
    const struct Case {
        QString output;
        std::optional<Json> result;
    } cases[] = {
        {"{\"site\":\"a\"}\nDone.\n", Json{{"site", "a"}}},
        {"{\"site\":\"a\"}\n{\"site\":\"b\"}\n", Json{{"site", "b"}}},
        {"{\"site\":\"a\"}\n[1, 2]\n   {\"site\":\"c\"}  \n\n", Json{{"site", "c"}}},
        {"{\"site\":\"a\"}\n{broken\n", Json{{"site", "a"}}},
        {"[{\"site\":\"a\"}]\nERROR no\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseProvisionOutput(c.output), c.result) << c.output.toStdString();
}

TEST_F(WorkspaceCreate, AFailedProvisionRemovesTheWorktreeAndSaysSo) {
    QSignalSpy posted(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    // An object in the output is not enough for success: an empty site and a site that is a number
    // fail just like an error line or no output at all.
    for (const QByteArray& output :
         {QByteArray("ERROR The site has no .env to take its database from.\n"),
          QByteArray("{\"site\":\"\",\"url\":\"x\"}\n"), QByteArray("{\"site\":5}\n"), QByteArray()}) {
        toolPrints(output);
        posted.clear();
        // The sidecar's list is emptied too, so the deletion checked below has to come from this
        // round.
        onQueue([&] {
            toSidecar.clear();
            widget->received.clear();
            host->pendingWorkspaceCreates.insert("R", {"shop"});
        });
        ::testing::internal::CaptureStdout();
        worktreeCreated(worktree());
        const Json error = awaitLast(widget, "workspace.create_error");
        // The capture ends once the widget has the error, so the log line has to be written before
        // that message is sent. It must end in each round, because Google Test allows one capture
        // of stdout at a time.
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(error["message"], "The workspace could not be linked. Check the Plix log for details.");
        // The tool's own words go to the log, while the widget gets a general sentence that is the
        // same for the four outputs.
        EXPECT_NE(log.find("[PlixDevtools] workspace provision failed: " + output.toStdString()), std::string::npos)
            << log;
        // Nothing is filtered out here: a failed creation sends the widget these two messages and
        // no workspace list.
        EXPECT_EQ(received(widget), (QStringList{"workspace.creating", "workspace.create_error"}));
        EXPECT_EQ(unordered(toSidecar.last()), unordered(Json{{"type", "worktree.delete"}, {"id", "W1"}}));
        EXPECT_EQ(failures(posted).size(), 1);
    }
}

TEST_F(WorkspaceCreate, ThePromptTheAgentAndTheStudioPageGoToTheNewWorkspace) {
    QStringList& opened = *openedPages;
    // The capitals and the final slash are deliberate. The session is expected under "shop-ws-1",
    // and the Studio page's address must have one slash before plix-studio, while previewBaseUrl
    // keeps the address as printed.
    toolPrints("{\"site\":\"Shop-WS-1\",\"url\":\"http://shop-ws-1.test/\"}\n");
    const auto agent = WorkspaceEnterAgent::validated(QString("codex"), QString("go"));
    onQueue([&] {
        // The prompt below brings no systemPromptBase, so the new session has to take over this
        // one from its parent.
        session->conversations().setSystemPromptBase("parent base");
        host->pendingWorkspaceCreates.insert(
            "R", {"shop", Json{{"text", "build it"}, {"agent", "claude"}, {"model", "m"}, {"effortLevel", 3}}, true,
                  std::nullopt, std::nullopt, agent});
    });
    worktreeCreated(worktree());
    // The tool reported no database mode here, which reads as "shared" with neither name nor
    // driver.
    EXPECT_EQ(awaitLast(widget, "workspace.created")["workspace"]["database"],
              (Json{{"mode", "shared"}, {"name", nullptr}, {"driver", nullptr}}));
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{"http://shop-ws-1.test/plix-studio"});
    onQueue([&] {
        auto target = std::dynamic_pointer_cast<DevtoolsSession>(host->existingSession("shop-ws-1"));
        ASSERT_TRUE(target);
        EXPECT_EQ(target->conversations().systemPromptBase(), "parent base");
        EXPECT_EQ(target->previewBaseUrl, "http://shop-ws-1.test/");
        // No worktree yet: the prompt waits for it, to open a fresh conversation then.
        EXPECT_TRUE(target->pendingFreshConversation);
        // The size is asserted first because the next check indexes the list. The prompt's
        // effortLevel of 3 is not text, so the stored prompt has no effort, while agent and model
        // are kept.
        ASSERT_EQ(target->pendingPrompts.size(), 1);
        EXPECT_EQ(target->pendingPrompts[0],
                  (DevtoolsSession::Prompt{"build it", "claude", QString("m"), std::nullopt}));
    });
    // The hand-off waits, under the lower-cased site, for the Studio window the user opened to greet its session:
    // a panel in one of the site's pages (which the page's scripts reach) that says hello first, as a Studio too,
    // takes nothing.
    auto panel = std::make_shared<RecordingSocket>();
    auto window = std::make_shared<RecordingSocket>();
    // Both sockets send the same hello, so membership in poweredBrowsers is the difference between
    // them. The panel's first hello must not use up the hand-off; the window's first takes it and
    // its second gets nothing more; the panel's last shows that nothing is left over for it
    // either.
    onQueue([&] {
        auto target = std::dynamic_pointer_cast<DevtoolsSession>(host->existingSession("shop-ws-1"));
        target->subscribers.append(panel);
        target->subscribers.append(window);
        // The set holds a bare pointer, so the socket has to stay alive meanwhile; the subscriber
        // list and the local variable both own it.
        target->poweredBrowsers.insert(window.get());
        target->handleBrowserMessage(Json{{"type", "session.hello"}, {"studio", true}}, panel);
        target->handleBrowserMessage(Json{{"type", "session.hello"}, {"studio", true}}, window);
        target->handleBrowserMessage(Json{{"type", "session.hello"}, {"studio", true}}, window);
        target->handleBrowserMessage(Json{{"type", "session.hello"}, {"studio", true}}, panel);
    });
    EXPECT_EQ(panel->types(), QStringList{});
    EXPECT_EQ(unordered(window->received),
              unordered(QList<Json>{Json{{"type", "workspace.enter_agent"}, {"tool", "codex"}, {"prompt", "go"}}}));

    // An empty text still counts as a prompt given, but none is sent; without openStudio nothing opens.
    opened.clear();
    toolPrints("{\"site\":\"shop-ws-2\",\"url\":\"http://shop-ws-2.test\"}\n");
    onQueue([&] {
        widget->received.clear();
        host->pendingWorkspaceCreates.insert("R", {"shop", Json{{"text", ""}, {"systemPromptBase", "own"}}, true});
    });
    worktreeCreated(worktree({{"id", "W2"}}));
    const Json created = awaitLast(widget, "workspace.created");
    // busy and promptQueued follow from the prompt object being there, not from its text.
    EXPECT_EQ(created["workspace"]["busy"], true);
    EXPECT_EQ(created["promptQueued"], true);
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{"http://shop-ws-2.test/plix-studio"});
    // existingSession looks a session up without making one. With no text to send and no agent to
    // hand over, none was made for the new site.
    onQueue([&] { EXPECT_FALSE(host->existingSession("shop-ws-2")); });
}

TEST_F(WorkspaceCreate, TheListNamesTheParentByItsConfiguredDomainAndHttpsWhenSecured) {
    // The configuration is changed after the session was set up, so the list has to use the domain
    // in force when it is built.
    TessikConfig config = TessikConfig::defaults();
    config.tld = "dev";
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
    // Clearing the list first makes awaitLast wait for the answer to this very call; otherwise the
    // second call could return the first address again.
    auto parentUrl = [&] {
        onQueue([&] {
            widget->received.clear();
            session->sendWorkspaceList();
        });
        return awaitLast(widget, "workspace.list")["parentUrl"];
    };
    EXPECT_EQ(parentUrl(), "http://shop.dev/");
    // The content is no real certificate: a file under the name of site and domain is enough to
    // turn the address to https.
    put(TessikConfig::folder() + "Certificates/shop.dev.crt", "certificate");
    EXPECT_EQ(parentUrl(), "https://shop.dev/");
}

}  // namespace

namespace {

using plix::sessiontest::git;
using plix::sessiontest::put;

// The sidecar companion's answers, asked directly: a worktree on a new branch from the main checkout's branch or
// from origin's copy of it, and its removal.
TEST(SidecarWorktrees, ANewWorktreeStartsFromTheBaseAndGoesWithItsBranch) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sidecar"));
    const QString origin = root + "/origin", shop = root + "/shop";
    QDir().mkpath(origin);
    git(origin, {"init", "-q", "-b", "main"});
    put(origin + "/a.txt", "a\n");
    git(origin, {"add", "."});
    git(origin, {"commit", "-q", "-m", "first"});
    git(root, {"clone", "-q", origin, shop});
    // Taken before the local commit, this is where origin's main stands. The commit made next is
    // not pushed, so the local main is one ahead and the two possible bases can be told apart.
    const QString fetched = git(shop, {"rev-parse", "HEAD"});
    put(shop + "/b.txt", "b\n");
    git(shop, {"add", "."});
    git(shop, {"commit", "-q", "-m", "local"});
    const QString local = git(shop, {"rev-parse", "HEAD"});

    devtools::SidecarOptions options;
    options.dataFolder = (root + "/data").toStdString();
    devtools::DevtoolsSidecar sidecar(options);
    // A worktree is requested by repository id, so the folder has to be resolved first.
    const std::string repo =
        sidecar.answer({{"type", "repo.resolve"}, {"path", shop.toStdString()}})["repo"]["id"].get<std::string>();
    const struct Case {
        bool fromOrigin;
        QString commit;
    } cases[] = {{true, fetched}, {false, local}};
    QStringList paths;
    for (const Case& c : cases) {
        const Json made = sidecar.answer({{"type", "worktree.create"},
                                          {"repoId", repo},
                                          {"branch", ""},
                                          {"baseFromOrigin", c.fromOrigin},
                                          {"skipSetup", true}});
        ASSERT_EQ(made["type"], "worktree.created") << made.dump();
        const Json worktree = made["worktree"];
        const QString branch = QString::fromStdString(worktree["branch"].get<std::string>());
        // An empty branch in the request yields a made-up name: "ws-" and four lower-case
        // hexadecimal digits, such as ws-0a3f.
        EXPECT_TRUE(QRegularExpression("^ws-[0-9a-f]{4}$").match(branch).hasMatch()) << branch.toStdString();
        EXPECT_EQ(worktree["base_branch"], "main");
        EXPECT_EQ(worktree["base_commit"], c.commit.toStdString());
        EXPECT_EQ(worktree["isFullClone"], false);
        EXPECT_EQ(worktree["branch_created"], true) << "its deletion may take the branch away";
        const QString path = QString::fromStdString(worktree["path"].get<std::string>());
        // Git is asked inside the new folder, so the record is checked against what was really
        // checked out.
        EXPECT_EQ(git(path, {"rev-parse", "HEAD"}), c.commit);
        EXPECT_EQ(git(path, {"branch", "--show-current"}), branch);
        paths.append(path);

        const Json deleted = sidecar.answer({{"type", "worktree.delete"}, {"id", worktree["id"]}});
        EXPECT_EQ(deleted, (Json{{"type", "worktree.deleted"}, {"id", worktree["id"]}}));
        EXPECT_FALSE(QFileInfo::exists(path));
        // git branch --list prints nothing for a name it does not find, so an empty text means the
        // branch is gone. Deleting the same id again is then an error and not a second success.
        EXPECT_EQ(git(shop, {"branch", "--list", branch}), "");
        EXPECT_EQ(sidecar.answer({{"type", "worktree.delete"}, {"id", worktree["id"]}})["type"],
                  "worktree.delete_error");
    }
    EXPECT_NE(paths[0], paths[1]);

    // The repository's own checkout is the site itself: it is never removed.
    const Json own =
        sidecar.answer({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}});
    // useRepoPath gave the site's own checkout an id like a worktree's, so a deletion can name it
    // and has to be refused by what the id stands for.
    const Json refused = sidecar.answer({{"type", "worktree.delete"}, {"id", own["worktree"]["id"]}});
    EXPECT_EQ(refused["type"], "worktree.delete_error");
    EXPECT_TRUE(QFileInfo::exists(shop + "/b.txt"));
    // A branch name with a leading dash could be taken by git for an option, so it is refused.
    EXPECT_EQ(sidecar.answer({{"type", "worktree.create"}, {"repoId", repo}, {"branch", "-x"}})["type"],
              "worktree.create_error");
}

// A repository with one commit on main.
void committedRepository(const QString& folder) {
    QDir().mkpath(folder);
    // Naming the branch keeps the result independent of the default branch in the user's git
    // configuration.
    git(folder, {"init", "-q", "-b", "main"});
    put(folder + "/a.txt", "a\n");
    git(folder, {"add", "."});
    git(folder, {"commit", "-q", "-m", "first"});
}

// A worktree the sidecar made goes with its branch also when a sidecar started since is asked, once it has resolved
// the repository again; one someone else made keeps its branch.
TEST(SidecarWorktrees, ASidecarStartedSinceDeletesAWorktreeItMadeWithItsBranch) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sidecar"));
    const QString shop = root + "/shop";
    committedRepository(shop);
    devtools::SidecarOptions options;
    // Both sidecars get this same data folder, and the first is gone before the second starts, so
    // what the second knows of the worktree cannot come from the first one's memory.
    options.dataFolder = (root + "/data").toStdString();
    const Json resolve{{"type", "repo.resolve"}, {"path", shop.toStdString()}};
    Json worktree;
    {
        devtools::DevtoolsSidecar first(options);
        const std::string repo = first.answer(resolve)["repo"]["id"].get<std::string>();
        worktree = first.answer(
            {{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"skipSetup", true}})["worktree"];
        ASSERT_TRUE(worktree.is_object());
    }
    devtools::DevtoolsSidecar restarted(options);
    // Before the repository is resolved the new sidecar does not know the id. The refusal must
    // leave the worktree alone, as the same request has to succeed after the resolve.
    EXPECT_EQ(restarted.answer({{"type", "worktree.delete"}, {"id", worktree["id"]}})["type"], "worktree.delete_error");
    restarted.answer(resolve);
    EXPECT_EQ(restarted.answer({{"type", "worktree.delete"}, {"id", worktree["id"]}}),
              (Json{{"type", "worktree.deleted"}, {"id", worktree["id"]}}));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(worktree["path"].get<std::string>())));
    EXPECT_EQ(git(shop, {"branch", "--list", QString::fromStdString(worktree["branch"].get<std::string>())}), "");

    // Made with git directly, so the sidecar has no part in this branch and may remove the folder
    // but not the branch.
    git(shop, {"worktree", "add", "-q", "-b", "theirs", root + "/theirs"});
    const Json listed =
        restarted.answer({{"type", "worktree.list"}, {"repoId", restarted.answer(resolve)["repo"]["id"]}})["worktrees"];
    // The first worktree is deleted by now, which leaves the main checkout and "theirs". Git lists
    // the main checkout first, so index 1 is the one to delete.
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(restarted.answer({{"type", "worktree.delete"}, {"id", listed[1]["id"]}})["type"], "worktree.deleted");
    EXPECT_FALSE(QFileInfo::exists(root + "/theirs"));
    EXPECT_EQ(git(shop, {"branch", "--list", "theirs"}), "theirs");
}

// A workspace's own worktree, registered as a repository of its own as its session does, still has the main checkout
// as the repository its merges go into and its updates come from.
TEST(SidecarWorktrees, AWorkspacesOwnWorktreeBelongsToTheMainCheckout) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sidecar"));
    const QString shop = root + "/shop", feature = root + "/shop-feature";
    committedRepository(shop);
    git(shop, {"worktree", "add", "-q", "-b", "feature", feature});
    devtools::GitRepositories repositories((root + "/data").toStdString());
    // Resolving the worktree's folder gives it a repository id of its own, although its git data
    // belongs to shop.
    const std::string repo = repositories.resolve(feature.toStdString())["repo"]["id"].get<std::string>();
    const Json own = repositories.createWorktree(repo, "", true)["worktree"];
    EXPECT_EQ(own["branch"], "feature");
    const std::string id = own["id"].get<std::string>();
    // The same id leads to two folders: the worktree path is the feature folder itself, with no
    // further checkout made, while the repository path leads back to shop.
    EXPECT_EQ(repositories.worktreePath(id), feature.toStdString());
    EXPECT_EQ(repositories.repositoryPath(id), shop.toStdString());
}

}  // namespace
