// The tunnel-service sign-in against a loopback OAuth server and a stand-in browser, with a recording tunnel client
// at <base>/bin/ravlin; the disconnect with the real client; the legacy file's token entry; the record kept in step
// with what the client reports.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinPlatform.h"
#include "app/integrations/tests/AccountsFixture.h"
#include "app/integrations/tests/StoredSecret.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/oauth/tests/FakeOAuthServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::FakeOAuthServer;
using plix::testing::readAll;
using plix::testing::StandInBrowser;
using plix::testing::waitUntil;
using plix::testing::writeAll;
using Kind = RavlinPlatform::Status::Kind;

class RavlinSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        // The address is in the defaults before the platform is built, so the platform has no
        // moment in which it could read another one.
        platform::UserDefaults::standard().set(QStringLiteral("ravlinServiceURL"), fake.address);
        platform = std::make_unique<RavlinPlatform>(*accounts.model);
        integrations = accounts.model.get();
        // Collects each status as it is reported. Intermediate ones such as `savingToken` can be
        // over before a test gets to poll `status()`.
        QObject::connect(platform.get(), &RavlinPlatform::statusChanged,
                         [this](const RavlinPlatform::Status& s) { seen << s.kind; });
        // Takes the token handed over in the environment unless it is "refused".
        folder = plix::testing::installClientStandIn(
            "#!/bin/bash\n"
            "here=$(dirname \"$0\")\n"
            "printf '%s\\n' \"$*\" >> \"$here/commands\"\n"
            "if [ \"$RAVLIN_SET_TOKEN\" = refused ]; then echo '  ERROR  Token ***** is invalid.'; exit 1; fi\n"
            "printf '%s' \"$RAVLIN_SET_TOKEN\" > \"$here/handed\"\n");
    }
    // `seen` is declared after `platform` and would be destroyed before it. Ending the platform
    // here means that no status can be reported into a list that is gone.
    void TearDown() override { platform.reset(); }
    void answers(const std::string& tokenAnswer) {
        fake.with([&](auto& s) { s.tokenAnswer = tokenAnswer; });
    }
    // For `connected` it waits for the record as well as the status; for other kinds the second
    // wait is over at once. A status that already has the wanted kind passes immediately, so a
    // test that repeats a step must first leave that state or wait for something else.
    bool settlesAt(Kind kind) {
        return waitUntil([&] { return platform->status().kind == kind; }) &&
               waitUntil([&] { return !integrations->ofType("ravlin").isEmpty() || kind != Kind::connected; });
    }
    std::shared_ptr<Integration> ravlinRecord() {
        const auto list = integrations->ofType("ravlin");
        return list.isEmpty() ? nullptr : list.first();
    }

    plix::testing::TestAccounts accounts;
    FakeOAuthServer fake;
    StandInBrowser browser;
    IntegrationViewModel* integrations = nullptr;
    std::unique_ptr<RavlinPlatform> platform;
    QList<Kind> seen;
    QString folder;
};

TEST_F(RavlinSignIn, ASignInStoresTheAccountAndASecondOneUpdatesItInPlace) {
    answers(R"({"access_token":"tok-1","user":{"name":"Ada","email":"ada@example.test"},"team":{"name":"Ada Co"}})");
    platform->connect();
    ASSERT_TRUE(settlesAt(Kind::connected));
    // The whole sequence is compared, so a status reported twice or an extra one in between fails
    // too.
    EXPECT_EQ(seen, QList<Kind>({Kind::waitingForBrowser, Kind::savingToken, Kind::connected}));
    EXPECT_EQ(readAll(folder + "/handed"), "tok-1");
    // The recorded line is the complete command, which shows that the token was not passed as an
    // argument.
    EXPECT_EQ(readAll(folder + "/commands"), "token --no-interaction\n");
    auto first = ravlinRecord();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Ada");
    EXPECT_EQ(first->email, "ada@example.test");
    EXPECT_EQ(first->accessToken, "tok-1");
    EXPECT_EQ(first->organizationName, "Ada Co");
    // The authorize URL names the client, the redirect page and no scope.
    ASSERT_EQ(browser.opened.size(), 1u);
    const QUrlQuery asked(browser.opened[0]);
    EXPECT_EQ(asked.queryItemValue("client_id"), "plix");
    // The redirect address is percent-encoded inside the query, so it is compared in its decoded
    // form.
    EXPECT_EQ(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              RavlinPlatform::productWebsiteAddress() + "/integrations/ravlin");
    EXPECT_FALSE(asked.hasQueryItem("scope"));

    // A nameless user and no team: the name "Ravlin", the team kept, the same record.
    answers(R"({"access_token":"tok-2","user":{"name":"","email":7}})");
    platform->connect();
    // The status is still `connected` from the first sign-in, so `settlesAt` would return before
    // the second one has done anything. The new token is the sign that it is through.
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord() && ravlinRecord()->accessToken == "tok-2"; }));
    ASSERT_EQ(integrations->ofType("ravlin").size(), 1);
    auto second = ravlinRecord();
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->name, "Ravlin");
    // The server sent the number 7 as the email. A value that is not text counts as empty and does
    // not fail the sign-in.
    EXPECT_EQ(second->email, "");
    EXPECT_EQ(second->organizationName, "Ada Co");
    // The record in the model and the stored secret are separate, so the new token is looked up in
    // the credential store as well.
    EXPECT_EQ(plix::testing::storedSecret(CredentialStore::shared(),
                                          CredentialStore::recordKey(second->idText(), "accessToken")),
              "tok-2");
}

TEST_F(RavlinSignIn, FailuresEndInAnErrorAndStoreNothing) {
    struct Case {
        const char* what;
        std::string denied;
        std::string answer;
        QString message;
    };
    // The three cases fail at different stages: at the authorization, in the token answer, and
    // when the client is handed the token. In the last one the message is the script's text after
    // "ERROR", trimmed.
    const Case cases[] = {
        {"access denied", "access_denied", "", "access_denied"},
        {"no access token", "", R"({"token_type":"Bearer"})",
         "OAuth invalid response: The token answer has no access token."},
        {"the client refuses the token", "", R"({"access_token":"refused"})", "Token ***** is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.with([&](auto& s) {
            s.denied = c.denied;
            s.tokenAnswer = c.answer;
        });
        // Takes the status back to idle. Without this the error of the previous case would satisfy
        // the wait below, and its message would be compared with the wrong text.
        platform->cancel();
        ASSERT_TRUE(settlesAt(Kind::idle));
        platform->connect();
        ASSERT_TRUE(settlesAt(Kind::error));
        EXPECT_EQ(platform->status().message, c.message);
        // Gives queued work a chance to run, so that a record stored late would be noticed.
        QCoreApplication::processEvents();
        EXPECT_FALSE(ravlinRecord());
    }
}

TEST_F(RavlinSignIn, ACancelledSignInStillCompletesWhenTheBrowserComesBack) {
    // The browser now keeps the return address in `returns` and does not deliver it, which leaves
    // time to cancel in between.
    browser.hold = true;
    platform->connect();
    ASSERT_TRUE(browser.waitForReturns(1));
    ASSERT_TRUE(settlesAt(Kind::waitingForBrowser));
    platform->cancel();
    ASSERT_TRUE(settlesAt(Kind::idle));
    // A return with another state is refused and changes nothing.
    QUrl forged = browser.returns[0];
    // Only the state differs from the real return; everything else in the address is the same, so
    // the refusal can rest on nothing but the state.
    QUrlQuery query(forged);
    query.removeAllQueryItems("state");
    query.addQueryItem("state", platform::oauth::OAuthClient::makeState());
    forged.setQuery(query);
    EXPECT_FALSE(platform::oauth::OAuthClient::handleCallback(forged));
    // The genuine return is accepted after both the cancel and the refused one, so neither of them
    // may discard the pending request.
    EXPECT_TRUE(platform::oauth::OAuthClient::handleCallback(browser.returns[0]));
    ASSERT_TRUE(settlesAt(Kind::connected));
    // This test sets no token answer, so the value is the one the fake server gives by itself.
    EXPECT_EQ(ravlinRecord()->accessToken, "token-1");
}

TEST(RavlinLegacyFile, OnlyTheTokensQuotedValueIsEmptied) {
    // Whatever space or line breaks stand around the arrow come out as one space on each side:
    // 'auth_token'   =>, two line breaks and 'x-y' become 'auth_token' => ''. Every occurrence is
    // emptied, other entries keep their text, and a file without the entry comes back unchanged.
    const std::pair<QString, QString> cases[] = {
        {"<?php\nreturn [\n    'auth_token' => 'abc123',\n    'default_server' => 'eu-1',\n];\n",
         "<?php\nreturn [\n    'auth_token' => '',\n    'default_server' => 'eu-1',\n];\n"},
        {"return ['auth_token'   =>\n\n   'x-y', 'memory_limit' => '128M'];",
         "return ['auth_token' => '', 'memory_limit' => '128M'];"},
        {"return ['default_server' => 'free'];\n", "return ['default_server' => 'free'];\n"},
        {"'auth_token' => '', 'auth_token'=>'second'", "'auth_token' => '', 'auth_token' => ''"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(RavlinPlatform::clearedLegacyConfiguration(before), after) << before.toStdString();
}

TEST_F(RavlinSignIn, SyncKeepsTheRecordInStepWithTheClient) {
    // The configuration is built by hand and handed to `sync` directly, so neither a sign-in nor
    // the client takes part in this test.
    RavlinConfiguration configuration;
    configuration.token = "from-client";
    configuration.plan = "pro";
    platform->sync(configuration);
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord() != nullptr; }));
    EXPECT_EQ(ravlinRecord()->name, "Ravlin");
    // A new record without a team takes its organisation from the plan: "pro" becomes "Pro plan".
    EXPECT_EQ(ravlinRecord()->organizationName, "Pro plan");
    const QUuid id = ravlinRecord()->id;

    // A record with an organisation keeps it; the token follows the client.
    configuration.token = "rotated";
    configuration.plan = "free";
    platform->sync(configuration);
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord()->accessToken == "rotated"; }));
    EXPECT_EQ(ravlinRecord()->id, id);
    // The plan is "free" by now, but the text derived from the earlier plan counts as an
    // organisation and is not replaced.
    EXPECT_EQ(ravlinRecord()->organizationName, "Pro plan");

    // An empty token stands for a signed-out client and removes the record. The second `sync`
    // finds nothing to remove and must not create a record either.
    configuration.token.clear();
    platform->sync(configuration);
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord() == nullptr; }));
    platform->sync(configuration);
    QCoreApplication::processEvents();
    EXPECT_TRUE(integrations->integrations().isEmpty());
}

// With the real tunnel client: afterwards no file of the client holds the token, and the client reports none.
TEST_F(RavlinSignIn, ADisconnectLeavesTheTokenInNoFileOfTheClient) {
    // `QFile::link` does not replace an existing file, so the script has to go first.
    QFile::remove(RavlinConfiguration::clientPath());
    ASSERT_TRUE(QFile::link(PLIX_RAVLIN, RavlinConfiguration::clientPath()));
    const QString home = QDir::homePath() + "/.ravlin";
    QDir().mkpath(home);
    writeAll(home + "/config.yml",
             "platform_url: 'http://127.0.0.1:9'\nauth_token: 'secret-token-77'\ndefault_server: 'eu-1'\n");
    writeAll(home + "/config.php",
             "<?php\nreturn [\n    'auth_token' => 'secret-token-77',\n    'default_server' => 'eu-1',\n];\n");
    writeAll(home + "/previous_setup.json",
             R"({"token":"secret-token-77","default_server":"eu-1","default_domain":null})");
    RavlinConfiguration configuration;
    configuration.token = "secret-token-77";
    // Stored so that the disconnect has a cached copy to remove; otherwise the check for it below
    // would hold without any work done.
    RavlinConfiguration::cache(configuration);
    platform->sync(configuration);
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord() != nullptr; }));

    platform->disconnect(ravlinRecord());
    // This platform never signed in, so its status can be idle before the disconnect has begun.
    // The missing record is what shows that it is done.
    ASSERT_TRUE(waitUntil([&] { return platform->status().kind == Kind::idle && ravlinRecord() == nullptr; }));

    // Hidden files and subfolders are included, so that a copy written beside the three known
    // files is searched too.
    QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(readAll(path).contains("secret-token-77")) << path.toStdString();
    }
    // The disconnect may take out only the token. The other settings in both files have to survive
    // it.
    EXPECT_TRUE(readAll(home + "/config.php").contains("'default_server' => 'eu-1'"));
    EXPECT_TRUE(readAll(home + "/config.yml").contains("default_server: 'eu-1'"));
    EXPECT_FALSE(plix::testing::cachedRavlinConfiguration());
    // The client itself has no token to report any more.
    EXPECT_EQ(runRavlinClient({"token:get", "--no-interaction"}), QByteArray("\n"));
}

// A disconnect that could not take the token out of the old client's file (a full disk) says so: the next start
// would bring the account back. The file stays whole.
TEST_F(RavlinSignIn, ADisconnectThatLeavesTheTokenInTheOldClientsFileEndsInAnError) {
    const QString home = QDir::homePath() + "/.ravlin";
    QDir().mkpath(home);
    const QByteArray legacy =
        "<?php\nreturn [\n    'auth_token' => 'secret-token-78',\n    'default_server' => 'eu-1',\n];\n";
    writeAll(home + "/config.php", legacy);
    RavlinConfiguration configuration;
    configuration.token = "secret-token-78";
    platform->sync(configuration);
    ASSERT_TRUE(waitUntil([&] { return ravlinRecord() != nullptr; }));
    {
        // The limit is far shorter than the legacy file, so rewriting that file cannot succeed.
        // The block keeps the limit to the disconnect, and the checks after it run without one.
        const plix::testing::FileSizeLimit full(8);
        ASSERT_TRUE(full.holds());
        platform->disconnect(ravlinRecord());
        // The status is set before the record goes.
        ASSERT_TRUE(waitUntil([&] { return ravlinRecord() == nullptr; }));
    }
    // The record is removed even though the file could not be changed, so the error status is the
    // only sign that the token is still there.
    EXPECT_EQ(platform->status().kind, Kind::error);
    EXPECT_TRUE(platform->status().message.contains(home + "/config.php")) << platform->status().message.toStdString();
    EXPECT_EQ(readAll(home + "/config.php"), legacy);
}

}  // namespace
}  // namespace plix
