// The service detail panel on real widgets with a real services file: keys typed into the fields save once, 0.6 s
// after the last edit or at once on Return, focus loss or the switch; empty fields and refused values save nothing;
// the actions and logs rows follow the running object; the environment section's runtime choice.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/views/DetailBlocks.h"
#include "app/services/views/ServiceDetailPanel.h"
#include "app/services/views/ServiceEnvironmentSection.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "app/services/tests/SharedServicesForTests.h"

using namespace plix;
using plix::testing::storedRecord;

namespace {

class OwnServices : public ServicesManager {
public:
    OwnServices() : ServicesManager(plix::testing::sharedServicesParts().parts()) {}
};

class DetailPanel : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceDetailPanel::runtimeDetector = [] { return QList<SiteEnvDialect>{SiteEnvDialect::quandor}; };
        plix::testing::sharedServicesParts().presentAlert = [this](const ServiceAlert& alert) {
            alerts << alert.messageText;
            return 0;
        };
        model = plix::testing::modelOf({cache, other});
        connect();
        selection.setSelectedService(cache);
        panel = std::make_unique<ServiceDetailPanel>(selection, manager, *model);
        panel->resize(560, 900);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        panel.reset();
        ServiceDetailPanel::runtimeDetector = nullptr;
        plix::testing::sharedServicesParts().presentAlert = nullptr;
    }
    void connect() {
        QObject::connect(model.get(), &ServiceViewModel::storedServicesChanged, [this] { ++saves; });
    }
    StoredService storedCache() const {
        const QList<StoredService> file = readStoredServices(storedServicesFilePath()).value_or(QList<StoredService>{});
        for (const StoredService& stored : file)
            if (stored.id == cache.id) return stored;
        return {};
    }
    ServiceConfigurationSection& configuration() { return *panel->configuration(); }
    // Clears the field from the keyboard, as a user does.
    static void clear(QLineEdit* field) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
    }

    const StoredService cache = storedRecord("redis", "Cache", "6379");
    const StoredService other = storedRecord("redis", "Other", "6390");
    std::unique_ptr<ServiceViewModel> model;
    OwnServices manager;
    ServiceSelection selection;
    std::unique_ptr<ServiceDetailPanel> panel;
    QStringList alerts;
    int saves = 0;
};

}  // namespace

TEST_F(DetailPanel, TypedPortIsFilteredAndSavedOnceAfterTheLastKey) {
    QLineEdit* port = configuration().portField();
    clear(port);
    for (const char key : {'8', '0', 'a', '8', '1'}) QTest::keyClick(port, key);
    EXPECT_EQ(port->text(), "8081");
    EXPECT_EQ(saves, 0) << "nothing is saved while the user types";
    EXPECT_TRUE(configuration().hasPendingCommit());
    EXPECT_EQ(storedCache().port, "6379");
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves > 0; }, 5000));
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(configuration().hasPendingCommit());
    EXPECT_EQ(storedCache().port, "8081");
    EXPECT_EQ(storedCache().name, "Cache");
    EXPECT_EQ(port->text(), "8081");
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(DetailPanel, APanelThatGoesAwayDropsItsPendingSave) {
    QLineEdit* name = configuration().nameField();
    clear(name);
    QTest::keyClicks(name, "Gone");
    ASSERT_TRUE(configuration().hasPendingCommit());
    panel->hide();
    EXPECT_FALSE(configuration().hasPendingCommit());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(storedCache().name, "Cache");
}

TEST_F(DetailPanel, ReturnAndFocusLossSaveAtOnce) {
    QLineEdit* name = configuration().nameField();
    clear(name);
    QTest::keyClicks(name, "Queue");
    EXPECT_EQ(saves, 0);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(storedCache().name, "Queue");
    EXPECT_FALSE(configuration().hasPendingCommit()) << "the Return took the pending save with it";

    QLineEdit* port = configuration().portField();
    clear(port);
    QTest::keyClicks(port, "6400");
    // Focus moving between the two fields is no reason to save; leaving both is.
    name->setFocus();
    EXPECT_EQ(saves, 1);
    panel->actions()->button("Documentation")->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves == 2; }));
    EXPECT_EQ(storedCache().port, "6400");
}

TEST_F(DetailPanel, EmptyFieldsAndRefusedValuesSaveNothing) {
    QLineEdit* name = configuration().nameField();
    clear(name);
    EXPECT_FALSE(configuration().hasPendingCommit());
    QTest::keyClick(name, Qt::Key_Return);
    panel->actions()->button("Documentation")->setFocus();
    // The focus check runs once the event is over.
    QCoreApplication::processEvents();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(storedCache().name, "Cache");
    EXPECT_EQ(name->text(), "");

    // Another record's name, then a port something listens on: the view model refuses each with its alert, the
    // fields keep what was typed.
    clear(name);
    QTest::keyClicks(name, "Other");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(name->text(), "Other");
    name->setText("Cache");
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString busy = QString::number(listener.serverPort());
    QLineEdit* port = configuration().portField();
    clear(port);
    QTest::keyClicks(port, busy);
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(alerts.size(), 2) << alerts.join('\n').toStdString();
    EXPECT_EQ(port->text(), busy);
    EXPECT_EQ(storedCache().port, "6379");
    EXPECT_EQ(storedCache().name, "Cache");

    // The switch saves at once, with what the fields hold (a valid port by now).
    port->setText("6401");
    configuration().autoStartSwitch()->click();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(storedCache().autoStart);
    EXPECT_EQ(storedCache().port, "6401");
}

TEST_F(DetailPanel, ChangesFromOutsideAndAnotherSelection) {
    ASSERT_TRUE(model->editService(cache, "Renamed", cache.port, false));
    EXPECT_EQ(configuration().nameField()->text(), "Renamed");
    selection.setSelectedService(other);
    EXPECT_EQ(configuration().nameField()->text(), "Other");
    EXPECT_EQ(configuration().portField()->text(), "6390");
    selection.setSelectedService(std::nullopt);
    ASSERT_NE(panel->placeholder(), nullptr);
    EXPECT_EQ(panel->placeholder()->text(), "No service selected");
    EXPECT_EQ(panel->configuration(), nullptr);
}

TEST_F(DetailPanel, RowsOfAStoppedAndARunningServiceAndTheLastLogLines) {
    QStringList opened;
    serviceAddressOpener = [&](const QString& address) { opened << address; };
    EXPECT_EQ(
        panel->actions()->rowTitles().filter("Dashboard").size() + panel->actions()->rowTitles().filter("Logs").size(),
        0);
    EXPECT_EQ(panel->logs(), nullptr);
    panel->actions()->button("Documentation")->click();
    EXPECT_EQ(opened, (QStringList{"https://plix.tarvimox.de/docs/1/plix-pro-services/redis"}));
    const QString binaries = configuration().binariesDirectoryButton()->property("path").toString();
    EXPECT_EQ(binaries, sharedPlixFolder() + "services/redis/7.0");
    EXPECT_EQ(configuration().versionLabel()->property("monospaced").toBool(), false);

    // A running object: the Dashboard and Logs rows and the last 20 of its 25 lines.
    auto* running = new ExtraService(storedCache());
    running->dashboard = "http://127.0.0.1:6379/";
    QStringList lines;
    for (int i = 1; i <= 25; ++i) lines << QString("line %1").arg(i);
    running->setLogs(lines.join('\n'));
    manager.appendService(running);
    ASSERT_NE(panel->logs(), nullptr);
    EXPECT_TRUE(panel->actions()->rowTitles().contains("Dashboard"));
    EXPECT_TRUE(panel->actions()->rowTitles().contains("Logs"));
    EXPECT_EQ(panel->logs()->codeBlock()->text(), lines.mid(5).join('\n'));
    running->appendLogs("\nline 26");
    EXPECT_EQ(panel->logs()->codeBlock()->text(), lines.mid(6).join('\n') + "\nline 26")
        << "the box follows new output";
    panel->actions()->button("Dashboard")->click();
    EXPECT_EQ(opened.last(), "http://127.0.0.1:6379/");
    serviceAddressOpener = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->logs()->isVisible(); }));
    plix::testing::saveScreenshot(*panel, "ServiceDetailPanel");
    manager.removeServiceWithPid(cache.idText());
    EXPECT_EQ(panel->logs(), nullptr);
    EXPECT_FALSE(panel->actions()->rowTitles().contains("Logs"));
}

TEST(ServiceLogsText, LastTwentyLines) {
    QStringList lines;
    for (int i = 1; i <= 25; ++i) lines << QString::number(i);
    EXPECT_EQ(lastLogLines(lines.join('\n')), lines.mid(5).join('\n'));
    // A closing line break leaves an empty last line.
    EXPECT_EQ(lastLogLines(lines.join('\n') + "\n"), lines.mid(6).join('\n') + "\n");
    EXPECT_EQ(lastLogLines("one\ntwo"), "one\ntwo");
    EXPECT_EQ(lastLogLines(""), "");
}

TEST(ServiceEnvironmentText, SecretsAreShownAsDots) {
    const QString dots = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    EXPECT_EQ(maskedEnvSecrets("DB_HOST=127.0.0.1\nDB_PASSWORD=hunter2\nDB_USERNAME=root"),
              "DB_HOST=127.0.0.1\nDB_PASSWORD=" + dots + "\nDB_USERNAME=root");
    EXPECT_EQ(maskedEnvSecrets("DATABASE_URL=mysql://root:s3cret@127.0.0.1:3306/app"),
              "DATABASE_URL=mysql://root:" + dots + "@127.0.0.1:3306/app");
    EXPECT_EQ(maskedEnvSecrets("DB_PASSWORD=\nREDIS_PORT=6379"), "DB_PASSWORD=\nREDIS_PORT=6379")
        << "an empty password stays empty";
}

TEST(ServiceVersionText, LongVersionsAreMonospaced) {
    auto model = plix::testing::modelOf({});
    for (const auto& [version, monospaced] :
         QList<std::pair<QString, bool>>{{QString(20, 'a'), false}, {QString(21, 'a'), true}}) {
        ServiceConfigurationSection section(storedRecord("redis", "R", "1", version), *model);
        EXPECT_EQ(section.versionLabel()->property("monospaced").toBool(), monospaced) << version.size();
    }
}

TEST(ServiceEnvironment, RuntimePickerSnippetsAndHints) {
    using D = SiteEnvDialect;
    struct Case {
        QString type;
        QList<D> runtimes;
        QString stored;
        QStringList pickerEntries;  // empty: no picker
        QString shows;  // the start of the snippet, or the no-driver text
        QString hint;  // a part of the hint, or empty for none
    };
    const QList<Case> cases = {
        // Only PHP: no picker, PHP lines whatever the setting says.
        {"redis", {D::quandor}, "quandorGo", {}, "REDIS_HOST=", ""},
        {"redis",
         {D::quandor, D::quandorRust},
         "quandorRust",
         {"PHP", "Rust"},
         "REDIS_URL=redis://:",
         "<code>redis</code>"},
        // A stored choice that is not detected: PHP.
        {"redis", {D::quandor, D::quandorRust}, "quandorGo", {"PHP", "Rust"}, "REDIS_HOST=", ""},
        {"mongodb",
         {D::quandor, D::quandorGo},
         "quandorGo",
         {"PHP", "Go"},
         "Quandor for Go has no driver for this service.",
         ""},
        {"mysql",
         {D::quandor, D::quandorGo},
         "quandorGo",
         {"PHP", "Go"},
         "DATABASE_URL=",
         "<code>mysql.Driver</code> from github.com/quandor/quandor-go/db/mysql"},
        {"meilisearch",
         {D::quandor, D::quandorRust},
         "quandorRust",
         {"PHP", "Rust"},
         "SEARCH_ENGINE=",
         "<code>search</code>"},
        // The broadcasting server gives the same lines everywhere: no picker.
        {"sorvan", {D::quandor, D::quandorRust, D::quandorGo}, "quandorGo", {}, "SORVAN_APP_ID=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString() + " " + c.stored.toStdString());
        platform::UserDefaults::standard().set(envRuntimeDefaultsKey, c.stored);
        ServiceEnvironmentSection section(storedRecord(c.type, "S", "6379"), c.runtimes);
        QStringList entries;
        if (section.picker() && section.picker()->menu())
            for (int i = 0; i < section.picker()->menu()->count(); ++i)
                entries << section.picker()->menu()->itemText(i);
        EXPECT_EQ(entries, c.pickerEntries);
        const QString shown = section.codeBlock() ? section.codeBlock()->text() : section.noDriverText();
        EXPECT_TRUE(shown.startsWith(c.shows) || shown.contains("\n" + c.shows)) << shown.toStdString();
        EXPECT_EQ(section.copyButton()->isEnabled(), section.codeBlock() != nullptr);
        if (c.hint.isEmpty()) {
            EXPECT_EQ(section.hintText(), "");
        } else
            EXPECT_TRUE(section.hintText().contains(c.hint)) << section.hintText().toStdString();
    }

    // A choice is kept for every service and the next start.
    platform::UserDefaults::standard().set(envRuntimeDefaultsKey, "quandor");
    const StoredService redis = storedRecord("redis", "S", "6379");
    ServiceEnvironmentSection section(redis, {D::quandor, D::quandorRust});
    ASSERT_TRUE(section.picker() && section.picker()->menu());
    EXPECT_EQ(section.picker()->menu()->toolTip(), "Show the variables Quandor reads on this runtime");
    emit section.picker()->menu()->activated(1);
    EXPECT_EQ(platform::UserDefaults::standard().string(envRuntimeDefaultsKey), "quandorRust");
    EXPECT_EQ(section.effectiveRuntime(), D::quandorRust);
    // The box hides the password; the copy holds it.
    EXPECT_EQ(section.codeBlock()->text(),
              "REDIS_URL=redis://:\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022@127.0.0.1:6379");
    section.copyButton()->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, "REDIS_URL=redis://:" + servicePassword(redis) + "@127.0.0.1:6379");
}
