// Settings → Sharing against a stand-in tunnel client at <base>/bin/ravlin that prints a prepared `info` (held back
// while a "hold" file exists) and records every other command; the sign-in against the loopback OAuth server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/settings/RavlinSettingsScreen.h"
#include "app/integrations/tests/AccountsFixture.h"
#include "app/settings/SettingsPageComponents.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/oauth/tests/FakeOAuthServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readAll;
using plix::testing::waitUntil;
using plix::testing::writeAll;

// `plan` and `server` are plain text and get their quotes here. `domain` and `servers` are raw
// JSON, so a domain has to bring its own quotes, as in "share.team.test" with them, while the
// default is the bare word null.
QByteArray info(const QString& plan, const QString& server = "eu-1", const QString& domain = "null",
                const QByteArray& servers = R"([{"key":"eu-1","region":"Europe","plan":"pro","available":true},)"
                                            R"({"key":"free","region":"Anywhere","plan":"free","available":true},)"
                                            R"({"key":"us-1","region":"US East","plan":"pro","available":true},)"
                                            R"({"key":"ap-1","region":"Asia","plan":"pro","available":false}])") {
    return R"({"token":"tok-77","plan":")" + plan.toUtf8() + R"(","version":"v1","latency":"1ms","default_server":")" +
           server.toUtf8() + R"(","default_domain":)" + domain.toUtf8() + R"(,"servers":)" + servers +
           R"(,"custom_domains":[{"name":"share.team.test","server":"us-1"},{"name":"eu.team.test","server":"eu-1"}]})"
           "\n";
}

// The pane under test talks to a RavlinPlatform, which shares the accounts model with the test. A
// test prepares the `info` output, opens the pane with `show`, waits for the load, then works the
// widgets and compares the commands the script wrote down.
class SharingPane : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::standard().set(QStringLiteral("ravlinServiceURL"), fake.address);
        // Each test starts without a copy of an earlier load.
        RavlinConfiguration::removeCached();
        integrations = accounts.model.get();
        ravlin = std::make_unique<RavlinPlatform>(*integrations);
        // `info` is answered but not recorded. Other commands are written one per line, joined by
        // spaces and without `--silent` and `--no-interaction`, so expected texts hold just the
        // part that differs. The hold is checked every 10 ms, and the output is read only after it
        // ends.
        folder = plix::testing::installClientStandIn(
            "#!/bin/bash\n"
            "here=$(dirname \"$0\")\n"
            "if [ \"$1\" = info ]; then\n"
            "  while [ -e \"$here/hold\" ]; do sleep 0.01; done\n"
            "  cat \"$here/info\"; exit 0\n"
            "fi\n"
            "args=(); for a in \"$@\"; do case $a in --silent|--no-interaction) ;; *) args+=(\"$a\") ;; esac; done\n"
            "printf '%s\\n' \"${args[*]}\" >> \"$here/commands\"\n");
    }
    void TearDown() override {
        // A held `info` would keep its thread, and the process, from ending.
        release();
        // The screen was built with a reference to the platform, so it has to go first.
        screen.reset();
        ravlin.reset();
    }
    // Can also be called while a load is held: the script opens the file after the hold is over,
    // so the latest content counts.
    void prints(const QByteArray& output) { writeAll(folder + "/info", output); }
    void hold() { writeAll(folder + "/hold", ""); }
    void release() { QFile::remove(folder + "/hold"); }
    QString commands() const { return QString::fromUtf8(readAll(folder + "/commands")); }
    // Builds a new pane each time and drops the former one, so the returned reference and any
    // widget found earlier are good only until the next call.
    RavlinScreen& show() {
        screen = std::make_unique<RavlinScreen>(*ravlin);
        screen->resize(800, 700);
        screen->show();
        return *screen;
    }
    // Needs a signed-in account: a load that ends in an error or without a token never gets there
    // and runs into the timeout. Such tests wait for the message or the connect button.
    bool loaded() {
        return waitUntil([&] { return !screen->loading() && screen->connected(); });
    }
    // Pending events run first so that rows still being rebuilt are included. Visibility is
    // measured relative to the pane, so the answer does not depend on the window being on screen.
    QStringList rowTexts() const {
        QCoreApplication::processEvents();
        QStringList texts;
        for (auto* label : screen->findChildren<QLabel*>())
            if (label->isVisibleTo(screen.get()) && !label->text().isEmpty()) texts << label->text();
        return texts;
    }
    // Gives null when no child has that name, which the tests use to show that a row is absent.
    // That differs from a button that exists but is hidden.
    template <class T>
    T* find(const char* name) const {
        return screen->findChild<T*>(name);
    }
    // Chooses by the key stored with an item, not by its label. `setCurrentIndex` does not emit
    // `activated`, which Qt reserves for a choice by the user, so the signal is sent by hand. It
    // is sent even if the index stays the same, like a user choosing the current entry again.
    void pick(QComboBox* picker, const QString& value) {
        ASSERT_TRUE(picker);
        const int index = picker->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
    // The commands run once the picker's change has been committed.
    bool ran(const QString& expected) {
        // The whole record is compared, so an extra command or another order fails. The record
        // keeps growing during a test, and later expectations have to repeat the earlier lines
        // unless the file is removed.
        return waitUntil([&] { return commands() == expected; }, 10000);
    }

    plix::testing::TestAccounts accounts;
    plix::testing::FakeOAuthServer fake;
    IntegrationViewModel* integrations = nullptr;
    std::unique_ptr<RavlinPlatform> ravlin;
    std::unique_ptr<RavlinScreen> screen;
    QString folder;
};

TEST_F(SharingPane, WithoutACachedCopyItLoadsThenShowsThePlanAndThePickers) {
    // Held before the pane opens; otherwise the load could finish before the loading row is looked
    // at.
    hold();
    prints(info("pro", "us-1", R"("share.team.test")"));
    show();
    EXPECT_TRUE(screen->loading());
    EXPECT_TRUE(rowTexts().contains("Loading configuration...")) << rowTexts().join(" | ").toStdString();
    EXPECT_FALSE(find<QComboBox>("serverPicker"));
    // Unlike the picker, this button already exists during the load and is merely hidden.
    EXPECT_FALSE(find<QPushButton>("manageAccount")->isVisibleTo(screen.get()));
    release();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(screen->serverKey(), "us-1");
    EXPECT_EQ(screen->customDomain(), "share.team.test");
    EXPECT_EQ(find<QLabel>("ravlinPlan")->text(), "<b>Ravlin Pro</b>");
    EXPECT_TRUE(find<QPushButton>("manageAccount")->isVisibleTo(screen.get()));
    // The label joins the domain with the server it belongs to, so both can be read from one
    // entry.
    EXPECT_EQ(find<QComboBox>("domainPicker")->currentText(), "share.team.test - us-1");
    // The load made the record the integrations list shows.
    ASSERT_TRUE(waitUntil([&] { return integrations->ofType("ravlin").size() == 1; }));
    EXPECT_EQ(integrations->ofType("ravlin")[0]->accessToken, "tok-77");
    // The picture is for looking at; whether it could be written is not checked.
    screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-pro.png"));
}

TEST_F(SharingPane, TheServerPickerListsEveryServerAndSeparatesTheFreeOne) {
    prints(info("pro"));
    show();
    ASSERT_TRUE(loaded());
    QComboBox* servers = find<QComboBox>("serverPicker");
    QStringList labels;
    for (int i = 0; i < servers->count(); ++i) labels << servers->itemText(i);
    // The free server is second in the client's list, so the separator lands at index 2 and pushes
    // the later servers to 3 and 4. The order of the client is otherwise kept.
    EXPECT_EQ(labels, QStringList({"Europe - eu-1", "Anywhere - free", "", "US East - us-1", "Asia - ap-1"}));
    auto* model = qobject_cast<QStandardItemModel*>(servers->model());
    // Qt marks a combo box separator through the accessible description of its item, which tells
    // it apart from an entry that merely has no text.
    EXPECT_EQ(model->item(2)->accessibleDescription(), "separator");
    // "ap-1" is reported with `available` false: it is still listed, but it cannot be chosen.
    EXPECT_FALSE(model->item(4)->isEnabled());
    EXPECT_TRUE(model->item(3)->isEnabled());

    // Without a "free" server there is no separator.
    prints(info("pro", "eu-1", "null", R"([{"key":"eu-1","region":"Europe","plan":"pro","available":true}])"));
    screen->loadConfiguration();
    // The four servers of the first load stay until the second one arrives, so the count is
    // awaited together with the picker.
    ASSERT_TRUE(
        waitUntil([&] { return screen->configuration().servers.size() == 1 && find<QComboBox>("serverPicker"); }));
    EXPECT_EQ(find<QComboBox>("serverPicker")->count(), 1);
}

TEST_F(SharingPane, ThePickersRunTheClientsCommands) {
    prints(info("pro", "eu-1"));
    show();
    ASSERT_TRUE(loaded());
    // The server it has: nothing to send.
    pick(find<QComboBox>("serverPicker"), "eu-1");
    // A command that must not run cannot be waited for, so the test allows a short while for one
    // to show up.
    QTest::qWait(50);
    EXPECT_EQ(commands(), "");

    // A domain on another server: the server follows it, and only the domain command runs.
    pick(find<QComboBox>("domainPicker"), "share.team.test");
    ASSERT_TRUE(ran("default-domain share.team.test --server=us-1\n")) << commands().toStdString();
    EXPECT_EQ(screen->serverKey(), "us-1");
    EXPECT_EQ(find<QComboBox>("serverPicker")->currentData().toString(), "us-1");

    // Another server clears the domain.
    pick(find<QComboBox>("serverPicker"), "free");
    // The first line is left over from the previous step; this choice adds the other two. The
    // server is set before the domain is cleared.
    ASSERT_TRUE(ran("default-domain share.team.test --server=us-1\ndefault-server free\ndefault-domain:clear\n"))
        << commands().toStdString();
    EXPECT_FALSE(screen->customDomain());
    EXPECT_EQ(find<QComboBox>("domainPicker")->currentText(), "No Custom Domain");

    // "No Custom Domain" clears it, also when none was chosen.
    QFile::remove(folder + "/commands");
    // The entry "No Custom Domain" carries an empty string as its key.
    pick(find<QComboBox>("domainPicker"), "");
    ASSERT_TRUE(ran("default-domain:clear\n")) << commands().toStdString();
}

TEST_F(SharingPane, ASlowLoadAfterAnEditKeepsTheSelection) {
    // Goes through the real decoder, so the copy has the same shape as one left by an earlier
    // load.
    RavlinConfiguration cached = *RavlinConfiguration::decode(info("pro", "eu-1"));
    RavlinConfiguration::cache(cached);
    // Keeps the load started by `show` unfinished until the picker has been used, which is the
    // overlap this test is about.
    hold();
    prints(info("free", "us-1"));
    show();
    // The cached copy at once, without the loading row.
    EXPECT_FALSE(screen->loading());
    EXPECT_EQ(screen->serverKey(), "eu-1");
    pick(find<QComboBox>("serverPicker"), "us-1");
    // The domain is cleared along with a change of server even though none was set.
    ASSERT_TRUE(ran("default-server us-1\ndefault-domain:clear\n")) << commands().toStdString();
    release();
    // The copy says "pro" and the held output "free", so the plan shows when the slow load has
    // arrived. The plan is taken from it although the selection was edited.
    ASSERT_TRUE(waitUntil([&] { return screen->configuration().plan == "free"; }));
    EXPECT_EQ(screen->serverKey(), "us-1");
    EXPECT_EQ(find<QLabel>("ravlinPlan")->text(), "<b>Ravlin Free</b>");

    // Without an edit meanwhile, a load takes the selections too.
    prints(info("free", "free"));
    screen->loadConfiguration();
    ASSERT_TRUE(waitUntil([&] { return screen->serverKey() == "free"; }));
}

TEST_F(SharingPane, ThePlanDecidesTheDomainPickerTheHelpAndTheUpgradeButton) {
    struct Case {
        QString plan;
        bool domainEnabled;
        bool upgrade;
        const char* help;
    };
    // The domain picker needs the plan to be exactly "pro". "team pro" therefore has it disabled
    // and shows the upgrade help, but it is not offered the upgrade button, which belongs to
    // "free".
    const Case cases[] = {
        {"free", false, true, "upgrade to the Pro version"},
        {"pro", true, false, "automatically set to the server of the domain"},
        {"team pro", false, false, "upgrade to the Pro version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan.toStdString());
        prints(info(c.plan));
        show();
        // A new pane may start with the copy of the case before, so the wait is for this case's
        // plan and not just for a picker.
        ASSERT_TRUE(
            waitUntil([&] { return screen->configuration().plan == c.plan && find<QComboBox>("domainPicker"); }));
        EXPECT_EQ(find<QComboBox>("domainPicker")->isEnabled(), c.domainEnabled);
        // The button is not created at all for the other plans, so the check is for its absence
        // and not for its visibility.
        EXPECT_EQ(find<QPushButton>("upgradeToPro") != nullptr, c.upgrade);
        EXPECT_TRUE(screen->configurationView()->domainHelp()->text().contains(c.help));
        if (c.plan == "free") screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-free.png"));
    }
    // The pane of the last case is still open. Each word of the plan gets a capital: "team pro"
    // reads "Team Pro".
    EXPECT_EQ(find<QLabel>("ravlinPlan")->text(), "<b>Ravlin Team Pro</b>");
}

TEST_F(SharingPane, LoadErrorsShowTrimmedOrAsInvalidData) {
    struct Case {
        QByteArray output;
        QString shown;
    };
    // Output that is text but no JSON is shown as the client wrote it, without the space around
    // it. Output that is not valid UTF-8 cannot be shown, so a fixed sentence takes its place.
    const Case cases[] = {
        {"\n  This is not JSON \n\n", "This is not JSON"},
        {"\xff\xfe{", "Invalid configuration data"},
    };
    for (const Case& c : cases) {
        prints(c.output);
        // A new pane for each case, so the message found below cannot be the one from the case
        // before.
        show();
        ASSERT_TRUE(waitUntil([&] { return screen->errorMessage().has_value(); }));
        EXPECT_EQ(*screen->errorMessage(), c.shown);
        EXPECT_EQ(find<QLabel>("ravlinError")->text(), c.shown);
        // The signed-out rows stay, with the button to connect.
        EXPECT_TRUE(find<QPushButton>("connectWithRavlin"));
    }
    screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-error.png"));
}

TEST_F(SharingPane, AServiceThatCannotBeReachedReadsAsASentenceWithTheClientsTextUnderDetails) {
    // The real client, sent to a loopback port where nothing listens.
    QTcpServer closed;
    // The system picks a free port, and closing the socket gives it up again. This yields an
    // address that refuses connections without a fixed port number that might be in use.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/.ravlin"));
    writeAll(QDir::homePath() + "/.ravlin/config.yml",
             "platform_url: 'http://127.0.0.1:" + QByteArray::number(port) + "'\n");
    // `QFile::copy` does not overwrite, so the script has to be removed before the real client can
    // take its place.
    QFile::remove(RavlinConfiguration::clientPath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(PLIX_RAVLIN_CLIENT), RavlinConfiguration::clientPath()));

    show();
    ASSERT_TRUE(waitUntil([&] { return screen->errorMessage().has_value(); }, 30000));
    EXPECT_EQ(*screen->errorMessage(),
              "Plix couldn't reach the sharing service. Check your internet connection and try again.");
    EXPECT_EQ(find<QLabel>("ravlinError")->text(), *screen->errorMessage());
    ASSERT_TRUE(screen->errorDetails().has_value());
    // The address appears in the details, while the sentence compared above is free of it.
    EXPECT_TRUE(screen->errorDetails()->contains("127.0.0.1")) << screen->errorDetails()->toStdString();
    // The client's text is there, folded away until asked for.
    auto* disclosure = find<SettingsDisclosureRow>("ravlinErrorDisclosure");
    ASSERT_TRUE(disclosure);
    auto* details = find<QLabel>("ravlinErrorDetails");
    ASSERT_TRUE(details);
    // The label is filled from the start and only hidden by the fold, so its text can be compared
    // before anything is opened.
    EXPECT_EQ(details->text(), *screen->errorDetails());
    EXPECT_FALSE(details->isVisibleTo(screen.get()));
    EXPECT_TRUE(find<QPushButton>("connectWithRavlin"));
    screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-unreachable.png"));
    disclosure->toggle();
    EXPECT_TRUE(details->isVisibleTo(screen.get()));
    screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-unreachable-details.png"));
}

TEST_F(SharingPane, ASignInThatFailsShowsItsMessageAndOneThatSucceedsReloads) {
    // An empty token makes this a valid answer from a signed-out client: the load succeeds and the
    // pane offers to connect.
    prints(
        R"({"token":"","plan":"","version":"v1","latency":"","default_server":"","default_domain":null,"servers":[],"custom_domains":[]})");
    plix::testing::StandInBrowser browser;
    fake.with([](auto& s) { s.denied = "access_denied"; });
    show();
    // `loaded` would time out here because nobody is signed in, so the connect button marks the
    // end of the load.
    ASSERT_TRUE(waitUntil([&] { return !screen->loading() && find<QPushButton>("connectWithRavlin"); }));
    find<QPushButton>("connectWithRavlin")->click();
    ASSERT_TRUE(waitUntil([&] { return screen->errorMessage() == std::optional<QString>("access_denied"); }));
    EXPECT_TRUE(find<QPushButton>("connectWithRavlin"));

    // The browser waits: the pane says so and offers to cancel.
    fake.with([](auto& s) { s.denied.clear(); });
    // Holds the return address back, so the pane stays in the waiting state long enough to be
    // checked.
    browser.hold = true;
    find<QPushButton>("connectWithRavlin")->click();
    ASSERT_TRUE(waitUntil([&] { return find<QPushButton>("cancelSignIn") != nullptr; }));
    // Starting again takes the earlier "access_denied" away before the new attempt has any result.
    EXPECT_FALSE(screen->errorMessage());
    EXPECT_TRUE(rowTexts().contains("Complete the sign in in your browser...")) << rowTexts().join(" | ").toStdString();
    screen->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/sharing-pane-waiting.png"));
    // The denied sign-in came back first: this one is the second.
    ASSERT_TRUE(browser.waitForReturns(2));
    // The client takes the token; its next info reports the account.
    prints(info("free"));
    // `back()` is the return of this second attempt; the first entry belongs to the denied one.
    // The new `info` is prepared before this call because the load that follows the saved token
    // reads it.
    EXPECT_TRUE(platform::oauth::OAuthClient::handleCallback(browser.returns.back()));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(screen->errorMessage());
    // The script drops `--no-interaction`, so the command is recorded as the bare word "token".
    // Only the start is compared, which leaves room for commands after it.
    EXPECT_TRUE(commands().startsWith("token\n")) << commands().toStdString();
}

}  // namespace
}  // namespace plix
