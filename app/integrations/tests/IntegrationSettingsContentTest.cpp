// Settings › Integrations over an account list of the test's own: the empty state, the table and its height, the
// labels of each service, the sheet closing on a new account and showing a failed sign-in, the sign-ins ended when
// the sheet closes, only the awaited sign-in ending the wait, Reconnect for a refused Ostrel account and removal.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>
#include <QUrlQuery>

#include "app/integrations/Ostrel.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/RavlinPlatform.h"
#include "app/integrations/settings/IntegrationSettingsContent.h"
#include "app/integrations/tests/AccountsFixture.h"
#include "platform/oauth/OAuthClient.h"
#include "tests/support/EventLoopWait.h"

namespace plix {
namespace {

using namespace plix::testing;

class IntegrationsPane : public ::testing::Test {
protected:
    void SetUp() override {
        // The browser sign-ins open nothing: their pages are only recorded.
        previousOpener =
            std::exchange(platform::oauth::OAuthClient::urlOpener(), [this](const QUrl& url) { opened << url; });
        cloud.openBrowser = [this](const QUrl& url) { opened << url; };
    }
    void TearDown() override { platform::oauth::OAuthClient::urlOpener() = previousOpener; }
    std::shared_ptr<Integration> add(const QString& type, const QString& email, const QString& name = {},
                                     std::optional<QString> organization = {}) {
        auto record = std::make_shared<Integration>();
        record->type = type;
        record->email = email;
        record->name = name;
        record->organizationName = organization;
        accounts.model->save(record);
        EXPECT_TRUE(waitUntil([&] { return accounts.model->integrations().contains(record); }));
        QCoreApplication::processEvents();
        return record;
    }
    IntegrationSettingsContent& show() {
        pane = std::make_unique<IntegrationSettingsContent>(*accounts.model, &ostrel, &cloud, &ravlin);
        pane->show();
        QCoreApplication::processEvents();
        return *pane;
    }
    QStringList sheetTexts() {
        QCoreApplication::processEvents();
        QStringList texts;
        if (pane->sheet())
            for (QLabel* label : pane->sheet()->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
        return texts;
    }

    TestAccounts accounts;
    Ostrel ostrel{*accounts.model, Ostrel::Settings{"http://127.0.0.1:9", "https://plix.example", "6"}};
    QuandorCloud cloud{*accounts.model};
    RavlinPlatform ravlin{*accounts.model};
    std::unique_ptr<IntegrationSettingsContent> pane;
    QList<QUrl> opened;
    std::function<void(const QUrl&)> previousOpener;
};

TEST_F(IntegrationsPane, EmptyStateThenATableFourRowsHighAtTheLeast) {
    IntegrationSettingsContent& shown = show();
    EXPECT_EQ(shown.table(), nullptr);
    ASSERT_NE(shown.findChild<QWidget*>("integrationsEmptyState"), nullptr);
    EXPECT_EQ(shown.connectServiceButton()->text(), "Connect Service");

    add("ostrel", "dev@example.com", "Dev");
    add("ravlin", "", "Tunnel user", QString("Tunnel team"));
    add("ravlin", "", "Only a name");
    add("quandor-cloud", "", "cloud", QString("Acme"));
    QCoreApplication::processEvents();
    ASSERT_NE(shown.table(), nullptr);
    EXPECT_EQ(shown.table()->height(), 4 * 28 + 32);
    QStringList cells;
    for (int row = 0; row < shown.table()->rowCount(); ++row)
        cells << shown.table()->item(row, 0)->text() + ": " + shown.table()->item(row, 1)->text();
    EXPECT_EQ(cells, (QStringList{"Quandor Ostrel: dev@example.com", "Ravlin: Tunnel team", "Ravlin: Only a name",
                                  "Quandor Cloud: Acme"}));
    EXPECT_EQ(integrationTableHeight(1), 4 * 28 + 32);
    add("other", "x@example.com", "Other");
    add("ostrel", "second@example.com");
    EXPECT_EQ(shown.table()->height(), 6 * 28 + 32);
    EXPECT_EQ(shown.table()->item(4, 0)->text(), "Quandor Ostrel") << "an unknown type reads as Ostrel";
}

TEST_F(IntegrationsPane, TheSheetClosesOnANewAccountAndShowsAFailedSignIn) {
    IntegrationSettingsContent& shown = show();
    shown.connectServiceButton()->click();
    ASSERT_TRUE(shown.showingSheet());
    ASSERT_NE(shown.sheet(), nullptr);
    EXPECT_EQ(shown.sheet()->size(), QSize(600, 300));
    shown.sheet()->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/integrations-sheet.png"));
    EXPECT_TRUE(sheetTexts().contains("Choose a service to connect"));

    // A failed tunnel sign-in: its message in red and the three buttons back; choosing again clears it.
    shown.chooseRavlin();
    EXPECT_TRUE(shown.isConnecting());
    EXPECT_TRUE(sheetTexts().contains("Please complete the sign in process in the browser window that just opened."));
    emit ravlin.statusChanged(RavlinPlatform::Status::error("The sign-in was refused."));
    EXPECT_FALSE(shown.isConnecting());
    EXPECT_EQ(shown.connectionError(), "The sign-in was refused.");
    EXPECT_TRUE(sheetTexts().contains("The sign-in was refused."));
    EXPECT_NE(shown.sheet()->findChild<QPushButton*>("Quandor Ostrel"), nullptr);
    shown.chooseOstrel();
    EXPECT_EQ(shown.connectionError(), std::nullopt);
    // A failed Ostrel sign-in (refused in the browser) gives the choice back with its reason.
    ASSERT_FALSE(opened.isEmpty());
    const QString state = QUrlQuery(opened.back()).queryItemValue("state");
    ASSERT_TRUE(platform::oauth::OAuthClient::handleCallback(QUrl("plix://oauth?error=access_denied&state=" + state)));
    ASSERT_TRUE(waitUntil([&] { return !shown.isConnecting(); }));
    EXPECT_EQ(shown.connectionError(), "OAuth server error: access_denied");
    EXPECT_TRUE(sheetTexts().contains("OAuth server error: access_denied"));
    shown.chooseOstrel();
    EXPECT_EQ(shown.connectionError(), std::nullopt);

    // An account arriving closes the sheet; the pending Ostrel sign-in is not ended.
    add("ostrel", "new@example.com");
    EXPECT_FALSE(shown.showingSheet());
    EXPECT_FALSE(shown.isConnecting());
    ASSERT_NE(shown.table(), nullptr);

    // Closing while a cloud sign-in waits ends it.
    shown.connectServiceButton()->click();
    shown.chooseCloud();
    ASSERT_TRUE(waitUntil([&] {
        return cloud.status().state == QuandorCloud::State::waitingForBrowser ||
               cloud.status().state == QuandorCloud::State::error;
    }));
    shown.sheet()->findChild<QPushButton*>("closeSheet")->click();
    EXPECT_FALSE(shown.showingSheet());
    EXPECT_FALSE(shown.isConnecting());
    ASSERT_TRUE(waitUntil([&] {
        return cloud.status().state == QuandorCloud::State::idle || cloud.status().state == QuandorCloud::State::error;
    }));
    EXPECT_FALSE(cloud.listenerPort().has_value()) << "its loopback listener is gone";
}

// An Ostrel sign-in left pending by an earlier choice fails while the sheet waits on the tunnel's: the wait and its
// text stay, and so they do when the cloud reports a failure; only the tunnel's own gives the choice back.
TEST_F(IntegrationsPane, OnlyTheSignInTheSheetWaitsOnEndsTheWait) {
    IntegrationSettingsContent& shown = show();
    shown.connectServiceButton()->click();
    shown.chooseOstrel();
    ASSERT_FALSE(opened.isEmpty());
    const QString state = QUrlQuery(opened.back()).queryItemValue("state");
    shown.sheet()->findChild<QPushButton*>("closeSheet")->click();
    // The ends of the cloud's and the tunnel's sign-ins that the close asked for arrive before the next click.
    QCoreApplication::processEvents();
    shown.connectServiceButton()->click();
    shown.chooseRavlin();
    ASSERT_TRUE(shown.isConnecting());

    bool ostrelFailed = false;
    QObject::connect(&ostrel, &Ostrel::connectFailed, &shown, [&] { ostrelFailed = true; });
    ASSERT_TRUE(platform::oauth::OAuthClient::handleCallback(QUrl("plix://oauth?error=access_denied&state=" + state)));
    ASSERT_TRUE(waitUntil([&] { return ostrelFailed; }));
    emit cloud.statusChanged({QuandorCloud::State::error, "The cloud refused the sign-in."});
    EXPECT_TRUE(shown.isConnecting());
    EXPECT_EQ(shown.connectionError(), std::nullopt);
    EXPECT_TRUE(sheetTexts().contains("Please complete the sign in process in the browser window that just opened."));

    emit ravlin.statusChanged(RavlinPlatform::Status::error("The sign-in was refused."));
    EXPECT_FALSE(shown.isConnecting());
    EXPECT_EQ(shown.connectionError(), "The sign-in was refused.");
    EXPECT_NE(shown.sheet()->findChild<QPushButton*>("Ravlin"), nullptr);
}

// An account the file could not take would be gone at the next start: the pane says so under the list until a
// write succeeds again.
TEST_F(IntegrationsPane, AChangeTheFileCouldNotTakeIsSaidUnderTheListUntilAWriteSucceeds) {
    IntegrationSettingsContent& shown = show();
    auto saveError = [&] {
        QCoreApplication::processEvents();
        for (QLabel* label : shown.findChildren<QLabel*>("saveError"))
            if (label->isVisible()) return label->text();
        return QString();
    };
    add("ostrel", "kept@example.com");
    EXPECT_EQ(saveError(), "");
    // A folder in the file's place: the next write fails.
    const QString path = accounts.model->filePath();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    add("quandor-cloud", "", "cloud", QString("Acme"));
    ASSERT_TRUE(waitUntil([&] { return !saveError().isEmpty(); }));
    EXPECT_TRUE(saveError().startsWith(
        "The connected services could not be saved, so this list lasts only until Plix quits: " + path + ": "))
        << saveError().toStdString();
    ASSERT_TRUE(accounts.model->writeError());
    EXPECT_EQ(shown.table()->rowCount(), 2);
    shown.resize(620, 360);
    shown.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/integrations-save-error.png"));

    ASSERT_TRUE(QDir(path).removeRecursively());
    add("ostrel", "again@example.com");
    ASSERT_TRUE(waitUntil([&] { return saveError().isEmpty(); }));
    EXPECT_FALSE(accounts.model->writeError());
    EXPECT_TRUE(QFileInfo(path).isFile());
}

TEST_F(IntegrationsPane, ReconnectForARefusedOstrelAccountAndRemoval) {
    auto refused = add("ostrel", "dev@example.com");
    auto other = add("quandor-cloud", "", "cloud", QString("Acme"));
    IntegrationSettingsContent& shown = show();
    EXPECT_EQ(shown.reconnectButton(0), nullptr);
    ostrel.markReconnectRequired(*refused);
    QCoreApplication::processEvents();
    ASSERT_NE(shown.reconnectButton(0), nullptr);
    EXPECT_EQ(shown.table()->cellWidget(0, 2)->findChild<QLabel*>("statusText")->text(), "Reconnect required");
    EXPECT_EQ(shown.table()->cellWidget(1, 2)->findChild<QLabel*>("statusText")->text(), "Connected");
    EXPECT_EQ(shown.reconnectButton(1), nullptr);
    shown.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/integrations-table.png"));

    shown.removeButton(1)->click();
    ASSERT_TRUE(waitUntil([&] { return accounts.model->integrations().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.table()->rowCount(), 1);
}

}  // namespace
}  // namespace plix
