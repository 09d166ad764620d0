// The site database picker under the offscreen platform against a stand-in for the product's command-line tool in
// the base folder's bin: it answers "db:list" with the JSON the test sets and records "db:use" and "db:create". The
// sheet is driven with QTest: the starting choice, the texts, the name rule, Return and Escape, a failed listing, a
// failed apply that keeps the sheet open, the engine switch that rewrites the site's .env, and a name with a line
// break that a server reports.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/shell/SiteDatabasePickerSheet.h"
#include "app/services/ServiceConnection.h"
#include "app/sites/SiteEnvFile.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

class SiteDatabasePicker : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = QString::fromStdString(plix::testing::makeTempDir("tool"));
        // The folder is asked for with a space in its name, so the site's path must reach the tool
        // as a single argument.
        site = QString::fromStdString(plix::testing::makeTempDir("My Shop.test"));
        plix::testing::writeFile((site + "/.env").toStdString(),
                                 "APP_NAME=shop\nDB_CONNECTION=mysql\nDB_DATABASE=shop\n");
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // Each call appends its arguments, one per line, then a blank line; the answers come from files.
        const QString script = QStringLiteral(R"(#!/bin/sh
for argument in "$@"; do printf '%s\n' "$argument" >> '%1/calls'; done
echo >> '%1/calls'
case "$1" in
  db:list) cat '%1/list.json' ;;
  db:use) cat '%1/use.json' ;;
  db:create) cat '%1/create.json' ;;
esac
)")
                                   .arg(fixture);
        plix::testing::writeFile((bin + "plix").toStdString(), script.toStdString());
        // The script is started as a program, so it needs the execute bit.
        ASSERT_EQ(::chmod((bin + "plix").toLocal8Bit().constData(), 0755), 0);
        answer("list.json", R"({"databases": ["analytics", "shop", "legacy.db"]})");
        answer("use.json", R"({"success": true})");
        answer("create.json", R"({"success": true})");
    }
    void answer(const QString& file, const std::string& json) {
        plix::testing::writeFile((fixture + "/" + file).toStdString(), json);
    }
    // The tool's calls so far, each as its arguments.
    QList<QStringList> calls() const {
        // Turns the log back into calls: lines gather in current until a blank line closes the
        // call. "db:list", the site, "--json" and a blank line give one entry of three. A call
        // still being written has no blank line yet and is left out, so the count covers complete
        // records. This relies on arguments that are neither empty nor broken over lines.
        QList<QStringList> found;
        QStringList current;
        const QString text = QString::fromStdString(plix::testing::readFile((fixture + "/calls").toStdString()));
        for (const QString& line : text.split('\n')) {
            if (!line.isEmpty()) {
                current << line;
            } else if (!current.isEmpty()) {
                found << current;
                current.clear();
            }
        }
        return found;
    }

    // Builds and shows a sheet, then waits until its listing has either arrived or failed, so
    // tests can look at it straight away. A test that needs services must fill them in before
    // calling this. The callback captures the fixture, so the sheet must not outlive it; the tests
    // hold it in a local.
    std::unique_ptr<SiteDatabasePickerSheet> sheet(SiteDatabasePickerRequest request, std::optional<QString> current) {
        auto made = std::make_unique<SiteDatabasePickerSheet>(std::move(request), site, "My Shop.test", current,
                                                              services, [this] { ++changed; });
        made->show();
        // Tests whether a list is present and not whether it has entries, so a server without
        // databases also ends the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return made->databases() || made->loadError(); }, 20000));
        return made;
    }
    // Finds the first child of a type that is on screen, with an optional further condition. A
    // hidden combo box or field counts as absent, which is how the tests tell the sheet's layouts
    // apart; nullptr means none is shown.
    template <typename Widget>
    static Widget* visible(QWidget& parent, const std::function<bool(Widget*)>& matches = {}) {
        for (Widget* widget : parent.findChildren<Widget*>())
            if (widget->isVisible() && (!matches || matches(widget))) return widget;
        return nullptr;
    }
    // Hidden labels are left out, so a check against this list is about what the user can read and
    // not about text that merely exists in the sheet.
    static QStringList visibleTexts(QWidget& parent) {
        QStringList texts;
        for (QLabel* label : parent.findChildren<QLabel*>())
            if (label->isVisible()) texts << label->text();
        return texts;
    }
    // Looks for the default button instead of a caption, because the caption changes with the
    // choice, from "Switch Database" to "Create and Switch" for example.
    static QPushButton* confirm(QWidget& parent) {
        for (QPushButton* button : parent.findChildren<QPushButton*>())
            if (button->isDefault()) return button;
        return nullptr;
    }

    QString fixture;
    QString site;
    QList<StoredService> services;
    // Counts the sheet's onChanged calls. Tests wait for 1 to know that an apply went through, and
    // expect 0 after a failure or a cancel.
    int changed = 0;
};

}  // namespace

TEST(SiteDatabasePickerRules, NamesAndSuggestions) {
    // "x\n" is in the table because a pattern ended with $ alone would accept a final line break.
    // "café" shows that letters outside ASCII are refused.
    const std::pair<const char*, bool> names[] = {{"shop", true}, {"shop_2-x", true}, {"", false},   {"a.b", false},
                                                  {"a b", false}, {"café", false},    {"x\n", false}};
    for (auto [name, valid] : names) EXPECT_EQ(SiteDatabasePickerSheet::matchesNameRule(name), valid) << name;
    // The limit from both sides: 63 characters pass, 64 don't.
    EXPECT_TRUE(SiteDatabasePickerSheet::matchesNameRule(QString(63, 'a')));
    EXPECT_FALSE(SiteDatabasePickerSheet::matchesNameRule(QString(64, 'a')));

    // A current name that meets the name rule is suggested as it is ("orders"); one that breaks it
    // ("legacy.db") gives way to the site's name. That name is lowercased and each run of other
    // characters becomes one underscore: in "Café Bar" the é and the space together make caf_bar.
    // "---" leaves nothing, so a fixed word is used. The cut to 63 comes last: 62 letters and " b"
    // make 64 characters, and cutting one leaves the underscore at the end.
    const std::tuple<QString, std::optional<QString>, QString> suggestions[] = {
        {"My Shop.test", std::nullopt, "my_shop_test"},
        {"Café Bar", std::nullopt, "caf_bar"},
        {"---", std::nullopt, "quandor"},
        {"My Shop.test", "legacy.db", "my_shop_test"},
        {"My Shop.test", "orders", "orders"},
        {QString(70, 'a') + "!", std::nullopt, QString(63, 'a')},
        {QString(62, 'a') + " b", std::nullopt, QString(62, 'a') + "_"},
    };
    for (const auto& [siteName, current, expected] : suggestions)
        EXPECT_EQ(SiteDatabasePickerSheet::suggestedName(siteName, current), expected) << siteName.toStdString();

    // The change request has a fixed id, and an engine switch takes its service's id, in capitals
    // and without braces.
    EXPECT_EQ(SiteDatabasePickerRequest::change().id(), "change");
    const StoredService service{
        .id = QUuid("{0e3c1b2a-1111-4222-8333-444455556666}"), .type = {"mysql"}, .name = "MySQL"};
    EXPECT_EQ(SiteDatabasePickerRequest::switchEngine(service).id(), "0E3C1B2A-1111-4222-8333-444455556666");
    EXPECT_TRUE(SiteDatabasePickerSheet::isUnsafeListedName("a\nb"));
    // U+2028, the Unicode line separator, counts as a line break too. The check on listed names is
    // looser than the rule for typed ones, so the dot in "legacy.db" passes.
    EXPECT_TRUE(SiteDatabasePickerSheet::isUnsafeListedName(QString("a") + QChar(0x2028)));
    EXPECT_FALSE(SiteDatabasePickerSheet::isUnsafeListedName("legacy.db"));
}

TEST_F(SiteDatabasePicker, ChangeStartsOnTheCurrentDatabaseAndSwitchesToAnother) {
    auto picker = sheet(SiteDatabasePickerRequest::change(), "shop");
    // value(0) gives an empty list when no call was made, so the check fails instead of reading
    // past the end. Just the first three arguments are compared.
    EXPECT_EQ(calls().value(0).mid(0, 3), (QStringList{"db:list", site, "--json"}));
    EXPECT_EQ(picker->choice(), "shop");
    EXPECT_EQ(picker->titleText(), "Change database");
    EXPECT_EQ(picker->promptText(), "Pick a database on this server, or create one:");
    QPushButton* button = confirm(*picker);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Switch Database");
    EXPECT_FALSE(button->isEnabled());  // the database it already uses
    EXPECT_TRUE(picker->descriptionText().isEmpty());
    auto* list = visible<QComboBox>(*picker);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 5);  // three names, a divider, the create entry
    EXPECT_EQ(list->itemText(4), "Create a new database…");

    // A listed name that breaks the typed-name rule can still be picked.
    list->setCurrentIndex(list->findData("legacy.db"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(
        picker->descriptionText(),
        "Rewrites DB_DATABASE to legacy.db. The app then reads and writes that data instead — shop is left untouched.");
    EXPECT_TRUE(visibleTexts(*picker).contains(picker->descriptionText()));

    // The create entry: spaces are dropped, a bad name shows the rule and disables the button.
    list->setCurrentIndex(list->findData(SiteDatabasePickerSheet::newDatabaseTag));
    auto* field = visible<QLineEdit>(*picker);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "new_database");
    // Each row is the typed text, whether the button is enabled and whether the rule is shown.
    // Empty or blank input disables the button without showing the rule, as nothing wrong has been
    // typed yet. "  orders  " becomes "orders". This row has to stay last, because the checks
    // after the loop and the final call use what it leaves in the field.
    const std::tuple<const char*, bool, bool> typed[] = {{"", false, false},
                                                         {"   ", false, false},
                                                         {"shop.v2", false, true},
                                                         {"caf\xc3\xa9", false, true},
                                                         {"  orders  ", true, false}};
    for (const auto& [text, enabled, ruleShown] : typed) {
        // Empties the field through key events, as a user would, so each row starts clean.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // Typed key by key; a letter outside ASCII arrives as a key event with its text.
        for (QChar c : QString::fromUtf8(text)) {
            if (c.unicode() < 128)
                QTest::keyClick(field, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        EXPECT_EQ(button->isEnabled(), enabled) << text;
        EXPECT_EQ(visibleTexts(*picker).contains("Use letters, numbers, - and _ (up to 63 characters)."), ruleShown)
            << text;
    }
    // With the create entry chosen, the target is the cleaned text of the field.
    EXPECT_EQ(picker->targetName(), "orders");
    EXPECT_EQ(button->text(), "Create and Switch");
    EXPECT_EQ(picker->descriptionText(),
              "Creates orders on this server and points the site at it — shop is left untouched.");

    // Return in the field confirms: db:use with --create, then onChanged and the sheet closes.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 20000));
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    // The "--" ends the options, so the name and the path after it are read as plain values; names
    // may contain hyphens.
    EXPECT_EQ(calls().last(), (QStringList{"db:use", "--json", "--create", "--", "orders", site}));
}

TEST_F(SiteDatabasePicker, AServerWithoutDatabasesAsksForTheNameToCreate) {
    answer("list.json", R"({"databases": []})");
    auto picker = sheet(SiteDatabasePickerRequest::change(), std::nullopt);
    // With nothing to pick from, the combo box isn't shown and the name field stands in its place,
    // filled with the suggestion from the site's name because there is no current database.
    EXPECT_EQ(visible<QComboBox>(*picker), nullptr);
    auto* field = visible<QLineEdit>(*picker);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "my_shop_test");
    EXPECT_EQ(picker->promptText(), "This server has no databases yet. Name the one to create:");
    EXPECT_EQ(picker->descriptionText(),
              "Creates my_shop_test on this server and points the site at it —  is left untouched.");

    // A failed apply keeps the sheet open with the tool's message; a second try goes through.
    answer("use.json", R"({"success": false, "error": "Access denied for user 'root'"})");
    QTest::mouseClick(confirm(*picker), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->actionError().has_value(); }, 20000));
    EXPECT_EQ(*picker->actionError(), "Access denied for user 'root'");
    EXPECT_TRUE(visibleTexts(*picker).contains("Access denied for user 'root'"));
    EXPECT_TRUE(picker->isVisible());
    // The sheet has to leave its working state after a failure and keep the typed name, or the
    // second try couldn't be made.
    EXPECT_FALSE(picker->working());
    EXPECT_EQ(field->text(), "my_shop_test");
    EXPECT_EQ(changed, 0);
    // An answer that can't be parsed holds no message of the tool's, so the sheet falls back to a
    // general text.
    answer("use.json", "not json");
    QTest::mouseClick(confirm(*picker), Qt::LeftButton);
    // The error from the first try was already set, so its presence alone wouldn't prove that the
    // second one has finished. The third recorded call does: one db:list and two db:use.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->working() && calls().size() == 3; }, 20000));
    EXPECT_EQ(picker->actionError(), "Failed to update .env");
    answer("use.json", R"({"success": true})");
    QTest::mouseClick(confirm(*picker), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 20000));
}

// A listing can fail in both kinds of request. Each shows the tool's message, and neither goes on
// to change the site.
TEST_F(SiteDatabasePicker, AFailedListingShowsTheMessageAndCancelOnlyCloses) {
    answer("list.json", R"({"error": "Can't connect to server on '127.0.0.1'"})");
    StoredService maria{
        .id = QUuid::createUuid(), .type = {"mariadb"}, .name = "MariaDB", .port = "3310", .version = "10.11"};
    services = {maria};
    auto switching = sheet(SiteDatabasePickerRequest::switchEngine(maria), "shop");
    EXPECT_EQ(switching->loadError(), "Can't connect to server on '127.0.0.1'");
    const QStringList texts = visibleTexts(*switching);
    EXPECT_TRUE(texts.contains("Can't connect to server on '127.0.0.1'"));
    EXPECT_TRUE(texts.contains("The site stays on its current database until MariaDB can be reached."));
    // Without a listing there is no target to apply, so the confirming button stays disabled.
    EXPECT_FALSE(confirm(*switching)->isEnabled());
    // The listing named the service's server to the tool.
    EXPECT_TRUE(calls().value(0).contains("--env=DB_PORT=3310")) << calls().value(0).join(' ').toStdString();
    QTest::keyClick(switching.get(), Qt::Key_Escape);
    EXPECT_FALSE(switching->isVisible());
    EXPECT_EQ(changed, 0);

    auto changing = sheet(SiteDatabasePickerRequest::change(), "shop");
    EXPECT_TRUE(visibleTexts(*changing).contains("Can't connect to server on '127.0.0.1'"));
    // The remark about staying on the current database belongs to an engine switch, where another
    // server couldn't be reached. In a plain change the tool's message stands without it.
    EXPECT_FALSE(visibleTexts(*changing).join(' ').contains("stays on its current database"));
    EXPECT_EQ(calls().size(), 2);  // nothing but the two listings
}

TEST_F(SiteDatabasePicker, SwitchingEnginesRewritesTheSitesEnv) {
    StoredService maria{.id = QUuid::createUuid(),
                        .type = {"mariadb"},
                        .name = "MariaDB",
                        .port = "3310",
                        .autoStart = true,
                        .version = "10.11",
                        .source = "s"};
    services = {maria};
    // A server may report a name that would break a line of the .env: it is never offered.
    answer("list.json", R"({"databases": ["analytics", "evil\nAPP_KEY=stolen"]})");
    auto picker = sheet(SiteDatabasePickerRequest::switchEngine(maria), "shop");
    EXPECT_EQ(picker->databases(), QStringList{"analytics"});
    EXPECT_EQ(picker->titleText(), "Switch to MariaDB");
    EXPECT_EQ(picker->promptText(), "shop doesn't exist on MariaDB. Pick a database there, or create one:");
    // The site's current name, shop, isn't among MariaDB's databases, so the sheet starts on the
    // create entry with that name already filled in.
    EXPECT_EQ(picker->choice(), SiteDatabasePickerSheet::newDatabaseTag);
    EXPECT_EQ(visible<QLineEdit>(*picker)->text(), "shop");
    EXPECT_EQ(confirm(*picker)->text(), "Create and Switch to MariaDB");
    EXPECT_EQ(picker->descriptionText(), "Creates shop on MariaDB and points the site at it.");

    // Screenshot of the sheet as the user sees it, kept beside the test's build for a look.
    const QString shot = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/site-database-picker.png");
    EXPECT_TRUE(picker->grab().save(shot));

    auto* list = visible<QComboBox>(*picker);
    list->setCurrentIndex(list->findData("analytics"));
    EXPECT_EQ(confirm(*picker)->text(), "Switch to MariaDB");
    EXPECT_EQ(picker->descriptionText(), "Points the site at analytics on MariaDB.");
    QTest::mouseClick(confirm(*picker), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 20000));
    // The engine switch always asks the tool to create the database first.
    EXPECT_EQ(calls().last().first(), "db:create");
    // Compared from the end, so the options in front of "--" can vary in number without affecting
    // the check.
    EXPECT_EQ(calls().last().mid(calls().last().size() - 3), (QStringList{"--", "analytics", site}));
    const QMap<QString, QString> env =
        parseDotEnv(QString::fromStdString(plix::testing::readFile((site + "/.env").toStdString())));
    EXPECT_EQ(env.value("DB_DATABASE"), "analytics");
    EXPECT_EQ(env.value("DB_PORT"), "3310");
    // Lines that have nothing to do with the database must survive the rewrite.
    EXPECT_EQ(env.value("APP_NAME"), "shop");
    EXPECT_FALSE(env.contains("APP_KEY"));
}

// On a database server of Plix's each database has its own login: changing the database of a site wired to one
// makes the target's login with it and writes that login, never the server's superuser.
TEST_F(SiteDatabasePicker, ChangingTheDatabaseOfAServedSiteTakesThatDatabasesLogin) {
    // Unlike the first test, the services here include the server that the site's .env points to.
    StoredService maria{.id = QUuid::createUuid(),
                        .type = {"mariadb"},
                        .name = "MariaDB",
                        .port = "3310",
                        .autoStart = true,
                        .version = "10.11",
                        .source = "s"};
    services = {maria};
    // The login is worked out from the service and the database name. The last check calls the
    // same function for analytics and expects the password found in the .env, so equal input has
    // to give an equal login.
    const SiteDatabaseLogin shop = siteDatabaseLogin(maria, "shop");
    // The host, port 3310 and shop's own login tie the site to the service above. In the other
    // tests the .env names no host, port or login.
    plix::testing::writeFile(
        (site + "/.env").toStdString(),
        ("APP_NAME=shop\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3310\nDB_DATABASE=shop\nDB_USERNAME=" +
         shop.name + "\nDB_PASSWORD=" + shop.password + "\n")
            .toStdString());
    auto changing = sheet(SiteDatabasePickerRequest::change(), "shop");
    auto* list = visible<QComboBox>(*changing);
    ASSERT_NE(list, nullptr);
    list->setCurrentIndex(list->findData("analytics"));
    QTest::mouseClick(confirm(*changing), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed == 1; }, 20000));
    const QStringList created = calls().last();
    // Although this is a plain change and analytics is already listed, the last call is db:create
    // and not db:use, since the login has to be made along with the database.
    EXPECT_EQ(created.first(), "db:create");
    EXPECT_TRUE(created.contains("--env=DB_LOGIN_USERNAME=plix_analytics")) << created.join(' ').toStdString();
    EXPECT_TRUE(created.contains("--env=DB_USERNAME=root")) << created.join(' ').toStdString();
    // Root does the creating and its name may stand among the arguments. Its password may not,
    // because other processes on the machine can read a command line.
    EXPECT_FALSE(created.join(' ').contains(servicePassword(maria)));
    const QMap<QString, QString> env =
        parseDotEnv(QString::fromStdString(plix::testing::readFile((site + "/.env").toStdString())));
    EXPECT_EQ(env.value("DB_DATABASE"), "analytics");
    EXPECT_EQ(env.value("DB_USERNAME"), "plix_analytics");
    // The site receives the password that belongs to analytics; keeping shop's would leave it with
    // a login for the wrong database.
    EXPECT_EQ(env.value("DB_PASSWORD"), siteDatabaseLogin(maria, "analytics").password);
}
