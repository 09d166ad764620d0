// A workspace merged back into its main site with real git in temporary folders, the sidecar recorded: the checks,
// the agent's commit step and how it ends, the merge in the main site's folder, the hand-over to the sidecar on a
// conflict, and the checks after the sidecar's merge and pull-base agents.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/PartProbes.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

// The tests compare this text exactly with the prompt sent to the agent. It has 234 characters,
// but std::string counts bytes and the dash takes three in UTF-8, hence the size of 236 checked
// further down.
const std::string commitInstruction =
    "Commit all current changes in this workspace with a clear, descriptive commit message summarising what changed. "
    "Only stage and commit \u2014 do NOT merge, push, pull, or run any other git command. If there is nothing to commit, do nothing.";

// Main site and workspace are two worktrees of one repository, so a commit made on feature can be
// merged into main without any fetch. The session's state is touched on its queue, and the helpers
// below wrap that. The record's kind is "clone", which has the session do the checks and the merge
// with git itself; ToolMerge switches it to "worktree" to get the other route.
class WorkspaceMerge : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        const QString root = QString::fromStdString(plix::testing::makeTempDir("sites"));
        main = root + "/shop";
        workspacePath = root + "/shop-feature";
        QDir().mkpath(main);
        git(main, {"init", "-q"});
        git(main, {"config", "user.name", "Test"});
        git(main, {"config", "user.email", "test@example.test"});
        put(main + "/app.txt", "one\ntwo\nthree\n");
        commit(main, "first");
        // Needs the commit made just before: the new branch feature starts from it, so both
        // folders begin at "first" with the same app.txt.
        git(main, {"worktree", "add", "-q", "-b", "feature", workspacePath});
        SiteWorkspace record{.name = "feature",
                             .site = "shop-feature",
                             .url = "https://shop-feature.test",
                             .path = workspacePath,
                             .parentSite = "shop",
                             .parentPath = main,
                             .branch = "feature"};
        record.baseBranch = "main";
        record.kind = "clone";
        // "wt" and "c1" are the worktree and conversation ids the tests expect back in the
        // messages to the sidecar. The conversation id is sent only while conversations run on
        // their own, so that is switched on here.
        onQueue([&] {
            session->worktreeId = "wt";
            session->workspace = record;
            session->setSessionRuns(true);
            session->currentSessionId = "c1";
        });
        widget = attach();
    }
    // Stages untracked and deleted files too, so the folder is clean afterwards, which the merge's
    // checks depend on.
    void commit(const QString& folder, const QString& message) {
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", message});
    }
    void event(const Json& e) {
        onQueue([&] { session->handleSidecarEvent(e); });
    }
    void browser(const Json& m) {
        onQueue([&] { session->handleBrowserMessage(m, widget); });
    }
    // Waits for a message of that type and returns the last one.
    Json awaitLast(const std::string& type) {
        // Each poll goes through all that was received and overwrites the find, so the newest
        // message of the type wins. Nothing is removed: a message left from an earlier step
        // satisfies the wait at once, so a test that expects the same type twice must clear the
        // widget's messages in between. On a timeout the test is marked as failed but goes on with
        // an empty value.
        Json found;
        EXPECT_TRUE(waitFor([&] {
            std::atomic<bool> seen{false};
            onQueue([&] {
                for (const Json& m : widget->received)
                    if (m.value("type", "") == type) {
                        found = m;
                        seen = true;
                    }
            });
            return seen.load();
        })) << type;
        return found;
    }
    // Keeps the order of arrival and drops what other parts of the session send, so a test can
    // compare the whole course of a merge or pull. onQueue returns only once its block has run,
    // otherwise the local list would be returned unfilled.
    QStringList mergeTypes() {
        QStringList types;
        onQueue([&] { types = widget->types().filter(QRegularExpression("^workspace\\.")); });
        return types;
    }
    // The merge must already be over when its last message is out, or a user who asks again at
    // once would be ignored. Received messages are not cleared here; before a second call with the
    // same end the caller has to do it.
    void mergeAndWait(const std::string& end) {
        browser(Json{{"type", "workspace.merge"}, {"model", "m1"}});
        awaitLast(end);
        onQueue([&] { EXPECT_FALSE(StudioWorkspacesProbe::merging(session->workspaces())); });
    }
    QString main, workspacePath;
    std::shared_ptr<RecordingSocket> widget;
};

TEST_F(WorkspaceMerge, ACleanMergeIsMadeInTheMainSiteAndAskedOnlyOnce) {
    put(workspacePath + "/app.txt", "one\ntwo\nthree\nfour\n");
    commit(workspacePath, "four");
    browser(Json{{"type", "workspace.merge"}});
    // Arrives while the first merge is still under way and gets no answer of its own, neither a
    // second start nor an error.
    browser(Json{{"type", "workspace.merge"}});
    awaitLast("workspace.merge.completed");
    EXPECT_EQ(mergeTypes(), (QStringList{"workspace.merge.started", "workspace.merge.completed"}));
    // Main had no commits of its own, so its branch just moves to the workspace's commit. A merge
    // commit would show another subject here.
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "four") << "fast-forwarded into main";
    // The files in the main site's folder must follow the branch; had only the branch moved,
    // app.txt would show up as changed.
    EXPECT_EQ(git(main, {"status", "--porcelain"}), "");
    EXPECT_TRUE(toSidecar.isEmpty() || !sidecarTypes().contains("merge.local"));
}

// The workspace has no changes and no commits of its own here, so the errors come from the state
// of the main site alone.
TEST_F(WorkspaceMerge, TheMainSiteMustBeOnTheBaseBranchAndClean) {
    git(main, {"checkout", "-q", "-b", "other"});
    mergeAndWait("workspace.merge.error");
    EXPECT_EQ(awaitLast("workspace.merge.error")["message"],
              ("Your main site checkout at " + main + " is on other, not main. Check out main there, then merge again.")
                  .toStdString());
    git(main, {"checkout", "-q", "main"});
    put(main + "/app.txt", "dirty\n");
    // Without this the wait would be met by the error about the wrong branch.
    onQueue([&] { widget->received.clear(); });
    mergeAndWait("workspace.merge.error");
    EXPECT_EQ(awaitLast("workspace.merge.error")["message"],
              ("Your main site checkout at " + main +
               " has uncommitted changes on main, so the workspace cannot be merged into it. " +
               "Commit or stash them there, then merge again.")
                  .toStdString());
    EXPECT_FALSE(sidecarTypes().contains("agent.prompt"));
}

// The merge pauses between the prompt and the end of the agent's run. The test plays the agent: it
// commits in the workspace itself and then reports the run's start and end.
TEST_F(WorkspaceMerge, UncommittedWorkIsCommittedByTheAgentFirst) {
    put(workspacePath + "/app.txt", "one\ntwo\nthree\nfour\n");
    toSidecar.clear();
    browser(Json{{"type", "workspace.merge"}, {"model", "m1"}});
    ASSERT_TRUE(waitFor([&] { return sidecarTypes().contains("agent.prompt"); }));
    Json prompt;
    onQueue([&] { prompt = toSidecar.last(); });
    // Both sides are parsed again as plain nlohmann::json, which sorts the keys of an object, so
    // the order in which the fields were written does not matter. The model is the request's and
    // the conversation the session's current one.
    EXPECT_EQ(nlohmann::json::parse(prompt.dump()), nlohmann::json::parse(Json{
                                                        {"type", "agent.prompt"},
                                                        {"worktreeId", "wt"},
                                                        {"prompt", commitInstruction},
                                                        {"systemPromptLabel", "Committing workspace changes"},
                                                        {"previewUrl", session->defaultPreviewUrl().toStdString()},
                                                        {"model", "m1"},
                                                        {"sessionId", "c1"}}.dump()));
    EXPECT_EQ(commitInstruction.size(), 236u);
    // The agent commits; its run's end lets the merge go on.
    commit(workspacePath, "four");
    // Sent only after the commit, because the end of the run makes the session look at the
    // workspace again; one that still has changes ends the merge, as the "undone" case of the next
    // test shows.
    event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
    event(Json{{"type", "agent.completed"}, {"sessionId", "c1"}});
    awaitLast("workspace.merge.completed");
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "four");
}

TEST_F(WorkspaceMerge, TheCommitStepEndsTheMergeWhenStoppedFailedOrLeftUndone) {
    const std::string notCommitted = "The workspace changes could not be committed, so nothing was merged.";
    // "during" happens between the start and the end of the agent's run, and "end" is the event
    // that closes it. An empty message means that the text is not compared.
    const struct Case {
        const char* name;
        std::function<void()> during;
        Json end;
        std::string type, message;
    } cases[] = {
        {"stopped",
         [&] {
             // The closing event is the same as in the "undone" case. Only this request,
             // remembered for c1, turns the outcome from an error into a stop.
             browser(Json{{"type", "stop"}, {"sessionId", "c1"}});
         },
         {{"type", "agent.completed"}, {"sessionId", "c1"}},
         "workspace.merge.stopped",
         ""},
        {"error",
         [] {},
         {{"type", "agent.error"}, {"sessionId", "c1"}, {"error", "boom"}},
         "workspace.merge.error",
         notCommitted},
        {"undone", [] {}, {{"type", "agent.completed"}, {"sessionId", "c1"}}, "workspace.merge.error", notCommitted},
    };
    for (const Case& c : cases) {
        // Nothing in this test commits, so the workspace stays changed from one case to the next
        // and each merge reaches the commit step.
        put(workspacePath + "/app.txt", QByteArray("changed by ") + c.name + "\n");
        onQueue([&] { widget->received.clear(); });
        // The wait below looks for a prompt anywhere in the list and would otherwise find the
        // previous case's.
        toSidecar.clear();
        browser(Json{{"type", "workspace.merge"}});
        ASSERT_TRUE(waitFor([&] { return sidecarTypes().contains("agent.prompt"); })) << c.name;
        event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
        c.during();
        event(c.end);
        const Json last = awaitLast(c.type);
        if (!c.message.empty()) {
            EXPECT_EQ(last["message"], c.message) << c.name;
        }
        onQueue([&] { EXPECT_FALSE(StudioWorkspacesProbe::merging(session->workspaces())) << c.name; });
        // Whichever way the commit step ended, main has not moved.
        EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "first") << c.name;
    }
    // Another conversation's run does not end the commit step.
    toSidecar.clear();
    browser(Json{{"type", "workspace.merge"}});
    ASSERT_TRUE(waitFor([&] { return sidecarTypes().contains("agent.prompt"); }));
    // The merge waits for c1, the conversation it sent the prompt to, so the end of c9 leaves it
    // waiting.
    event(Json{{"type", "agent.completed"}, {"sessionId", "c9"}});
    onQueue([&] { EXPECT_TRUE(StudioWorkspacesProbe::awaitingCommit(session->workspaces())); });
    // The agent service gone at the commit step: the merge ends with its text.
    onQueue([&] {
        // The merge above is still waiting for its commit, and a new request would be ignored
        // until it is ended.
        StudioWorkspacesProbe::endMerge(session->workspaces());
        widget->received.clear();
    });
    sidecarUp = false;
    browser(Json{{"type", "workspace.merge"}});
    EXPECT_EQ(awaitLast("workspace.merge.error")["message"],
              "The agent service is offline \u2014 try again in a moment.");
}

// Both sides change the second line of app.txt, "two", in different ways, which git cannot merge
// by itself. The session finds this out without touching the main site and passes the merge on.
// When the sidecar's agent reports its end, that report is not taken as success: the session
// checks whether main now contains the workspace's commits.
TEST_F(WorkspaceMerge, AConflictGoesToTheSidecarsAgentAndItsResultIsCheckedOnTheBaseBranch) {
    put(workspacePath + "/app.txt", "one\nTWO from the workspace\nthree\n");
    commit(workspacePath, "workspace side");
    put(main + "/app.txt", "one\ntwo from main\nthree\n");
    commit(main, "main side");
    toSidecar.clear();
    browser(Json{{"type", "workspace.merge"}, {"model", "m1"}});
    ASSERT_TRUE(waitFor([&] { return sidecarTypes().contains("merge.local"); }));
    onQueue([&] {
        EXPECT_EQ(
            nlohmann::json::parse(toSidecar.last().dump()),
            nlohmann::json::parse(R"({"type": "merge.local", "worktreeId": "wt", "model": "m1", "sessionId": "c1"})"));
        EXPECT_FALSE(StudioWorkspacesProbe::merging(session->workspaces())) << "the sidecar owns the merge now";
    });
    EXPECT_EQ(git(main, {"status", "--porcelain"}), "") << "nothing was attempted in the main site";
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "main side");
    // The agent ended without merging: the widget is told, unless the user stopped it.
    event(Json{{"type", "merge.agent_finished"}, {"sessionId", "c1"}});
    EXPECT_EQ(
        awaitLast("workspace.merge.error")["message"],
        "The workspace's changes are not on main yet \u2014 the merge didn't complete. Check the agent's reply above: the main site may have "
        "uncommitted changes or newer commits that block a clean merge.");
    // The same report as before now ends as stopped, since the commits are still missing from main
    // but the user had asked c1 to stop.
    browser(Json{{"type", "stop"}, {"sessionId", "c1"}});
    event(Json{{"type", "merge.agent_finished"}, {"sessionId", "c1"}});
    awaitLast("workspace.merge.stopped");
    // Merged by hand as the agent would: completed, even after the stop.
    git(main, {"merge", "-q", "feature", "-X", "theirs", "-m", "merged"});
    // The stop request has not been cleared, but main now contains feature, and that counts for
    // more than the stop.
    event(Json{{"type", "merge.agent_finished"}, {"sessionId", "c1"}});
    awaitLast("workspace.merge.completed");
    // Without a base branch the checks cannot decide: finished, or stopped.
    onQueue([&] {
        session->workspace->baseBranch.reset();
        StudioConversationsProbe::runs(session->conversations()).stopRequestedSessions.clear();
        widget->received.clear();
    });
    event(Json{{"type", "merge.agent_finished"}, {"sessionId", "c1"}});
    awaitLast("workspace.merge.finished");
}

// With no base branch there is nothing to compare the main site with, so none of the checks run.
// Only the start is heard, as the result is known once the sidecar reports it.
TEST_F(WorkspaceMerge, AWorkspaceWithoutABaseBranchIsHandedToTheSidecarAtOnce) {
    onQueue([&] { session->workspace->baseBranch.reset(); });
    browser(Json{{"type", "workspace.merge"}});
    ASSERT_TRUE(waitFor([&] { return sidecarTypes().contains("merge.local"); }));
    EXPECT_EQ(mergeTypes(), QStringList{"workspace.merge.started"});
    // Without the worktree id no merge starts at all; a site that is no workspace is told merging needs one.
    onQueue([&] {
        session->worktreeId.reset();
        widget->received.clear();
    });
    browser(Json{{"type", "workspace.merge"}});
    EXPECT_EQ(mergeTypes(), QStringList{"workspace.merge.error"});
    EXPECT_EQ(awaitLast("workspace.merge.error")["message"], "Merging is only available inside a workspace.");
    // Asking for the sidecar's merge directly meets the same check for a worktree id, which adds a
    // second error to the one already received.
    onQueue([&] { StudioWorkspacesProbe::requestLocalMerge(session->workspaces()); });
    EXPECT_EQ(mergeTypes(), (QStringList{"workspace.merge.error", "workspace.merge.error"}));
}

// Goes through the request, the cases in which none is sent, and the check after the agent's run.
// That check asks whether the workspace contains the newest commit of main, the reverse of what a
// merge needs.
TEST_F(WorkspaceMerge, PullBaseAsksTheSidecarAndChecksTheWorkspaceHasTheLatestBase) {
    // Whether the base comes from origin is the setting's; the model the request's, else the configured default; the
    // conversation only when conversations run on their own, whose stop requests are forgotten.
    const struct {
        // An empty configured model means there is no default. In the second row the requested
        // model is the number 7, which is no string, so "d1" is sent. In the third there is
        // neither, and the model is left out of the message altogether instead of being sent
        // empty.
        bool fromOrigin;
        std::string configuredModel;
        Json request;
        bool sessionRuns;
        std::string sent;
    } requests[] = {
        {true,
         "",
         {{"type", "workspace.pull_base"}, {"model", "m1"}},
         true,
         R"({"type": "worktree.pull_base", "worktreeId": "wt", "baseFromOrigin": true, "model": "m1", "sessionId": "c1"})"},
        {false,
         "d1",
         {{"type", "workspace.pull_base"}, {"model", 7}},
         true,
         R"({"type": "worktree.pull_base", "worktreeId": "wt", "baseFromOrigin": false, "model": "d1", "sessionId": "c1"})"},
        {true,
         "",
         {{"type", "workspace.pull_base"}},
         false,
         R"({"type": "worktree.pull_base", "worktreeId": "wt", "baseFromOrigin": true})"},
    };
    for (const auto& r : requests) {
        PlixConfig::update([&](PlixConfig& c) {
            c.aiAssistant.workspaceBaseFromOrigin = r.fromOrigin;
            c.aiAssistant.defaultModel = QString::fromStdString(r.configuredModel);
        });
        onQueue([&] {
            session->setSessionRuns(r.sessionRuns);
            // Set in the third row as well, whose message still has no sessionId: whether
            // conversations run on their own decides that, not whether an id is known.
            session->currentSessionId = "c1";
            // Leaves an old stop on c1. If the new pull kept it, a run that ended without the
            // latest base would be reported as stopped by the user.
            if (r.sessionRuns) StudioConversationsProbe::runs(session->conversations()).requestStop(QString("c1"));
            widget->received.clear();
        });
        toSidecar.clear();
        browser(r.request);
        // No wait is needed, as the request has gone out by the time the browser's message is
        // handled.
        ASSERT_EQ(toSidecar.size(), 1) << r.sent;
        EXPECT_EQ(nlohmann::json::parse(toSidecar.last().dump()), nlohmann::json::parse(r.sent));
        onQueue([&] {
            EXPECT_FALSE(StudioConversationsProbe::runs(session->conversations()).isStopRequested(QString("c1")))
                << r.sent;
        });
        EXPECT_TRUE(mergeTypes().isEmpty());
    }
    PlixConfig::update([&](PlixConfig& c) { c.aiAssistant.defaultModel.clear(); });
    // Outside a workspace, or before the worktree is known, nothing is asked and nothing answered; a sidecar that is
    // not there is said to be offline.
    for (const auto& unset : {std::function<void()>([&] { session->workspace.reset(); }),
                              std::function<void()>([&] { session->worktreeId.reset(); })}) {
        // Copied before it is taken away, so that each pass can put it back and the next one
        // starts from a complete session.
        const SiteWorkspace record = *read<std::optional<SiteWorkspace>>([&] { return session->workspace; });
        onQueue([&] {
            // This already runs on the queue, so the two functions change the session directly.
            // The "before" steps further down are called from the test's own thread and go to the
            // queue by themselves.
            unset();
            widget->received.clear();
        });
        toSidecar.clear();
        browser(Json{{"type", "workspace.pull_base"}});
        EXPECT_TRUE(toSidecar.isEmpty());
        EXPECT_TRUE(mergeTypes().isEmpty());
        onQueue([&] {
            session->workspace = record;
            session->worktreeId = "wt";
        });
    }
    sidecarUp = false;
    browser(Json{{"type", "workspace.pull_base"}});
    EXPECT_EQ(awaitLast("workspace.pull_base.error")["message"],
              "The agent service is offline — try again in a moment.");
    sidecarUp = true;
    // The last request above switched these runs off; the stops and reports for c1 below need them
    // on.
    onQueue([&] {
        session->setSessionRuns(true);
        session->currentSessionId = "c1";
    });
    // Gives main a commit the workspace lacks, so the first report below finds the base missing.
    put(main + "/app.txt", "newer on main\n");
    commit(main, "newer");
    // The cases build on each other, so their order matters. Main's new commit is missing: error.
    // A stop is added: stopped. Main is merged into the workspace: completed, although the stop is
    // still remembered. The base branch is taken away, so nothing can be checked and the stop
    // decides: stopped. The stop is cleared too: finished, which claims neither success nor
    // failure.
    const struct Case {
        std::function<void()> before;
        std::string type;
    } cases[] = {
        {[] {}, "workspace.pull_base.error"},
        {[&] {
             browser(Json{{"type", "stop"}, {"sessionId", "c1"}});
         },
         "workspace.pull_base.stopped"},
        {[&] {
             git(workspacePath, {"merge", "-q", "main"});
         },
         "workspace.pull_base.completed"},
        {[&] { onQueue([&] { session->workspace->baseBranch.reset(); }); }, "workspace.pull_base.stopped"},
        {[&] {
             onQueue([&] { StudioConversationsProbe::runs(session->conversations()).stopRequestedSessions.clear(); });
         },
         "workspace.pull_base.finished"},
    };
    for (const Case& c : cases) {
        c.before();
        // Comes after the case's own step, so that what is compared below is the answer to the
        // report alone.
        onQueue([&] { widget->received.clear(); });
        event(Json{{"type", "pull_base.completed"}, {"sessionId", "c1"}});
        awaitLast(c.type);
        EXPECT_EQ(mergeTypes(), QStringList{QString::fromStdString(c.type)});
    }
    // Nothing was cleared after the last case, so its message is still there. It carries no text,
    // only its type.
    EXPECT_EQ(awaitLast("workspace.pull_base.finished"), (Json{{"type", "workspace.pull_base.finished"}}));
}

}  // namespace

// A git worktree of the main site, merged by a stand-in plix in the bin folder that records its arguments and
// answers as <home>/mode says.
class ToolMerge : public WorkspaceMerge {
protected:
    // The base class has to create the session and its record first. The changed kind then sends
    // the merge to the plix tool.
    void SetUp() override {
        WorkspaceMerge::SetUp();
        onQueue([&] { session->workspace->kind = "worktree"; });
        home = QString::fromStdString(plix::testing::makeTempDir("tool"));
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // The script writes each argument on a line of its own and then acts on the mode.
        // Backslashes are doubled so that the shell's printf, not the C++ compiler, turns them
        // into colour codes and line breaks.
        put(bin + "plix",
            ("#!/bin/sh\nfor a; do echo \"$a\"; done > " + shellQuoted(home + "/arguments") + "\ncase \"$(cat " +
             shellQuoted(home + "/mode") +
             ")\" in\n"
             "merged) echo 'The workspace shop-feature has been merged into main.' ;;\n"
             "error) printf 'Merging...\\n\\033[31mERROR\\033[0m  The workspace conflicts with main\\n'; exit 1 ;;\n"
             "said) echo 'ERROR   Nothing to merge' ;;\n"
             "status) echo 'Merging...'; exit 3 ;;\n"
             "crash) echo 'Merging...'; kill -SEGV $$ ;;\n"
             "esac\n")
                .toUtf8());
        // The system has to execute the file and the shell then has to read it, so the owner needs
        // both rights.
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString home;
};

TEST_F(ToolMerge, TheToolsMergeFailsOnItsErrorLineOrAStatusOtherThanZero) {
    // "error" wraps the word ERROR in colour codes, and only the text after it becomes the
    // message. "said" ends with status 0 and fails all the same because of its ERROR line.
    // "status" and "crash" print no such line, so the message names the status; for a process
    // killed by a signal that is 128 plus its number, and SIGSEGV is 11, which gives 139.
    const struct {
        const char* mode;
        std::string end, message;
    } cases[] = {
        {"merged", "workspace.merge.completed", ""},
        {"error", "workspace.merge.error", "The workspace conflicts with main"},
        {"said", "workspace.merge.error", "Nothing to merge"},
        {"status", "workspace.merge.error", "plix workspace:merge failed with status 3."},
        {"crash", "workspace.merge.error", "plix workspace:merge failed with status 139."},
    };
    for (const auto& c : cases) {
        put(home + "/mode", c.mode);
        // Otherwise the previous case's arguments would pass the comparison even if the tool had
        // not run.
        QFile::remove(home + "/arguments");
        onQueue([&] {
            widget->received.clear();
            delayed.clear();
        });
        toSidecar.clear();
        browser(Json{{"type", "workspace.merge"}, {"model", "m1"}});
        const Json end = awaitLast(c.end);
        EXPECT_EQ(mergeTypes(), (QStringList{"workspace.merge.started", QString::fromStdString(c.end)})) << c.mode;
        if (!c.message.empty()) {
            EXPECT_EQ(end, (Json{{"type", c.end}, {"message", c.message}})) << c.mode;
        }
        // The tool is given the workspace's site, shop-feature, not its name, feature. The model
        // from the request is not passed on.
        EXPECT_EQ(QString::fromUtf8(contents(home + "/arguments")), "workspace:merge\nshop-feature\n") << c.mode;
        // Only a merge that happened refreshes the changes view; the agent is never asked.
        EXPECT_EQ(
            read<bool>([&] { return !delayed.isEmpty() && delayed.last().first == std::chrono::milliseconds(0); }),
            std::string(c.mode) == "merged")
            << c.mode;
        EXPECT_TRUE(toSidecar.isEmpty()) << c.mode;
    }
    // The script only prints, so main still at "first" after the "merged" case shows that the
    // session made no merge of its own beside the tool's.
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "first") << "the main site is the tool's to change";
}
