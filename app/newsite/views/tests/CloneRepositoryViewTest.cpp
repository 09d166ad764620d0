// The clone pane with a clock of the test's own: when the remote is listed, what it offers, its errors and the
// name and folder it fills; and once against a loopback git daemon.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <mutex>

#include "app/base/TessikConfig.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/GitDaemon.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/views/CloneRepositoryView.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/process/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;
using Branches = RepositoryCloner::RemoteBranches;

// Timers that fire only when the test moves the clock on.
class ManualClock {
public:
    // Stores the work with its due time and hands back a function that cancels it. Both closures
    // share the entry, so cancelling still works after the work has run. The scheduler itself
    // holds a pointer to the clock, which therefore has to outlive whatever schedules on it.
    InstallerOutputBuffer::Scheduler scheduler() {
        return [this](int delayMs, std::function<void()> work) -> std::function<void()> {
            auto entry = std::make_shared<Entry>(Entry{now_ + delayMs, std::move(work), false});
            entries_.push_back(entry);
            return [entry] { entry->cancelled = true; };
        };
    }
    // Time jumps to its new value before any work runs, so a timer started by that work counts
    // from the new time. With advance(1000), work due at 400 that schedules another 400 ms leaves
    // that one due at 1400, for a later call. The passes repeat until one runs nothing, which lets
    // work scheduled with no delay run in the same call.
    void advance(int ms) {
        now_ += ms;
        for (bool ran = true; ran;) {
            ran = false;
            // The loop walks a copy because work may schedule more, and appending to entries_
            // would invalidate the iterators.
            for (auto& entry : std::vector(entries_)) {
                if (entry->cancelled || entry->due > now_) continue;
                // Set before the call so that an entry runs once, even if its work moves the clock
                // again.
                entry->cancelled = true;
                entry->work();
                ran = true;
            }
        }
    }

private:
    // The cancelled flag also marks entries that have already run; they stay in the list and are
    // skipped.
    struct Entry {
        qint64 due;
        std::function<void()> work;
        bool cancelled;
    };
    qint64 now_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// A remote whose answer the test sets, counting the listings asked of it.
struct FakeRemote {
    // Listings arrive on a pool thread while the test thread counts them, so both take this lock.
    std::mutex lock;
    QStringList asked;
    // Tests replace the answer without the lock, so they do it before a listing starts or after
    // the previous one has settled.
    CloneRepositoryView::Listing answer = Branches{{"main", "dev"}, QString("main")};
    CloneRepositoryView::Listing list(const QString& repository) {
        std::lock_guard guard(lock);
        asked << repository;
        return answer;
    }
    int count() {
        std::lock_guard guard(lock);
        return int(asked.size());
    }
};

QStringList entries(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    return texts;
}

class ClonePane : public ::testing::Test {
protected:
    // The pane takes an address from the clipboard into an empty field when it is shown, so
    // leftover text would change what the cases start from.
    void SetUp() override {
        sites = ::plix::testing::parkedSitesFolder();
        QGuiApplication::clipboard()->clear();
    }
    // The clipboard is the process's: a later case's clone page would take what is left there.
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
    // The closures read the fixture's members when they are called, so a test can change the
    // remote's answer or the taken names after the pane is shown. The flag passed to listBranches
    // is ignored, since the fake answers at once.
    CloneRepositoryView::Environment environment() {
        CloneRepositoryView::Environment e;
        e.schedule = clock.scheduler();
        e.listBranches = [this](const QString& repository, std::shared_ptr<std::atomic<bool>>) {
            return remote.list(repository);
        };
        e.isSiteNameTaken = [this](const QString& slug) { return taken.contains(slug); };
        return e;
    }
    // Shows the pane in a window of its own.
    CloneRepositoryView* show(WizardViewModel& wizard) {
        // Replacing the window destroys the previous one together with its pane, so a pane pointer
        // from an earlier show() must not be used afterwards.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        auto* pane = new CloneRepositoryView(wizard, environment());
        layout->addWidget(pane);
        window->resize(560, 460);
        window->show();
        window->activateWindow();
        // Focus checks need an active window. This is an EXPECT because an ASSERT returns without
        // a value, which does not compile in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return pane;
    }
    void type(CloneRepositoryView* pane, const QString& text) { QTest::keyClicks(pane->repositoryField(), text); }
    // The listing runs on a pool thread; its answer comes back through the event loop.
    bool settles(WizardViewModel& wizard) {
        // This waits in real time, up to 10 seconds, while the pane's timers follow the manual
        // clock. The clock therefore has to be moved past the delay first, or the check stays
        // pending until the timeout.
        return waitUntil([&] { return !wizard.cloneRemoteChecking(); }, 10000);
    }
    QString sites;
    ManualClock clock;
    FakeRemote remote;
    QStringList taken;
    std::unique_ptr<QWidget> window;
};

TEST_F(ClonePane, TheRemoteIsListedOnceTypingPauses) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    CloneRepositoryView* pane = show(wizard);
    EXPECT_TRUE(pane->repositoryField()->hasFocus());
    EXPECT_EQ(pane->repositoryField()->placeholderText(), "https://github.com/owner/repo or owner/repo");
    // The pause counts from the last change. The second piece is typed at 300 ms, so at 600 ms
    // only 300 have passed since it and nothing is listed; a timer left over from the first piece
    // would have fired by then if its delay is 400. The further 100 ms complete the pause.
    type(pane, "owner/re");
    clock.advance(300);
    type(pane, "po");
    clock.advance(300);
    // Gives a listing started too early the time to reach the fake from its pool thread; without
    // the wait a count of 0 would prove little.
    QTest::qWait(50);
    EXPECT_EQ(remote.count(), 0);
    EXPECT_TRUE(wizard.cloneRemoteChecking());
    EXPECT_EQ(pane->branchField()->placeholderText(), "Loading branches…");
    EXPECT_TRUE(pane->branchProgress()->isVisibleTo(pane));
    clock.advance(100);
    ASSERT_TRUE(settles(wizard));
    EXPECT_EQ(remote.asked, QStringList{"owner/repo"});

    // The branches, the default first and marked, in a picker; the default selected.
    EXPECT_TRUE(pane->branchPicker()->isVisibleTo(pane));
    EXPECT_FALSE(pane->branchField()->isVisibleTo(pane));
    EXPECT_EQ(entries(pane->branchPicker()), (QStringList{"main (default)", "dev"}));
    EXPECT_EQ(wizard.cloneBranch(), "main");
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the test emits it
    // itself. Index 1 is "dev", and the wizard gets the bare branch name without the picker's
    // "(default)" mark.
    emit pane->branchPicker()->activated(1);
    EXPECT_EQ(wizard.cloneBranch(), "dev");
    // The name follows the repository.
    EXPECT_EQ(wizard.name(), "repo");
    EXPECT_EQ(pane->projectFooter()->text(), "The project will be available as repo.test");
    // Nothing more is listed without a change.
    clock.advance(5000);
    QTest::qWait(50);
    EXPECT_EQ(remote.count(), 1);
}

TEST_F(ClonePane, BranchesOfAnAddressAndOfRemotesWithoutADefault) {
    struct Case {
        QString repository;
        CloneRepositoryView::Listing answer;
        QString branch;
        bool picker;
    };
    // The four cases in order: a branch named in the address is selected if the remote has it; one
    // the remote lacks gives way to the default; without a default the first branch listed is
    // taken; and with no branches the choice stays empty and the text field is shown instead of
    // the picker.
    const QList<Case> cases{
        {"https://github.com/owner/repo/tree/dev", Branches{{"main", "dev"}, QString("main")}, "dev", true},
        {"https://github.com/owner/repo/tree/gone", Branches{{"main", "dev"}, QString("main")}, "main", true},
        {"owner/repo", Branches{{"trunk", "v2"}, std::nullopt}, "trunk", true},
        {"owner/empty", Branches{{}, std::nullopt}, "", false},
    };
    for (const Case& c : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        remote.answer = c.answer;
        CloneRepositoryView* pane = show(wizard);
        wizard.setCloneRepository(c.repository);
        clock.advance(CloneRepositoryView::remoteCheckDelayMs);
        ASSERT_TRUE(settles(wizard));
        EXPECT_EQ(wizard.cloneBranch(), c.branch) << c.repository.toStdString();
        EXPECT_EQ(pane->branchPicker()->isVisibleTo(pane), c.picker) << c.repository.toStdString();
        if (!c.picker) {
            EXPECT_EQ(pane->branchField()->placeholderText(), "Default branch");
        }
        // Destroys the pane before the wizard it was built on, which ends with this iteration.
        window.reset();
    }
}

TEST_F(ClonePane, AnUnreachableRemoteOffersTryAgain) {
    remote.answer = std::unexpected(
        RepositoryCloner::RemoteBranchesError{"The repository wasn't found, or your Git account can't access it."});
    WizardViewModel wizard([](const PromptBuildStart&) {});
    CloneRepositoryView* pane = show(wizard);
    type(pane, "owner/private");
    clock.advance(CloneRepositoryView::remoteCheckDelayMs);
    ASSERT_TRUE(settles(wizard));
    EXPECT_EQ(wizard.cloneRemoteError(), "The repository wasn't found, or your Git account can't access it.");
    EXPECT_TRUE(pane->tryAgainButton()->isVisibleTo(pane));
    // The result of save() is not checked, so the case does not depend on the picture being
    // written.
    window->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/clone-setup-screenshots/clone-pane-error.png"));

    // The first listing has settled, so the new answer is picked up by the retry alone.
    remote.answer = Branches{{"main"}, QString("main")};
    pane->tryAgainButton()->click();
    // The click clears the error at once, but the new listing still waits for the usual delay. The
    // same address is asked for twice, which shows that a retry goes ahead although the text has
    // not changed.
    EXPECT_EQ(pane->remoteCheckAttempt(), 1);
    EXPECT_EQ(wizard.cloneRemoteError(), std::nullopt);
    EXPECT_FALSE(pane->tryAgainButton()->isVisibleTo(pane));
    clock.advance(CloneRepositoryView::remoteCheckDelayMs);
    ASSERT_TRUE(settles(wizard));
    EXPECT_EQ(remote.asked, (QStringList{"owner/private", "owner/private"}));
    EXPECT_EQ(wizard.cloneBranch(), "main");
}

TEST_F(ClonePane, AnInvalidRepositoryIsFlaggedOnlyOnceItSettles) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    CloneRepositoryView* pane = show(wizard);
    // The footer's delay is longer than the listing's and restarts with typing. After the "!" 1000
    // ms are not enough, although 2000 have passed since the first text; the next 500 bring the
    // pause to 1500 and the repository counts as settled.
    type(pane, "not a repo");
    clock.advance(1000);
    EXPECT_FALSE(pane->repositoryFooter()->isVisibleTo(pane));
    type(pane, "!");
    clock.advance(1000);
    EXPECT_FALSE(pane->repositorySettled());
    EXPECT_FALSE(pane->repositoryFooter()->isVisibleTo(pane));
    clock.advance(500);
    EXPECT_TRUE(pane->repositorySettled());
    EXPECT_TRUE(pane->repositoryFooter()->isVisibleTo(pane));
    EXPECT_EQ(pane->repositoryFooter()->text(), "Enter an HTTPS or SSH clone URL, or owner/repo for GitHub.");
    // Typing again hides it; leaving the field shows it at once.
    type(pane, "x");
    EXPECT_FALSE(pane->repositoryFooter()->isVisibleTo(pane));
    // Moving the focus away settles the field without the clock being advanced.
    pane->nameField()->setFocus();
    EXPECT_TRUE(pane->repositoryFooter()->isVisibleTo(pane));
    QTest::qWait(50);
    // An invalid repository is not sent to the remote, so it leaves neither a listing error nor a
    // project name behind.
    EXPECT_EQ(remote.count(), 0);
    EXPECT_FALSE(wizard.cloneRemoteError().has_value());
    EXPECT_TRUE(wizard.name().isEmpty());
}

TEST_F(ClonePane, TheClipboardFillsAnEmptyField) {
    struct Case {
        QString clipboard;
        QString before;
        QString after;
    };
    // Full addresses are taken with the surrounding white space trimmed. A bare owner/repo is left
    // alone although the field accepts it when typed, as is an address with a space inside, and
    // text already in the field wins over the clipboard.
    const QList<Case> cases{{"  https://example.com/team/shop.git\n", "", "https://example.com/team/shop.git"},
                            {"git@example.com:team/shop.git", "", "git@example.com:team/shop.git"},
                            {"ssh://git@example.com/team/shop.git", "", "ssh://git@example.com/team/shop.git"},
                            {"owner/repo", "", ""},
                            {"hello world", "", ""},
                            {"https://example.com/team/my shop.git", "", ""},
                            {"https://example.com/team/shop.git", "owner/mine", "owner/mine"}};
    for (const Case& c : cases) {
        QGuiApplication::clipboard()->setText(c.clipboard);
        WizardViewModel wizard([](const PromptBuildStart&) {});
        // Set before the pane exists, because the pane looks at the clipboard as it comes up and
        // must find the field's earlier text by then.
        wizard.setCloneRepository(c.before);
        CloneRepositoryView* pane = show(wizard);
        EXPECT_EQ(wizard.cloneRepository(), c.after) << c.clipboard.toStdString();
        EXPECT_EQ(pane->repositoryField()->text(), c.after);
        window.reset();
    }
}

TEST_F(ClonePane, TheNameFollowsTheRepositoryUntilTheUserTypesOne) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    CloneRepositoryView* pane = show(wizard);
    // The name is the last part of the address without ".git", so this gives "my-app".
    type(pane, "https://example.com/team/my-app.git");
    EXPECT_EQ(wizard.name(), "my-app");
    EXPECT_EQ(pane->nameField()->text(), "my-app");
    // Typing into the name field makes the name the user's own: "my-app" becomes "my-app-2", and
    // the next repository no longer replaces it.
    QTest::keyClicks(pane->nameField(), "-2");
    wizard.setCloneRepository("owner/other");
    EXPECT_EQ(wizard.name(), "my-app-2");
    pane->nameField()->clear();
    // clear() does not emit textEdited, which Qt reserves for the user's edits, so the signal is
    // sent by hand. An emptied name follows the repository again, which is why "owner/third"
    // yields "third".
    emit pane->nameField()->textEdited({});
    wizard.setCloneRepository("owner/third");
    EXPECT_EQ(wizard.name(), "third");
    wizard.setCloneRepository("not a repo");
    EXPECT_EQ(wizard.name(), "");
}

TEST_F(ClonePane, TakenNamesAndTheFolderPicker) {
    ASSERT_TRUE(QDir().mkpath(sites + "/shop"));
    taken = {"blog"};
    WizardViewModel wizard([](const PromptBuildStart&) {});
    CloneRepositoryView* pane = show(wizard);
    // One parked folder: no picker, and the chosen folder stays.
    EXPECT_FALSE(pane->folderPicker()->isVisibleTo(pane));
    // Names are compared in their site form: "Shop" meets the folder "shop", "Blog" meets the
    // taken site "blog", and "New Shop" becomes "new-shop", which is free.
    const struct {
        QString name;
        QString footer;
    } cases[] = {{"Shop", "A folder named “shop” already exists"},
                 {"Blog", "blog.test is already taken"},
                 {"New Shop", "The project will be available as new-shop.test"}};
    for (const auto& c : cases) {
        wizard.setName(c.name);
        EXPECT_EQ(pane->projectFooter()->text(), c.footer);
    }
    // A site of the name wins over a folder of the name.
    taken << "shop";
    wizard.setName("shop");
    EXPECT_EQ(pane->projectFooter()->text(), "shop.test is already taken");
    // Nothing in this name can be used in a site name, so there is no address to announce and the
    // footer is hidden.
    wizard.setName("!!!");
    EXPECT_FALSE(pane->projectFooter()->isVisibleTo(pane));

    // Two parked folders: the picker offers both, shortened with "~".
    taken.clear();
    const QString other = QDir::homePath() + "/Code";
    ASSERT_TRUE(QDir().mkpath(other));
    TessikConfig config = TessikConfig::defaults();
    // The configuration is written before the second wizard and its pane are made, so that they
    // start with both folders.
    config.paths = {sites, other};
    ::plix::testing::writeFile(TessikConfig::folder() + "config.json", config.encode());
    WizardViewModel second([](const PromptBuildStart&) {});
    CloneRepositoryView* two = show(second);
    ASSERT_TRUE(two->folderPicker()->isVisibleTo(two));
    // value(1) gives an empty string if the entry is missing, so a short list fails the comparison
    // instead of crashing.
    EXPECT_EQ(entries(two->folderPicker()).value(1), "~/Code");
    emit two->folderPicker()->activated(1);
    EXPECT_EQ(second.workingDirectory(), other);
    // The folder "shop" exists in the first parked folder but not in the one now chosen, and the
    // taken names were cleared, so the same name is free here.
    second.setName("shop");
    EXPECT_EQ(two->projectFooter()->text(), "The project will be available as shop.test");
    window->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/clone-setup-screenshots/clone-pane.png"));
}

TEST_F(ClonePane, ARealRemoteOffersItsBranchesDefaultFirst) {
    const QString root = QString::fromStdString(::plix::testing::makeTempDir("origin"));
    const QString work = root + "/work";
    ::plix::testing::writeFile(work + "/README", "shop");
    // Naming the first branch keeps the test independent of the default branch name in the
    // machine's Git settings.
    plix::testing::git(work, {"init", "-q", "-b", "trunk"});
    plix::testing::git(work, {"add", "README"});
    plix::testing::git(work, {"commit", "-q", "-m", "first"});
    // "alpha" sorts before "trunk", so finding "trunk" first in the picker shows that the default
    // is moved to the front and not merely sorted there.
    for (const QString branch : {"alpha", "zeta"}) plix::testing::git(work, {"branch", branch});
    plix::testing::git(root, {"clone", "-q", "--bare", work, root + "/served/shop.git"});
    plix::testing::GitDaemon daemon(root + "/served");

    WizardViewModel wizard([](const PromptBuildStart&) {});
    // This local hides the fixture's folder path of the same name.
    SitesViewModel sites(SitesViewModel::Environment{});
    CloneRepositoryView::Environment real = CloneRepositoryView::Environment::standard(sites);
    real.isSiteNameTaken = [](const QString&) { return false; };
    // Locals are destroyed in reverse order, so the frame and its pane go before the environment,
    // the sites model, the wizard and the daemon.
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    auto* pane = new CloneRepositoryView(wizard, real);
    layout->addWidget(pane);
    frame.show();
    wizard.setCloneRepository(daemon.url("shop.git"));
    // This pane runs on the standard environment's own timers, so the wait covers the real pause
    // and the exchange with the daemon.
    ASSERT_TRUE(waitUntil([&] { return pane->remote().has_value(); }, 30000));
    EXPECT_EQ(entries(pane->branchPicker()), (QStringList{"trunk (default)", "alpha", "zeta"}));
    EXPECT_EQ(wizard.cloneBranch(), "trunk");
    EXPECT_EQ(wizard.name(), "shop");
}

}  // namespace
}  // namespace plix
