// The set-up form on its two pages: entries, captions that follow the choices, rows locked by finished steps or a
// missing .env, and the info popovers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include "app/newsite/CloneSetup.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/services/ServiceViewModel.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Choices = CloneSetupPlan::Choices;

QStringList entries(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    return texts;
}

// isEnabled() is also false when a parent is disabled, so a control in a disabled row counts as
// locked too.
bool locked(const QWidget* control) { return !control->isEnabled(); }

// The folder is created first because save() does not make missing directories. The ASSERT returns
// from this helper alone: the calling test is marked as failed but runs on.
void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/clone-setup-screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

// Runs the form against real plans made from project files in a temporary folder. Tests drive it
// from both sides: they use its controls and look at the plan, or alter the plan through change()
// and look at the controls. The stored services belong to a shared object, so they are emptied
// after each test to keep them out of the next one.
class SetUpForm : public ::testing::Test {
protected:
    // A framework project on PHP with .env.example (APP_URL), composer.json and npm with a lockfile.
    std::unique_ptr<CloneSetupPlan> frameworkPlan() {
        const QString site = QString::fromStdString(::plix::testing::makeTempDir("shop"));
        ::plix::testing::writeFile(site + "/tolvane", "<?php");
        ::plix::testing::writeFile(site + "/composer.json", "{}");
        ::plix::testing::writeFile(site + "/package.json", R"({"scripts":{"build":"vite build"}})");
        ::plix::testing::writeFile(site + "/package-lock.json", "{}");
        ::plix::testing::writeFile(
            site + "/.env.example",
            "APP_URL=http://localhost\nDB_CONNECTION=mysql\nMAIL_MAILER=log\nCACHE_STORE=redis\nSTRIPE_SECRET=\n");
        ::plix::testing::writeFile(site + "/plix.yml", "aliases: [api, admin]\nservices:\n  elastic: {}\n");
        // Fixed answers for the installed versions make the pickers' entries predictable whatever
        // the machine has. PHP 8.5 comes first and is the one the form marks as global.
        auto probes = ::plix::testing::noProbes();
        probes.installedPHPVersions = [] { return QStringList{"8.5", "8.4"}; };
        probes.nvmAvailable = [] { return true; };
        probes.installedNodeMajors = [] { return QStringList{"20", "22"}; };
        auto plan = std::make_unique<CloneSetupPlan>("shop", site, QList<StoredService>{}, probes);
        // Node 21 is missing from the installed majors 20 and 22, so the form has a version to
        // offer that would have to be installed first. The fields are set directly, without
        // change(), as no form is attached to the plan yet.
        plan->nodeVersion = "21";
        plan->nodeSource = ".nvmrc";
        return plan;
    }
    void TearDown() override { ServiceViewModel::shared().setStoredServices({}); }
};

TEST_F(SetUpForm, FirstPageRowsFollowThePlan) {
    auto plan = frameworkPlan();
    // 8.2 is not among the installed versions 8.5 and 8.4, which makes the picker add it at the
    // end.
    plan->change([](Choices& c) {
        c.phpVersion = "8.2";
        c.secure = true;
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* form = new CloneSetupForm(plan.get(), 0);
    layout->addWidget(form);
    window.resize(560, 640);
    window.show();

    // The chosen version last when the list lacks it; the global one marked.
    EXPECT_EQ(entries(form->picker("PHP version")), (QStringList{"8.5 (global)", "8.4", "8.2"}));
    EXPECT_EQ(form->picker("PHP version")->currentText(), "8.2");
    EXPECT_EQ(form->stepRow("aliases")->titleLabel()->text(), "Also serve as api.test, admin.test");
    EXPECT_EQ(form->stepRow("env")->captionLabel()->text(),
              "Sets APP_URL to https://shop.test and generates an app key");
    // The switch reaches the caption of another row through the plan: turning HTTPS off changes
    // the address that the .env step announces from https to http.
    form->plainSwitch("HTTPS")->click();
    EXPECT_FALSE(plan->choices().secure);
    EXPECT_EQ(form->stepRow("env")->captionLabel()->text(),
              "Sets APP_URL to http://shop.test and generates an app key");
    // The project has a composer.json without a lock file, but a package-lock.json for npm, so one
    // caption announces fresh versions and the other the pinned ones.
    EXPECT_EQ(form->stepRow("composer")->captionLabel()->text(),
              "plix composer install (no composer.lock, resolves fresh versions)");
    EXPECT_EQ(form->stepRow("js")->captionLabel()->text(), "npm ci, exactly what the lockfile pins");
    EXPECT_EQ(form->stepRow("build")->captionLabel()->text(), "npm run build");
    // The installed majors 20 and 22 are merged with the 21 the project asks for, newest first,
    // behind the default.
    EXPECT_EQ(entries(form->picker("Node version")), (QStringList{"Default", "22", "21", "20"}));
    // STRIPE_SECRET is the one key in .env.example without a value.
    EXPECT_TRUE(form->shownTexts().contains("Fill in yourself later: STRIPE_SECRET"));
    EXPECT_TRUE(
        form->shownTexts().contains("These steps run the project's own install and build scripts (Composer, the "
                                    "JavaScript package manager)."));

    // A switch writes its field; picking a version moves the plan and its note.
    form->stepRow("composer")->toggle()->click();
    EXPECT_FALSE(plan->choices().composerInstall);
    // setCurrentIndex does not emit activated, the signal Qt sends for a user's choice, so the
    // test does both.
    form->picker("PHP version")->setCurrentIndex(0);
    emit form->picker("PHP version")->activated(0);
    EXPECT_EQ(plan->choices().phpVersion, "8.5");
    ASSERT_NE(form->infoButton("php"), nullptr);
    // The plan holds no compatibility result at this point, and the note for the global version
    // says so.
    EXPECT_EQ(form->infoButton("php")->note(), "Couldn't check composer.json against the installed PHP versions.");
    // The entries carry the bare version as their data, so the lookup works without the "(global)"
    // that a text may have. 8.4 is not the global version, so its note speaks of isolating the
    // site.
    emit form->picker("PHP version")->activated(form->picker("PHP version")->findData("8.4"));
    ASSERT_NE(form->infoButton("php"), nullptr);
    EXPECT_EQ(form->infoButton("php")->note(), "Plix isolates the site to PHP 8.4.");
    EXPECT_FALSE(form->infoButton("php")->warning());

    // Finished steps: checked, marked and locked; "js" also locks the Node picker.
    plan->change([](Choices& c) { c.completed = {"composer", "secure", "js"}; });
    CloneSetupStepRow* composer = form->stepRow("composer");
    EXPECT_TRUE(composer->showsCheckmark());
    // The composer step was switched off above, yet its box is checked: once a step is finished,
    // the row shows that and not the choice.
    EXPECT_TRUE(composer->toggle()->isChecked());
    EXPECT_TRUE(locked(composer->toggle()));
    EXPECT_TRUE(locked(form->plainSwitch("HTTPS")));
    EXPECT_TRUE(locked(form->picker("Node version")));
    EXPECT_FALSE(locked(form->picker("PHP version")));
    EXPECT_FALSE(form->stepRow("build")->showsCheckmark());
    EXPECT_FALSE(locked(form->stepRow("build")->toggle()));
    saveScreenshot(window, "page-1-of-2");
}

TEST_F(SetUpForm, EachSwitchAndPickerWritesItsPlanFieldAndReadsItBack) {
    auto plan = frameworkPlan();
    // Without a .env the second page's rows are locked, and click() does nothing on a disabled
    // button. Migrations are on so that the seed switch is shown.
    plan->change([](Choices& c) {
        c.prepareEnv = true;
        c.migrate = true;
    });
    // Both pages work on the same plan and are declared after it, so they are destroyed before it.
    CloneSetupForm first(plan.get(), 0), second(plan.get(), 1);
    first.show();
    second.show();
    struct Row {
        const CloneSetupForm* form;
        QString control;  // a step row's key, else a plain switch's title
        // A pointer to the member lets one loop set and read a different field for each row.
        bool Choices::*field;
    };
    const QList<Row> rows{{&first, "HTTPS", &Choices::secure},
                          {&first, "aliases", &Choices::linkAliases},
                          {&first, "composer", &Choices::composerInstall},
                          {&first, "js", &Choices::jsInstall},
                          {&first, "build", &Choices::jsBuild},
                          {&first, "env", &Choices::prepareEnv},
                          {&second, "migrate", &Choices::migrate},
                          {&second, "Seed the database", &Choices::seed},
                          {&second, "mail", &Choices::usePlixMail}};
    for (const Row& row : rows) {
        // stepRow() gives null for a title that is no step's key, and the plain switch is looked
        // up instead.
        QCheckBox* toggle = row.form->stepRow(row.control) ? row.form->stepRow(row.control)->toggle()
                                                           : row.form->plainSwitch(row.control);
        ASSERT_NE(toggle, nullptr) << row.control.toStdString();
        const Choices before = plan->choices();
        // Starting from false gives the click a known result, whatever the plan's default is. The
        // box has to follow a change to the plan, and the plan has to follow a click on the box.
        plan->change([&](Choices& c) { c.*row.field = false; });
        EXPECT_FALSE(toggle->isChecked()) << row.control.toStdString();
        toggle->click();
        EXPECT_TRUE(plan->choices().*row.field) << row.control.toStdString();
        plan->change([&](Choices& c) { c.*row.field = false; });
        EXPECT_FALSE(toggle->isChecked()) << row.control.toStdString();
        // Nothing else moved.
        Choices expected = before;
        // Comparing the whole set of choices, with this one field cleared, catches a switch that
        // also writes to another field.
        expected.*row.field = false;
        EXPECT_EQ(plan->choices(), expected) << row.control.toStdString();
        // Later rows depend on this reset: the "env" row ends with prepareEnv false, which would
        // lock the second page's rows that follow it, and "migrate" ends with the seed switch's
        // condition off.
        plan->change([&](Choices& c) { c = before; });
    }

    // A service row writes only its own suggestion.
    const QList<CloneSetupPlan::ServiceSuggestion> services = plan->choices().services;
    ASSERT_GE(services.size(), 1);
    // The row's key joins the service type and the purpose it was suggested for; the suggestion
    // matches CACHE_STORE=redis in .env.example.
    CloneSetupStepRow* redis = second.stepRow("service:redis:category(cache)");
    ASSERT_NE(redis, nullptr);
    const bool was = redis->toggle()->isChecked();
    redis->toggle()->click();
    // Only the redis entry may differ from the copy, and it must be the reverse of what it was;
    // the others keep their state.
    for (qsizetype i = 0; i < services.size(); ++i)
        EXPECT_EQ(plan->choices().services[i].enabled, services[i].type == "redis" ? !was : services[i].enabled);

    // The Node picker writes the major, empty for the default, and shows what the plan holds.
    QComboBox* node = first.picker("Node version");
    emit node->activated(node->findData("20"));
    EXPECT_EQ(plan->choices().nodeMajor, "20");
    // Index 0 is "Default", which the plan stores as an empty major.
    emit node->activated(0);
    EXPECT_EQ(plan->choices().nodeMajor, "");
    plan->change([](Choices& c) { c.nodeMajor = "22"; });
    EXPECT_EQ(node->currentText(), "22");
    plan->change([](Choices& c) { c.phpVersion = "8.4"; });
    EXPECT_EQ(first.picker("PHP version")->currentData().toString(), "8.4");
}

TEST_F(SetUpForm, InfoPopoversOpenOneAtATimeAndTheCancelKeyClosesThem) {
    auto plan = frameworkPlan();
    // Both choices need an explanation: PHP 8.4 is not the global version, and Node 21 is not
    // installed. That gives the form two info buttons to open.
    plan->change([](Choices& c) {
        c.phpVersion = "8.4";
        c.nodeMajor = "21";
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* form = new CloneSetupForm(plan.get(), 0);
    layout->addWidget(form);
    window.show();
    CloneSetupInfoButton* php = form->infoButton("php");
    CloneSetupInfoButton* node = form->infoButton("node");
    ASSERT_NE(php, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(php->accessibleName(), "Info");
    EXPECT_EQ(node->note(),
              "The project's .nvmrc asks for Node 21. It isn't installed yet, so Plix installs it through nvm first.");

    php->click();
    ASSERT_TRUE(php->isPresented());
    ASSERT_NE(php->popover(), nullptr);
    EXPECT_TRUE(php->popover()->isVisible());
    EXPECT_EQ(php->popover()->findChild<QLabel*>("note")->text(), "Plix isolates the site to PHP 8.4.");
    // The note's width is capped, so a long text has to wrap instead of stretching the popover.
    EXPECT_LE(php->popover()->findChild<QLabel*>("note")->width(), 300);
    saveScreenshot(*php->popover(), "info-popover");

    // The wizard's cancel key closes every open popover of its window, and only when there is one.
    node->setPresented(true);
    EXPECT_TRUE(php->isPresented());
    EXPECT_TRUE(closePresentedInfoButtons(window));
    EXPECT_FALSE(php->isPresented());
    EXPECT_FALSE(node->isPresented());
    // With nothing left open the call returns false, which lets a caller tell whether the key was
    // used up here.
    EXPECT_FALSE(closePresentedInfoButtons(window));

    // A warning looks like one; a button that goes away closes its popover.
    plan->change([](Choices& c) { c.phpVersion = "8.1"; });
    plan->compatibility = PHPCompatibility{{{"8.1", {"composer.json", "^8.2"}}}, {"8.5", "8.4", "8.1"}, true};
    // The compatibility result was assigned straight to the field, which tells the form nothing.
    // Flipping an unrelated choice through change() makes the form read the plan again.
    plan->change([](Choices& c) { c.seed = !c.seed; });
    ASSERT_NE(form->infoButton("php"), nullptr);
    EXPECT_TRUE(form->infoButton("php")->warning());
    EXPECT_EQ(form->infoButton("php")->accessibleName(), "Warning");
    form->infoButton("php")->click();
    // Hiding the window hides the button, and its popover must not stay open without it.
    window.hide();
    EXPECT_FALSE(form->infoButton("php")->isPresented());
}

TEST_F(SetUpForm, SecondPageNeedsAnEnvAndWarnsOfATakenDatabaseName) {
    StoredService mysql;
    mysql.id = QUuid::createUuid();
    mysql.type = {"mysql"};
    mysql.name = "MySQL 8";
    mysql.port = "1";
    mysql.version = "8.0.36";
    // The plan is made with an empty list of services, so the "MySQL 8" entry in the picker comes
    // from this shared store. It is filled before the form is built.
    ServiceViewModel::shared().setStoredServices({mysql});
    auto plan = frameworkPlan();
    plan->change([&](Choices& c) {
        c.prepareEnv = false;
        // A stored service is chosen by "service:" and its id, not by its name, while the picker
        // shows the name.
        c.database = "service:" + mysql.idText();
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* form = new CloneSetupForm(plan.get(), 1);
    layout->addWidget(form);
    window.resize(560, 560);
    window.show();

    // MySQL is already stored, so it appears under its own name; MariaDB and PostgreSQL are not
    // and are offered for installation.
    EXPECT_EQ(entries(form->picker("Database")),
              (QStringList{"Leave as configured", "SQLite", "MySQL 8", "Install MariaDB", "Install PostgreSQL"}));
    EXPECT_EQ(form->picker("Database")->currentText(), "MySQL 8");
    ASSERT_NE(form->stepRow("service:redis:category(cache)"), nullptr);
    EXPECT_EQ(form->stepRow("mail")->captionLabel()->text(), "MAIL_HOST 127.0.0.1, port 2525");
    EXPECT_TRUE(form->shownTexts().contains("plix.yml also lists elastic, which Plix doesn't offer."));
    // No .env and none to be made: everything that writes it is locked, and the footer says why.
    for (QWidget* control :
         {static_cast<QWidget*>(form->picker("Database")), static_cast<QWidget*>(form->stepRow("migrate")->toggle()),
          static_cast<QWidget*>(form->stepRow("mail")->toggle()),
          static_cast<QWidget*>(form->stepRow("service:redis:category(cache)")->toggle())})
        EXPECT_TRUE(locked(control)) << control->accessibleName().toStdString();
    EXPECT_TRUE(form->shownTexts().contains("Needs a .env."));
    // Planning to make the .env is enough to unlock the rows; the file itself does not exist yet.
    plan->change([](Choices& c) { c.prepareEnv = true; });
    EXPECT_FALSE(locked(form->picker("Database")));
    EXPECT_FALSE(locked(form->stepRow("migrate")->toggle()));
    EXPECT_FALSE(locked(form->stepRow("mail")->toggle()));
    EXPECT_FALSE(form->shownTexts().contains("Needs a .env."));

    // The seed switch shows with migrations; the name field with a server; a taken name gets its warning.
    plan->change([](Choices& c) { c.migrate = false; });
    EXPECT_FALSE(form->plainSwitch("Seed the database")->isVisibleTo(form));
    form->stepRow("migrate")->toggle()->click();
    EXPECT_TRUE(plan->choices().migrate);
    EXPECT_TRUE(form->plainSwitch("Seed the database")->isVisibleTo(form));
    EXPECT_TRUE(form->databaseNameField()->isVisibleTo(form));
    EXPECT_EQ(form->databaseNameField()->text(), "shop");
    // With no listing of the server's databases there is nothing to compare the name with, and no
    // button is shown.
    EXPECT_EQ(form->infoButton("databaseName"), nullptr);
    // Stands in for the server's answer: the proposed name "shop" is in it, so the warning
    // appears.
    plan->change([](Choices& c) { c.existingDatabases = QSet<QString>{"shop"}; });
    ASSERT_NE(form->infoButton("databaseName"), nullptr);
    EXPECT_TRUE(form->infoButton("databaseName")->warning());
    EXPECT_EQ(form->infoButton("databaseName")->note(),
              "A database named shop already exists on MySQL 8. Migrations would run against it and mix this project's "
              "tables with what's already there. Pick another name to start clean.");
    // The key is added to the existing text, giving "shop2". That name is not in the listing, so
    // the warning goes away without a new listing.
    QTest::keyClicks(form->databaseNameField(), "2");
    EXPECT_EQ(plan->choices().databaseName, "shop2");
    EXPECT_EQ(form->infoButton("databaseName"), nullptr);
    saveScreenshot(window, "page-2-of-2");

    // Another selection lists its server again: the old listing is gone at once.
    plan->change([](Choices& c) { c.existingDatabases = QSet<QString>{"shop2"}; });
    emit form->picker("Database")->activated(1);
    EXPECT_EQ(plan->choices().database, "sqlite");
    EXPECT_FALSE(plan->choices().existingDatabases.has_value());
    EXPECT_FALSE(form->databaseNameField()->isVisibleTo(form));
}

TEST_F(SetUpForm, CompiledAppsShowWhatTheirFilesLack) {
    const QString site = QString::fromStdString(::plix::testing::makeTempDir("crab"));
    ::plix::testing::writeFile(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"0.3\"\n");
    ::plix::testing::writeFile(site + "/.env.example", "DATABASE_URL=sqlite://x\n");
    CloneSetupPlan plan("crab", site, {}, ::plix::testing::noProbes());
    // The dialect is worked out from the project's files, and the rest of the case relies on it,
    // so a wrong one ends the test here.
    ASSERT_EQ(plan.dialect, SiteEnvDialect::quandorRust);
    // Cargo.toml names the framework by version alone, without features, so choosing SQLite leaves
    // a database feature missing and brings up the hint.
    plan.change([](Choices& c) { c.database = "sqlite"; });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* runtime = new CloneSetupForm(&plan, 0);
    auto* environment = new CloneSetupForm(&plan, 1);
    layout->addWidget(runtime);
    layout->addWidget(environment);
    window.show();
    EXPECT_TRUE(runtime->shownTexts().contains(
        "Rust isn't installed yet. Plix installs it first, like Settings → Runtimes → Rust."));
    EXPECT_NE(runtime->stepRow("cargo-build"), nullptr);
    // No composer.json or package manager: an empty dependencies section, without the framework's note.
    EXPECT_TRUE(runtime->shownTexts().filter("No composer.json").isEmpty());
    EXPECT_EQ(environment->stepRow("migrate")->captionLabel()->text(), "quandor migrate");
    const QStringList texts = environment->shownTexts();
    EXPECT_TRUE(
        texts.contains("Cargo.toml doesn't turn on database-sqlite yet. Without it, the app can't use what's "
                       "picked above. Add it with:"))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("cargo add quandor-rust --features database-sqlite"));
    // Without a database no feature is missing, so the hint and its command have to disappear.
    plan.change([](Choices& c) { c.database = "none"; });
    EXPECT_TRUE(environment->shownTexts().filter("Cargo.toml").isEmpty());
    saveScreenshot(window, "rust");
}

}  // namespace
}  // namespace plix
