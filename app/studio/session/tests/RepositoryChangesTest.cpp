// Commit and discard with real git in temporary folders, the sidecar recorded: the commit prompt and its
// bookkeeping, the check of the repository once the agent's run ends, and discards that never leave the repository.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fstream>
#include <iterator>
#include <string>

#include "app/studio/session/RepositoryChanges.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"
#include "app/studio/session/tests/PartProbes.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

// A repository with two tracked files, an ignored one and a folder outside it.
class Repository : public ::testing::Test {
protected:
    // The first commit tracks a.txt, src/b.txt and .gitignore itself, so a test starts from an
    // empty status. The file in the outside folder belongs to no repository and acts as a witness:
    // its text has to survive whatever a test asks to be discarded.
    void SetUp() override {
        root = QString::fromStdString(plix::testing::makeTempDir("repo"));
        outside = QString::fromStdString(plix::testing::makeTempDir("outside"));
        git(root, {"init", "-q"});
        put(root + "/a.txt", "a\n");
        put(root + "/src/b.txt", "b\n");
        put(root + "/.gitignore", "*.log\n");
        git(root, {"add", "-A"});
        git(root, {"commit", "-q", "-m", "first"});
        put(outside + "/x", "keep\n");
    }
    QString root, outside;
};

// Five states meet here: a changed file, a deleted one, a new one already staged, a new one in a
// new folder and an ignored one. A discard returns its error message, so a false result means it
// succeeded.
TEST_F(Repository, DiscardingEverythingRestoresTrackedFilesDeletesNewOnesAndKeepsIgnoredOnes) {
    put(root + "/a.txt", "changed\n");
    put(root + "/staged.txt", "new\n");
    git(root, {"add", "staged.txt"});
    put(root + "/new/deep.txt", "new\n");
    put(root + "/debug.log", "ignored\n");
    QFile::remove(root + "/src/b.txt");
    EXPECT_FALSE(discardAllChanges(root));
    EXPECT_EQ(contents(root + "/a.txt"), "a\n");
    EXPECT_EQ(contents(root + "/src/b.txt"), "b\n");
    EXPECT_FALSE(QFileInfo::exists(root + "/staged.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/new/deep.txt"));
    EXPECT_EQ(contents(root + "/debug.log"), "ignored\n");
    // An empty status covers what the file checks can't see: staged.txt must be gone from the
    // index as well as from disk. The ignored debug.log doesn't appear, as git leaves such files
    // out of this listing.
    EXPECT_EQ(git(root, {"status", "--porcelain"}), "");
}

// The list is worked through in order and what was done before a refusal is not undone. A caller
// that gets a message back can't assume that the folder is as it was.
TEST_F(Repository, DiscardingPathsRestoresOrDeletesEachAndStopsAtTheFirstRefusal) {
    put(root + "/a.txt", "changed\n");
    put(root + "/staged.txt", "new\n");
    git(root, {"add", "staged.txt"});
    put(root + "/src/b.txt", "changed\n");
    // One call takes both ways: a.txt is in the last commit and gets its text back, while
    // staged.txt has no committed text to return to and is deleted. The changed src/b.txt isn't
    // listed and must stay changed.
    EXPECT_FALSE(discardPaths({"a.txt", "staged.txt"}, root));
    EXPECT_EQ(contents(root + "/a.txt"), "a\n");
    EXPECT_FALSE(QFileInfo::exists(root + "/staged.txt"));
    // Git prints an unstaged change as " M src/b.txt"; the leading blank is gone here because the
    // helper's output arrives trimmed. A staged change would read "M  src/b.txt" with two blanks,
    // so this also shows that src/b.txt didn't enter the index.
    EXPECT_EQ(git(root, {"status", "--porcelain"}), "M src/b.txt") << "the staged file left the index too";
    // An empty list is a success that does nothing. It must not be taken to mean every change,
    // which is what discardAllChanges is for.
    EXPECT_FALSE(discardPaths({}, root));
    // A name that is not the file's (as git quotes one) discards nothing, and says so.
    put(root + "/caf\u00e9.php", "<?php\n");
    // Git writes the two UTF-8 bytes of the accented letter as \303\251 and puts quotes around the
    // name. Taken literally, that text names a different file, so it has to be reported and not
    // silently counted as done.
    EXPECT_EQ(discardPaths({"\"caf\\303\\251.php\""}, root),
              "Nothing named \"caf\\303\\251.php\" has changes to discard.");
    EXPECT_TRUE(QFileInfo::exists(root + "/caf\u00e9.php"));
    EXPECT_EQ(discardPaths({"gone.txt"}, root), "Nothing named gone.txt has changes to discard.");

    // The cases are a plain climb, a climb hidden behind a folder (src, back to the root, then
    // out), an absolute path, the same behind a blank, a name of nothing but white space, and an
    // empty one.
    const struct Refused {
        QString path;
    } refused[] = {{"../x"}, {"src/../../x"}, {"/etc/passwd"}, {" /etc/passwd"}, {"  \n"}, {""}};
    for (const Refused& r : refused) {
        // Each round restores a.txt, so it needs a new change for the next one. src/b.txt keeps
        // the change made before the loop, as no round may get that far.
        put(root + "/a.txt", "changed\n");
        // The refused path stands between two good ones to pin down both sides: a.txt is already
        // restored when the refusal comes, and src/b.txt is not reached. The message repeats the
        // path exactly, blanks and line break included.
        EXPECT_EQ(discardPaths({"a.txt", r.path, "src/b.txt"}, root), "Refusing to touch " + r.path + ".")
            << r.path.toStdString();
        EXPECT_EQ(contents(root + "/a.txt"), "a\n") << "the paths before it stay discarded";
        EXPECT_EQ(contents(root + "/src/b.txt"), "changed\n") << "none after it is touched";
    }
    // Trimming the blanks or joining the two slashes would return another name than the one asked
    // for. The check may accept or refuse a name but has to hand it on unchanged.
    EXPECT_EQ(safeRelativePath(" src//b.txt "), " src//b.txt ") << "a name is kept as it is";
    EXPECT_EQ(contents(outside + "/x"), "keep\n");
}

// File names of every kind, as git lists them NUL-separated: each tracked one restored, each new one deleted, by
// its own name only.
TEST_F(Repository, DiscardingTakesEveryKindOfNameAsItIs) {
    // "~" begins a name like any other character: an editor's lock file, a folder of that name.
    const QStringList names{"caf\u00e9.php", "with space.php", " leading.php",    "say \"hi\".php", "line\nbreak.php",
                            "-dash.php",     "*.php",          "back\\slash.php", "~lock.txt",      "~/inside.php"};
    // The last name has a slash in it, so it puts inside.php into a folder called "~" in the
    // repository. Were the tilde expanded, the path would lead to the home folder instead.
    for (const QString& name : names) put(root + "/" + name, "<?php // first\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "names"});
    // Tracked and changed: each back to its commit by its own name, every other still changed (even by "*.php").
    for (const QString& name : names) put(root + "/" + name, "<?php // changed\n");
    // After round i, the files 0 to i have their first text and the later ones are still changed.
    // Checking all of them in each round catches a name that takes others along.
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_FALSE(discardPaths({names[i]}, root));
        // The telling round is i = 6, "*.php". Read as a pattern it would also restore the names
        // at 7 and 9, which end in .php, and their check for j > i would fail.
        for (qsizetype j = 0; j < names.size(); ++j)
            EXPECT_EQ(contents(root + "/" + names[j]), j <= i ? "<?php // first\n" : "<?php // changed\n")
                << names[j].toStdString();
    }
    // New: deleted, the others left.
    for (const QString& name : names) put(root + "/" + name + ".new", "new\n");
    // The same walk for files git doesn't track yet, where a discard means deletion. A name read
    // as a pattern would remove files with j > i too early, and here their text could not be
    // brought back from a commit.
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_FALSE(discardPaths({names[i] + ".new"}, root));
        for (qsizetype j = 0; j < names.size(); ++j)
            EXPECT_EQ(QFileInfo::exists(root + "/" + names[j] + ".new"), j > i) << names[j].toStdString();
    }
    // Discarding everything deletes new files of any name.
    for (const QString& name : names) put(root + "/new " + name, "new\n");
    // At this point the tracked files are back at their commit, so new files are all that is left.
    // One of them lies in a new folder, "new ~", so the discard has to reach into untracked
    // folders too.
    EXPECT_FALSE(discardAllChanges(root));
    EXPECT_EQ(git(root, {"status", "--porcelain"}), "");
}

// Two things are kept apart here: a path that passes through a link is refused, while a path that
// ends at a link means the link itself, which may be deleted like any other new file.
TEST_F(Repository, ALinkIsNeverFollowedOutOfTheRepository) {
    ASSERT_TRUE(QFile::link(outside, root + "/link"));
    ASSERT_TRUE(QFile::link(outside + "/x", root + "/file-link"));
    // Through a link to a folder outside: refused, before git or a deletion sees it.
    EXPECT_EQ(discardPaths({"link/x"}, root), "Refusing to touch link/x.");
    // Called directly, so the refusal can't come from discardPaths: the deletion has to check the
    // path on its own, whoever calls it.
    EXPECT_EQ(deleteUntrackedFile("link/x", root), "Refusing to touch link/x.");
    EXPECT_EQ(contents(outside + "/x"), "keep\n");
    // The links themselves are new files: they go, what they point to stays.
    EXPECT_FALSE(discardPaths({"file-link", "link"}, root));
    // QFileInfo::exists looks at what a link points to, so it alone would also be false for a link
    // left behind with its target gone. isSymLink asks about the link itself.
    EXPECT_FALSE(QFileInfo(root + "/link").isSymLink() || QFileInfo::exists(root + "/link"));
    EXPECT_FALSE(QFileInfo(root + "/file-link").isSymLink());
    EXPECT_EQ(contents(outside + "/x"), "keep\n");
    // Discarding everything deletes new links the same way.
    ASSERT_TRUE(QFile::link(outside, root + "/link"));
    EXPECT_FALSE(discardAllChanges(root));
    EXPECT_FALSE(QFileInfo(root + "/link").isSymLink());
    // The whole folder is compared, not just x, so a file removed from it or added to it would
    // show as well.
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"x"});
    // A repository reached through a link of its own is still one folder.
    const QString viaLink = QString::fromStdString(plix::testing::makeTempDir("via")) + "/repo";
    // The root is now itself a link. A check that resolved a.txt to its real place but compared it
    // with the unresolved root would find it outside and refuse it.
    ASSERT_TRUE(QFile::link(root, viaLink));
    put(root + "/a.txt", "changed\n");
    EXPECT_FALSE(discardPaths({"a.txt"}, viaLink));
    EXPECT_EQ(contents(root + "/a.txt"), "a\n");
}

// Without an upstream there is nothing to count against, so the first result is false. Once the
// push with -u has set one, the count is 0, and one more local commit makes it 1.
TEST_F(Repository, TheUnpushedCountNeedsAnUpstream) {
    EXPECT_FALSE(unpushedCommitCount(root));
    const QString origin = QString::fromStdString(plix::testing::makeTempDir("origin"));
    // A bare repository has no checked-out branch, which git would by default refuse to update by
    // a push.
    git(origin, {"init", "-q", "--bare"});
    git(root, {"remote", "add", "origin", origin});
    // The push names main, while the init in SetUp names no branch. Git's initial branch therefore
    // has to be main where this test runs.
    git(root, {"push", "-q", "-u", "origin", "main"});
    EXPECT_EQ(unpushedCommitCount(root), 0);
    // The count is about commits, not files, so an empty commit is enough to raise it.
    git(root, {"commit", "-q", "--allow-empty", "-m", "two"});
    EXPECT_EQ(unpushedCommitCount(root), 1);
}

// The repository is real but the agent is not: a test plays its part by feeding in its events and
// making its commits with git. What the session answers then depends on the state git finds in the
// folder.
class CommitAndDiscard : public RecordedSession {
protected:
    // The base comes first, because the queue and the session used below are ready only after it.
    // The repository is complete before sitePath points to it, and the session's fields are set on
    // its queue, where its handlers run too.
    void SetUp() override {
        RecordedSession::SetUp();
        repo = QString::fromStdString(plix::testing::makeTempDir("shop"));
        git(repo, {"init", "-q"});
        put(repo + "/a.txt", "a\n");
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "first"});
        onQueue([&] {
            session->worktreeId = "wt";
            session->sitePath = repo;
            session->setSessionRuns(true);
        });
    }
    // The event is captured by reference, which works because onQueue returns only after the
    // function has run. Tests rely on this when they check the session's state right after the
    // call.
    void event(const Json& e) {
        onQueue([&] { session->handleSidecarEvent(e); });
    }
    void browser(const Json& m, const std::shared_ptr<RecordingSocket>& socket = nullptr) {
        onQueue([&] { session->handleBrowserMessage(m, socket); });
    }
    // The search runs from the newest message back and gives a null Json when there is none of
    // that type, which is what the waits test for. It doesn't tell old from new, so a repeated
    // type needs a cleared list first.
    Json lastOf(const RecordingSocket& socket, const std::string& type) {
        for (qsizetype i = socket.received.size() - 1; i >= 0; --i)
            if (socket.received[i].value("type", "") == type) return socket.received[i];
        return Json();
    }
    QString repo;
};

// The commit lives from the request to the end of the agent's run. Then git decides the answer:
// changes still there give "finished", a new commit gives "completed", and an agent error gives
// "error", with a note if a commit was made all the same.
TEST_F(CommitAndDiscard, ACommitIsTheAgentsRunAndItsEndIsCheckedWithGit) {
    auto widget = attach();
    onQueue([&] { session->helloSessionRuns.insert(widget.get()); });
    // The request below names no conversation, so it falls to the current one. That is why c1
    // appears in the prompt and in the started message.
    onQueue([&] { session->currentSessionId = "c1"; });
    toSidecar.clear();
    browser(Json{{"type", "repo.commit"}, {"action", "commit-push"}, {"prompt", "Commit and push."}, {"model", "m1"}});
    ASSERT_EQ(toSidecar.size(), 1);
    // The label follows from the action "commit-push", and the model is passed on from the
    // request. Both sides go through unordered, so the order of the keys doesn't matter.
    EXPECT_EQ(unordered(toSidecar[0]), unordered(Json{{"type", "agent.prompt"},
                                                      {"worktreeId", "wt"},
                                                      {"prompt", "Commit and push."},
                                                      {"systemPromptLabel", "Committing and pushing changes"},
                                                      {"previewUrl", session->defaultPreviewUrl().toStdString()},
                                                      {"model", "m1"},
                                                      {"sessionId", "c1"}}));
    EXPECT_EQ(widget->types(), QStringList{"repo.commit.started"});
    EXPECT_EQ(widget->received[0]["sessionId"], "c1") << "the current conversation, in per-session mode";
    // While it runs a second commit of the conversation sends nothing, and a discard is refused.
    widget->received.clear();
    // Both lists are emptied so that the next check can show silence: the repeated request gets
    // neither a prompt to the agent nor an error to the widget.
    toSidecar.clear();
    browser(Json{{"type", "repo.commit"}, {"prompt", "again"}});
    EXPECT_TRUE(toSidecar.isEmpty() && widget->received.isEmpty());
    browser(Json{{"type", "repo.discard"}});
    EXPECT_EQ(widget->received.value(0), (Json{{"type", "repo.discard.error"},
                                               {"message", "A commit is in progress \u2014 wait for it to finish."}}));
    // The agent left the change uncommitted: finished.
    put(repo + "/a.txt", "changed\n");
    // The run has to be seen to start before its end counts for the commit; an end without this
    // start would be taken for that of an earlier run.
    event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
    event(Json{{"type", "agent.completed"}, {"sessionId", "c1"}});
    // The event only sets off the check with git, whose answer arrives later, so the test waits
    // for it.
    ASSERT_TRUE(waitFor([&] { return !lastOf(*widget, "repo.commit.finished").is_null(); }));
    // Committed, on a branch without upstream: completed, not pushed.
    browser(Json{{"type", "repo.commit"}, {"action", "commit-push"}, {"prompt", "Commit and push."}});
    // The commit is made between the request and the end of the run, as the agent would make it.
    // With -a it takes in the changed a.txt, so the folder has nothing left uncommitted.
    git(repo, {"commit", "-q", "-am", "by the agent"});
    event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
    event(Json{{"type", "agent.completed"}, {"sessionId", "c1"}});
    ASSERT_TRUE(waitFor([&] { return !lastOf(*widget, "repo.commit.completed").is_null(); }));
    EXPECT_EQ(lastOf(*widget, "repo.commit.completed"),
              (Json{{"type", "repo.commit.completed"},
                    {"message", "Committed, but not pushed: the branch has no upstream to push to."},
                    {"sessionId", "c1"}}));
    // An entry left behind would make the conversation's next commit request vanish without an
    // answer, as the repeated one did above, and would keep discards refused.
    EXPECT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs.isEmpty());
    // An agent error ends the commit with its text.
    browser(Json{{"type", "repo.commit"}, {"prompt", "Commit."}, {"sessionId", "c2"}});
    // The request named c2, which takes precedence over the current c1, so the events have to
    // carry c2 to reach this commit.
    event(Json{{"type", "agent.started"}, {"sessionId", "c2"}});
    event(Json{{"type", "agent.error"}, {"sessionId", "c2"}, {"error", "boom"}});
    ASSERT_TRUE(waitFor([&] { return !lastOf(*widget, "repo.commit.error").is_null(); }));
    EXPECT_EQ(lastOf(*widget, "repo.commit.error"),
              (Json{{"type", "repo.commit.error"}, {"message", "boom"}, {"sessionId", "c2"}}));
    // A commit that landed before the push failed: both are said.
    widget->received.clear();
    browser(
        Json{{"type", "repo.commit"}, {"action", "commit-push"}, {"prompt", "Commit and push."}, {"sessionId", "c2"}});
    event(Json{{"type", "agent.started"}, {"sessionId", "c2"}});
    put(repo + "/a.txt", "pushed?\n");
    // The agent's commit, within the second of the ask (its time is the ask's, to the second).
    const QByteArray asked = "@" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + " +0000";
    // The child git takes its commit time from this variable, here in whole seconds. If the ask
    // came at 100.7 and the commit is stamped 100, a comparison to the millisecond would take it
    // for older than the ask. It is unset right after, so later commits use the clock again.
    qputenv("GIT_COMMITTER_DATE", asked);
    git(repo, {"commit", "-q", "-am", "by the agent"});
    qunsetenv("GIT_COMMITTER_DATE");
    event(Json{{"type", "agent.error"}, {"sessionId", "c2"}, {"error", "git push: the remote rejected it"}});
    // The earlier "boom" error has the same type. Had the list not been cleared, this wait would
    // end at once with that message.
    ASSERT_TRUE(waitFor([&] { return !lastOf(*widget, "repo.commit.error").is_null(); }));
    // The agent's text comes after the note on the commit, and "committed" is set so that the page
    // needn't read the message. The "boom" answer has no such key, as no commit was made in that
    // run.
    EXPECT_EQ(lastOf(*widget, "repo.commit.error"),
              (Json{{"type", "repo.commit.error"},
                    {"message", "The changes were committed, but the push failed: git push: the remote rejected it"},
                    {"committed", true},
                    {"sessionId", "c2"}}));
}

// The commit is asked for while another run of the same conversation is going on, so two ends will
// arrive with the same sessionId. Only their order tells them apart.
TEST_F(CommitAndDiscard, ACommitQueuedBehindABusyConversationWaitsForItsOwnRun) {
    auto widget = attach();
    event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
    browser(Json{{"type", "repo.commit"}, {"prompt", "Commit."}, {"sessionId", "c1"}});
    ASSERT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs.contains("c1"));
    // The flag says that the commit's own run hasn't begun. The end that comes next must leave the
    // entry alone; the following start clears the way for the end after it to count.
    EXPECT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs["c1"].awaitingStart);
    event(Json{{"type", "agent.completed"}, {"sessionId", "c1"}});
    EXPECT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs.contains("c1"))
        << "the earlier run's end is not the commit's";
    event(Json{{"type", "agent.started"}, {"sessionId", "c1"}});
    event(Json{{"type", "agent.completed"}, {"sessionId", "c1"}});
    // Nothing was changed in this repository, so git finds nothing uncommitted and the answer is
    // "completed" and not "finished".
    ASSERT_TRUE(waitFor([&] { return widget->types().contains("repo.commit.completed"); }));
}

TEST_F(CommitAndDiscard, RefusalsAndAnOfflineAgentReachTheWidget) {
    auto widget = attach();
    const std::string resolving = "The project is still being resolved \u2014 try again in a moment.";
    // Each case spoils one thing in an otherwise good state. An empty prompt gets the same answer
    // as a missing path or worktree.
    const struct Case {
        std::function<void()> prepare;
        Json request;
        std::string message;
    } cases[] = {
        {[&] { session->isNonGit = true; },
         {{"type", "repo.commit"}, {"prompt", "p"}},
         "This project is not a git repository."},
        {[&] { session->sitePath.reset(); }, {{"type", "repo.commit"}, {"prompt", "p"}}, resolving},
        {[&] { session->worktreeId.reset(); }, {{"type", "repo.commit"}, {"prompt", "p"}}, resolving},
        {[] {}, {{"type", "repo.commit"}, {"prompt", ""}}, resolving},
        {[&] { sidecarUp = false; },
         {{"type", "repo.commit"}, {"prompt", "p"}},
         "The agent service is offline \u2014 try again in a moment."},
    };
    // The good state is set again before each case, with prepare last so that its change stands.
    // Otherwise a case would inherit the fault of the one before and might pass for the wrong
    // reason.
    for (const Case& c : cases) {
        onQueue([&] {
            session->isNonGit = false;
            session->sitePath = repo;
            session->worktreeId = "wt";
            sidecarUp = true;
            c.prepare();
        });
        widget->received.clear();
        browser(c.request);
        EXPECT_EQ(widget->received.last(), (Json{{"type", "repo.commit.error"}, {"message", c.message}})) << c.message;
        // A refused request must leave no run behind, or the next commit would be ignored and
        // discards refused as if one were in progress.
        EXPECT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs.isEmpty()) << c.message;
    }
    // sidecarUp is still false from the last case above. The answers here speak of the repository
    // and not of the agent service.
    for (const auto& [prepare, message] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[&] { session->isNonGit = true; }, "This project is not a git repository."},
             {[&] { session->sitePath.reset(); }, resolving}}) {
        onQueue([&] {
            session->isNonGit = false;
            session->sitePath = repo;
            prepare();
        });
        widget->received.clear();
        browser(Json{{"type", "repo.discard"}});
        EXPECT_EQ(widget->received.value(0), (Json{{"type", "repo.discard.error"}, {"message", message}}));
    }
}

// The discard works outside the session's queue, so its answer is waited for. An error at the
// second path doesn't undo the first: a.txt is restored although the message is a refusal.
TEST_F(CommitAndDiscard, ADiscardRunsOffTheQueueAndReportsItsEnd) {
    auto widget = attach();
    put(repo + "/a.txt", "changed\n");
    put(repo + "/new.txt", "new\n");
    browser(Json{{"type", "repo.discard"}, {"paths", Json::array({"a.txt", "../x"})}});
    ASSERT_TRUE(waitFor([&] { return widget->types().contains("repo.discard.error"); }));
    EXPECT_EQ(widget->received.last(), (Json{{"type", "repo.discard.error"}, {"message", "Refusing to touch ../x."}}));
    EXPECT_EQ(contents(repo + "/a.txt"), "a\n");
    widget->received.clear();
    // An empty list and a missing one differ: the list here selects nothing and leaves new.txt,
    // while the request without "paths" further down means every change and deletes it.
    browser(Json{{"type", "repo.discard"}, {"paths", Json::array()}});
    ASSERT_TRUE(waitFor([&] { return widget->types().contains("repo.discard.completed"); }));
    EXPECT_TRUE(QFileInfo::exists(repo + "/new.txt")) << "an empty list discards nothing";
    widget->received.clear();
    browser(Json{{"type", "repo.discard"}});
    ASSERT_TRUE(waitFor([&] { return widget->types().contains("repo.discard.completed"); }));
    EXPECT_FALSE(QFileInfo::exists(repo + "/new.txt"));
    // Each end refreshes the changes view at once.
    onQueue([] {});
    // The empty step on the queue lets work queued before it finish, so the refresh that follows
    // the answer is already recorded here.
    ASSERT_FALSE(delayed.isEmpty());
    EXPECT_EQ(delayed.last().first, std::chrono::milliseconds(0));
}

// Latin-1 file names are no UTF-8: the page shows them with a replaced byte, which names no file, and hands back
// each name's bytes as the sidecar listed them. Each discard takes exactly its own file, whose twin that shows alike
// stays changed; bytes that are not a name inside the repository are refused and change nothing.
TEST_F(CommitAndDiscard, ANameThatIsNoUtf8IsDiscardedByItsBytes) {
    const QByteArray root = QFile::encodeName(repo) + '/';
    // A name goes to the file system as raw bytes. A QString can't carry these names, as the lone
    // byte would not come back from the conversion as it was.
    auto write = [&](const QByteArray& name, const char* text) { std::ofstream((root + name).toStdString()) << text; };
    // A file that can't be opened reads as "(missing)", which keeps a deleted file apart from an
    // empty one.
    auto read = [&](const QByteArray& name) {
        std::ifstream in((root + name).toStdString());
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
    };
    // The two names differ in one byte and look the same once it is replaced for display. A hex
    // escape runs on while hex digits follow, so a letter from a to f straight after it would
    // become part of the byte.
    write("caf\xe9.txt", "first\n");
    write("caf\xe8.txt", "first\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "latin-1 names"});
    write("caf\xe9.txt", "changed\n");
    write("caf\xe8.txt", "changed\n");
    write("na\xefve.txt", "new\n");
    put(repo + "/a.txt", "changed\n");
    // Pass the name that was just discarded and the other files are checked for their changes. An
    // empty name matches none of them, so it checks all four.
    const auto unchangedBesides = [&](const QByteArray& discarded) {
        for (const QByteArray& other : {QByteArray("caf\xe9.txt"), QByteArray("caf\xe8.txt")})
            if (other != discarded) {
                EXPECT_EQ(read(other), "changed\n") << other.toStdString();
            }
        if (discarded != "na\xefve.txt") {
            EXPECT_EQ(read("na\xefve.txt"), "new\n");
        }
        EXPECT_EQ(contents(repo + "/a.txt"), "changed\n");
    };
    auto widget = attach();
    // The listing reaches the page with the bytes beside each name.
    event(Json{{"type", "diff.result"},
               {"diff", ""},
               {"files", Json::array({{{"path", "caf\uFFFD.txt"}, {"pathBytes", "Y2Fm6S50eHQ="}}})}});
    ASSERT_TRUE(waitFor([&] { return widget->types().contains("changes"); }));
    EXPECT_EQ(lastOf(*widget, "changes")["files"][0].value("pathBytes", ""), "Y2Fm6S50eHQ=");

    // Three message types can end a request, so the wait accepts each of them and leaves the
    // judgement to the caller. It uses EXPECT because the ASSERT macros return without a value,
    // which a lambda that returns one doesn't allow.
    const auto discard = [&](const Json& message) {
        widget->received.clear();
        browser(message);
        EXPECT_TRUE(waitFor([&] {
            return widget->types().contains("repo.discard.completed") ||
                   widget->types().contains("repo.discard.error") || widget->types().contains("error");
        }));
        return widget->received.value(0);
    };
    const std::string shown = "caf\uFFFD.txt";
    // The shown name alone (as an older page sends it) names no file.
    EXPECT_EQ(
        discard(Json{{"type", "repo.discard"}, {"paths", Json::array({shown})}}),
        (Json{{"type", "repo.discard.error"}, {"message", "Nothing named " + shown + " has changes to discard."}}));
    unchangedBesides({});
    // Two kinds of answer: a list that is malformed (not base64, not text, or not one entry per
    // name) gets the general "error", while bytes that decode but are no acceptable path get the
    // discard's own refusal.
    const struct Refused {
        const char* why;
        Json pathBytes;
        std::string answer;
    } refused[] = {
        {"not base64", Json::array({"caf\u00e9!"}), "error"},
        {"fewer than the names", Json::array(), "error"},
        {"not text", Json::array({3}), "error"},
        {"a NUL", Json::array({"YS50eHQAeA=="}), "repo.discard.error"},
        {"a parent", Json::array({"Li4veA=="}), "repo.discard.error"},
        {"a climb out", Json::array({"c3ViLy4uLy4uL3g="}), "repo.discard.error"},
        {"an absolute path", Json::array({"L2V0Yy9wYXNzd2Q="}), "repo.discard.error"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.why);
        const Json answer =
            discard(Json{{"type", "repo.discard"}, {"paths", Json::array({shown})}, {"pathBytes", r.pathBytes}});
        EXPECT_EQ(answer.value("type", ""), r.answer) << answer.dump();
        // The refusal speaks of the shown name, as the bytes may not be printable.
        if (r.answer == "repo.discard.error") {
            EXPECT_EQ(answer.value("message", ""), "Refusing to touch " + shown + ".");
        }
        unchangedBesides({});
    }
    // A request without "paths" means every change. Bytes sent alone must not fall into that case,
    // or a page that left out the names would lose all its changes.
    EXPECT_EQ(discard(Json{{"type", "repo.discard"}, {"pathBytes", Json::array({"Y2Fm6S50eHQ="})}}).value("type", ""),
              "error")
        << "bytes without names are no list of every change";
    unchangedBesides({});

    // The tracked one back to its commit, then the new one gone: each by its bytes, nothing else touched.
    EXPECT_EQ(
        discard(Json{
            {"type", "repo.discard"}, {"paths", Json::array({shown})}, {"pathBytes", Json::array({"Y2Fm6S50eHQ="})}}),
        (Json{{"type", "repo.discard.completed"}}));
    EXPECT_EQ(read("caf\xe9.txt"), "first\n");
    // The twin is the point of this check: by the shown name the two could not be told apart, so
    // only the bytes can have picked the right one.
    unchangedBesides("caf\xe9.txt");
    EXPECT_EQ(discard(Json{{"type", "repo.discard"},
                           {"paths", Json::array({"na\uFFFDve.txt"})},
                           {"pathBytes", Json::array({"bmHvdmUudHh0"})}}),
              (Json{{"type", "repo.discard.completed"}}));
    EXPECT_EQ(read("na\xefve.txt"), "(missing)");
    // Checked one by one, because the helper would expect the first twin to be still changed, and
    // it has just been restored.
    EXPECT_EQ(read("caf\xe8.txt"), "changed\n");
    EXPECT_EQ(contents(repo + "/a.txt"), "changed\n");
    // Discarding everything deletes a new file of such a name as well.
    write("na\xefve.txt", "new\n");
    EXPECT_EQ(discard(Json{{"type", "repo.discard"}}), (Json{{"type", "repo.discard.completed"}}));
    EXPECT_EQ(read("na\xefve.txt"), "(missing)");
    // The second twin, left alone by the discards by name, goes back to its commit together with
    // the rest, and the status ends up empty.
    EXPECT_EQ(read("caf\xe8.txt"), "first\n");
    EXPECT_EQ(git(repo, {"status", "--porcelain"}), "");
}

}  // namespace
