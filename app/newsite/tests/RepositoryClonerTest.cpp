/*
 * Checks RepositoryCloner from its plain text functions up to real clones. The RepositoryURLs
 * tests are tables over typed addresses, git error text and a branch listing, and need no
 * repository. The GitRemote tests serve bare repositories from a loopback daemon, hand a callback
 * to clone() and wait until a finished or failed event arrives. The StepRunner tests call start()
 * directly with small native and shell steps and compare the exact order of events, including what
 * is dropped once the runner is destroyed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/terminal/TerminalScreen.h"
#include "app/newsite/tests/GitDaemon.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::git;
using plix::testing::waitUntil;
using Event = RepositoryCloner::Event;
using Step = RepositoryCloner::Step;

TEST(RepositoryURLs, NormalizedNameAndBranch) {
    struct Row {
        const char* typed;
        std::optional<QString> url;
        QString name;
    };
    const std::vector<Row> table{
        {"acme/shop", "https://github.com/acme/shop.git", "shop"},
        {"  acme/shop.git\n", "https://github.com/acme/shop.git", "shop"},
        {"https://github.com/acme/shop/tree/feature/x", "https://github.com/acme/shop.git", "shop"},
        {"http://www.GitHub.com/acme/shop.git", "https://github.com/acme/shop.git", "shop"},
        {"github.com/acme/shop", "https://github.com/acme/shop.git", "shop"},
        {"https://github.com/acme", std::nullopt, ""},
        {"ssh://git@github.com/acme/Shop.git", "ssh://git@github.com/acme/Shop.git", "Shop"},
        {"git@github.com:acme/shop.git", "git@github.com:acme/shop.git", "shop"},
        {"git@git.example.org:team/Tool", "git@git.example.org:team/Tool", "Tool"},
        {"https://git.example.org/Team/Tool.git", "https://git.example.org/Team/Tool.git", "Tool"},
        {"git.example.org/Team/Tool", "https://git.example.org/Team/Tool", "Tool"},
        {"ftp://git.example.org/Team/Tool", std::nullopt, ""},
        {"file:///srv/repo.git", std::nullopt, ""},
        {"https://localhost/repo", std::nullopt, ""},
        {"https://git.example.org/", std::nullopt, ""},
        {"acme/my shop", std::nullopt, ""},
        {"-uupload-pack=touch/x", std::nullopt, ""},
        {"--upload-pack=touch", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Row& row : table) {
        // Both functions get the raw typed text, so repositoryName has to cope with spaces,
        // "/tree/…" tails and refused input without a call to normalizedRepositoryURL first.
        EXPECT_EQ(RepositoryCloner::normalizedRepositoryURL(row.typed), row.url) << row.typed;
        EXPECT_EQ(RepositoryCloner::repositoryName(row.typed), row.name) << row.typed;
    }
    // A branch may contain slashes, so everything after "/tree/" counts, less the slashes at the
    // end: "feature/login/" gives "feature/login" and "/" alone gives none. The "githubXcom" row
    // holds the dot of the host name to a literal dot.
    const std::vector<std::pair<const char*, std::optional<QString>>> branches{
        {"https://github.com/acme/shop/tree/main", "main"},
        {"https://github.com/acme/shop/tree/feature/login/", "feature/login"},
        {" github.com/acme/shop/tree/v2 ", "v2"},
        {"https://github.com/acme/shop/tree//", std::nullopt},
        {"https://github.com/acme/shop", std::nullopt},
        {"https://githubXcom/acme/shop/tree/main", std::nullopt},
    };
    for (const auto& [typed, branch] : branches) EXPECT_EQ(RepositoryCloner::branchFromTreeURL(typed), branch) << typed;
}

TEST(RepositoryURLs, GitErrorSentences) {
    // Matching ignores case, as the HOST KEY row shows. A sentence needs the whole pattern:
    // "remote branch" without "not found", or "not found" alone, gives nullopt, so the caller can
    // tell unknown text from a known cause.
    const std::vector<std::pair<const char*, std::optional<QString>>> table{
        {"git@host: Permission denied (publickey).",
         "Git couldn't authenticate over SSH. Add your SSH key to the Git "
         "host (and ssh-agent), or clone the HTTPS URL instead."},
        {"HOST KEY VERIFICATION FAILED.",
         "Git couldn't authenticate over SSH. Add your SSH key to the Git host (and "
         "ssh-agent), or clone the HTTPS URL instead."},
        {"fatal: could not read Username for 'https://x.org': terminal prompts disabled",
         "The repository needs credentials. Sign in once in Terminal (for example with `gh auth login`) or use the SSH URL."},
        {"remote: Repository not found.", "The repository wasn't found, or your Git account can't access it."},
        {"fatal: Remote branch nope not found in upstream origin", "The branch doesn't exist in this repository."},
        {"error: remote branch list failed", std::nullopt},
        {"fatal: not found", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, sentence] : table) EXPECT_EQ(RepositoryCloner::gitErrorMessage(text), sentence) << text;
}

TEST(RepositoryURLs, ListingParse) {
    // The listing has the form of `git ls-remote --symref`. The repeated v2 is kept once, the tag
    // and the line without a tab are skipped, and numbers sort by value, so v2 comes before v10.
    // The default branch is taken from the "ref:" line even though no branch "gone" is listed.
    const auto parsed = RepositoryCloner::parseRemoteBranches(
        "ref: refs/heads/gone\tHEAD\nabc\tHEAD\nabc\trefs/heads/v10\nabc\trefs/heads/v2\nabc\trefs/heads/v2\n"
        "abc\trefs/tags/v1\nbroken line\n\n");
    EXPECT_EQ(parsed.branches, (QStringList{"v2", "v10"}));
    EXPECT_EQ(parsed.defaultBranch, QString("gone"));
}

// Bare repositories served by a loopback git daemon: "shop" whose default branch is "trunk" with more branches,
// one with a quote, and "empty" with no commit at all.
class GitRemote : public ::testing::Test {
protected:
    void SetUp() override {
        root = QString::fromStdString(plix::testing::makeTempDir("remote"));
        const QString work = root + "/work";
        QDir().mkpath(work);
        // Naming the first branch here keeps the test independent of the user's init.defaultBranch
        // setting.
        git(work, {"init", "-q", "-b", "trunk"});
        QFile readme(work + "/README");
        ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
        readme.write("hello\n");
        // Closing writes the buffered text to disk, which has to happen before git reads the file
        // for `add`.
        readme.close();
        git(work, {"add", "README"});
        git(work, {"commit", "-q", "-m", "first"});
        // A branch needs a commit to point at, so this comes after the first commit. HEAD stays on
        // trunk, which makes trunk the default branch of the bare clone below.
        for (const QString branch : {"v10", "v2", "feature/x", "it's"}) git(work, {"branch", branch});
        QDir().mkpath(root + "/served");
        git(root, {"clone", "-q", "--bare", work, root + "/served/shop.git"});
        git(root, {"init", "-q", "--bare", root + "/served/empty.git"});
        daemon = std::make_unique<plix::testing::GitDaemon>(root + "/served");
        parent = root + "/sites";
        QDir().mkpath(parent);
    }
    // Runs a clone to its end; the events in order.
    QList<Event> cloneToEnd(const RepositoryCloner::Options& options, bool* started = nullptr) {
        // The callback holds references to events and done. Both are declared before the cloner,
        // so they are destroyed after it.
        QList<Event> events;
        bool done = false;
        RepositoryCloner cloner;
        const bool ok = cloner.clone(options, [&](const Event& event) {
            events.append(event);
            // An error event does not count as an end. Only finished or failed releases the wait
            // below.
            if (event.kind == Event::Kind::finished || event.kind == Event::Kind::failed) done = true;
        });
        if (started) *started = ok;
        // A refused request returns false and sends no end event, so waiting for one would run
        // into the 60 second limit.
        if (ok) {
            EXPECT_TRUE(waitUntil([&] { return done; }, 60000));
        }
        return events;
    }
    static QString screenText(const QList<Event>& events) {
        // Git redraws its progress line with carriage returns. Feeding the output to a screen
        // gives the text a user would see, not each redraw in a row.
        TerminalScreen screen(24, 500);
        for (const Event& event : events)
            if (event.kind == Event::Kind::output) screen.feed(event.text);
        return screen.plainText();
    }
    QString root;
    QString parent;
    std::unique_ptr<plix::testing::GitDaemon> daemon;
};

TEST_F(GitRemote, BranchesDefaultFirstAndEmptyRepository) {
    const auto listed = RepositoryCloner::remoteBranches(daemon->url("shop.git"));
    ASSERT_TRUE(listed) << listed.error().message.toStdString();
    // The default branch comes first and the rest follow in the number-aware order, so trunk
    // stands before feature/x, and v2 before v10.
    EXPECT_EQ(listed->branches, (QStringList{"trunk", "feature/x", "it's", "v2", "v10"}));
    EXPECT_EQ(listed->defaultBranch, QString("trunk"));

    const auto empty = RepositoryCloner::remoteBranches(daemon->url("empty.git"));
    ASSERT_TRUE(empty) << empty.error().message.toStdString();
    // A repository without commits is a success with nothing in it, not an error.
    EXPECT_EQ(*empty, RepositoryCloner::RemoteBranches{});

    const auto missing = RepositoryCloner::remoteBranches(daemon->url("missing.git"));
    ASSERT_FALSE(missing);
    // The daemon's own wording has to reach the message, so a missing repository can be told from
    // other failures.
    EXPECT_TRUE(missing.error().message.contains("not exported")) << missing.error().message.toStdString();
    EXPECT_EQ(RepositoryCloner::remoteBranches("not a url").error().message,
              "That doesn't look like a Git repository URL.");
}

TEST_F(GitRemote, ListingEndsWhenCancelledOrAtTheLimit) {
    // A peer that accepts and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname reads back below for the
    // URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing calls accept. The kernel completes connections for a listening socket by itself, so
    // git connects and then waits for an answer that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const QString url = QStringLiteral("git://127.0.0.1:%1/shop.git").arg(ntohs(address.sin_port));

    // The flag is shared between this thread, which is blocked in remoteBranches, and the thread
    // that sets it 300 ms later, so it is atomic and held by shared_ptr.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::thread cancel([cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto listed = RepositoryCloner::remoteBranches(url, cancelled);
    // The join stands before the assertions: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable would end the whole process.
    cancel.join();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "Git couldn't reach the repository.");
    // The bound is loose on purpose. It tells a listing that stopped on the flag from one that
    // went on waiting for the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    // The limit is a static member shared by the whole process, so it is put back before the
    // result is checked and later listings keep the usual value.
    const int saved = RepositoryCloner::remoteListingSeconds;
    RepositoryCloner::remoteListingSeconds = 1;
    const auto limited = RepositoryCloner::remoteBranches(url);
    RepositoryCloner::remoteListingSeconds = saved;
    EXPECT_FALSE(limited);
    ::close(silent);
}

// The quote in the branch and the space in the folder name both have to reach git as single
// arguments.
TEST_F(GitRemote, CloneABranchWithAQuoteShowsProgress) {
    const QList<Event> events = cloneToEnd({daemon->url("shop.git"), "it's", "my shop", parent});
    // This guards the indexing below: first(), last() and size() - 2 need that many events.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first(), Event::step("Cloning repository…"));
    EXPECT_EQ(events[events.size() - 2], Event::stepFinished("clone"));
    EXPECT_EQ(events.last(), Event::finished());
    const QString screen = screenText(events);
    EXPECT_TRUE(screen.contains("Cloning into 'my shop'...")) << screen.toStdString();
    // Git shows progress when its error output is a terminal or when it is asked to, so a
    // percentage here proves that one of the two holds for the clone.
    EXPECT_TRUE(screen.contains("100%")) << screen.toStdString();
    EXPECT_EQ(git(parent + "/my shop", {"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "it's");
}

TEST_F(GitRemote, FailingClonesAndRefusedRequests) {
    QList<Event> events = cloneToEnd({daemon->url("shop.git"), "nope", "a", parent});
    ASSERT_FALSE(events.isEmpty());
    // 128 is the status git exits with on a fatal error, and it is passed on unchanged.
    EXPECT_EQ(events.last(), Event::failed(128));
    // The sentence is found in the whole screen text, with the "Cloning into" line still in it, so
    // the caller need not cut out the error line.
    EXPECT_EQ(RepositoryCloner::gitErrorMessage(screenText(events)),
              QString("The branch doesn't exist in this repository."));
    EXPECT_FALSE(QFileInfo::exists(parent + "/a"));

    QFile file(parent + "/taken");
    // An empty plain file is enough to block the name. The check is for anything at that path, not
    // just for a folder.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Preset to true, so that the false expected below must have been written by the call.
    bool started = true;
    events = cloneToEnd({daemon->url("shop.git"), "", "taken", parent}, &started);
    EXPECT_FALSE(started);
    EXPECT_EQ(events, QList<Event>{Event::error("A folder named “taken” already exists in " + parent + ".")});
    events = cloneToEnd({"no url here", "", "b", parent}, &started);
    EXPECT_FALSE(started);
    EXPECT_EQ(events, QList<Event>{Event::error("That doesn't look like a Git repository URL.")});
}

// The runner with native and shell steps.
TEST(StepRunner, EventsOfNativeAndShellSteps) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("steps"));
    QList<Event> events;
    bool done = false;
    // Here done follows the latest event: it is true only while the last event recorded is an end.
    auto record = [&](const Event& event) {
        events.append(event);
        done = event.kind == Event::Kind::finished || event.kind == Event::Kind::failed;
    };
    {
        RepositoryCloner runner;
        // An empty list of steps finishes inside start() itself, as the check on the next line
        // does not wait.
        runner.start({}, record);
        EXPECT_EQ(events, QList<Event>{Event::finished()});
    }

    events.clear();
    done = false;
    bool thirdRan = false;
    RepositoryCloner runner;
    // The steps cover the ways a step can end. An empty result sends no output, "done b" is sent
    // as output with "\r\n" added, a report becomes a progress event, and a StepError sends its
    // message as output and fails the run with status 1.
    runner.start({Step{"a", "First…", Step::Native{[] { return QString(); }}, folder},
                  Step{"b", "Second…", Step::NativeReporting{[](const RepositoryCloner::Report& report) {
                           report("halfway");
                           return QString("done b");
                       }},
                       folder},
                  Step{"c", "Shell…", Step::Shell{"printf 'in %s\\n' \"$PWD\""}, folder},
                  Step{"d", "Gone…", Step::Native{[]() -> QString {
                           throw RepositoryCloner::StepError("The selected database service is gone.");
                       }},
                       folder},
                  Step{"e", "Never…", Step::Native{[&] {
                           thirdRan = true;
                           return QString();
                       }},
                       folder}},
                 record);
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    QList<Event> expected{Event::step("First…"),      Event::stepFinished("a"),    Event::step("Second…"),
                          Event::progress("halfway"), Event::output("done b\r\n"), Event::stepFinished("b"),
                          Event::step("Shell…")};
    ASSERT_GT(events.size(), expected.size());
    EXPECT_EQ(events.mid(0, expected.size()), expected);
    QString shellOutput;
    // Shell output may arrive in several pieces, so the events are joined up to the first one of
    // another kind, and at then marks where the rest begins.
    qsizetype at = expected.size();
    while (at < events.size() && events[at].kind == Event::Kind::output) shellOutput += events[at++].text;
    // The shell step runs in the step's own folder. The canonical path is compared because $PWD
    // may have its symbolic links resolved. The "\n" from printf arrives as "\r\n".
    EXPECT_EQ(shellOutput, "in " + QDir(folder).canonicalPath() + "\r\n");
    EXPECT_EQ(events.mid(at),
              (QList<Event>{Event::stepFinished("c"), Event::step("Gone…"),
                            Event::output("The selected database service is gone.\r\n"), Event::failed(1)}));
    EXPECT_FALSE(thirdRan);

    // A failing shell step gives its status once, nothing for its stop, and no later step.
    events.clear();
    done = false;
    // The same runner is started again after a failed run, so nothing of that run may stay behind.
    runner.start(
        {Step{"x", "Fails…", Step::Shell{"exit 128"}, folder}, Step{"y", "Never…", Step::Shell{"true"}, folder}},
        record);
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    // The condition is never true, so this just lets 300 ms pass in which a second failure or a
    // late event would show up.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(events, (QList<Event>{Event::step("Fails…"), Event::failed(128)}));
}

TEST(StepRunner, ReportsAfterTheRunnerIsGoneAreDropped) {
    // The step runs on another thread, so both flags are atomic. Were it run inside start(), the
    // call would not return, since release is set later.
    std::atomic<bool> release{false};
    std::atomic<bool> reported{false};
    QList<Event> events;
    auto runner = std::make_unique<RepositoryCloner>();
    runner->start({Step{"slow", "Slow…", Step::NativeReporting{[&](const RepositoryCloner::Report& report) {
                            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            report("late");
                            reported = true;
                            return QString("late result");
                        }},
                        "/"}},
                  [&](const Event& event) { events.append(event); });
    // The runner goes away while its step is still looping. The destructor must not wait for the
    // step, because release is set only on the next line.
    runner.reset();
    release = true;
    ASSERT_TRUE(waitUntil([&] { return reported.load(); }, 10000));
    waitUntil([] { return false; }, 200);
    // Just the step event sent before the runner was destroyed. The report, the result and the end
    // of the run are all missing, though the step itself ran on to its return.
    EXPECT_EQ(events, QList<Event>{Event::step("Slow…")});
}

}  // namespace
}  // namespace plix
