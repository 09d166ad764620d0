// The notes and picker entries the set-up form shows, as tables of plans and the texts they give.
#include <gtest/gtest.h>

#include <QUuid>

#include <functional>

#include "app/newsite/AgentBuildContext.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Choices = CloneSetupPlan::Choices;

// A plan of an empty folder whose facts and choices the case sets.
std::unique_ptr<CloneSetupPlan> planWith(const std::function<void(CloneSetupPlan&)>& facts,
                                         const std::function<void(Choices&)>& choices = {}) {
    // The folder holds no project files, so the constructor detects nothing and a case has to set
    // every fact it relies on.
    const QString folder = QString::fromStdString(::plix::testing::makeTempDir("plan"));
    auto plan = std::make_unique<CloneSetupPlan>("shop", folder, QList<StoredService>{}, ::plix::testing::noProbes());
    // Facts go straight into the plan's fields after construction, so the choices the constructor
    // made are not worked out again from them. A case whose note depends on a selection has to
    // pass that selection in as well.
    facts(*plan);
    // An empty std::function tests as false; calling it would throw std::bad_function_call, so a
    // case without choices keeps the defaults.
    if (choices) plan->change(choices);
    return plan;
}

// Builds the answer of a Composer check by hand: versions are those that were checked, blockers
// maps a refused version to the file and constraint that refuse it. With 8.5 and 8.4 checked and a
// blocker for 8.5, 8.4 is the one that fits. No blockers reads as a project without PHP
// constraints.
PHPCompatibility compatibility(const QStringList& versions, const QMap<QString, PHPCompatibility::Blocker>& blockers) {
    PHPCompatibility c;
    c.versions = versions;
    c.blockers = blockers;
    c.hasConstraints = !blockers.isEmpty();
    return c;
}

// Asks for a PHP version and nothing else; the remaining manifest fields keep their defaults.
CloneSetupPlan::Manifest manifestAsking(const QString& php) {
    CloneSetupPlan::Manifest m;
    m.php = php;
    return m;
}

// The port is 3306 whatever the type, as the choices and notes tested here do not show it. The
// random id keeps two servers apart in their selection tags.
StoredService stored(const QString& type, const QString& name, const QString& version) {
    StoredService s;
    s.id = QUuid::createUuid();
    s.type = {type};
    s.name = name;
    s.version = version;
    s.port = "3306";
    return s;
}

// The text depends on the chosen version, the global one (8.5 unless a row sets another), the
// manifest's wish and the blockers. The rows that warn are those whose chosen version is itself
// blocked; a conflict solved by choosing another version is explained without a warning.
TEST(CloneSetupNotes, PhpNotes) {
    // The first member names the file with the constraint, the second is the constraint itself.
    // For a lock file the name also holds the package that asks, and the note repeats it
    // unchanged.
    const PHPCompatibility::Blocker needs86{"composer.json", "^8.6"};
    const PHPCompatibility::Blocker lockNeeds83{"composer.lock (acme/tools)", ">=8.3"};
    const PHPCompatibility::Blocker below85{"composer.json", "<8.5"};
    struct Case {
        const char* what;
        std::function<void(CloneSetupPlan&)> facts;
        QString chosen;
        // No value means that there is no note at all, which differs from an empty text.
        std::optional<QString> note;
        bool warning;
    };
    // The closure captures its own copy of the list, so it stays valid after the parameter is
    // gone.
    const auto installed = [](const QStringList& versions) {
        return [versions](CloneSetupPlan& p) { p.installedPHPVersions = versions; };
    };
    const QList<Case> cases{
        {"global, nothing known", installed({"8.5"}), "8.5", std::nullopt, false},
        {"global, composer.json unchecked",
         [](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5"};
             // Composer is present but no compatibility answer is, so the note admits that the
             // check is missing. The next row has an answer without blockers and stays silent.
             p.hasComposer = true;
         },
         "8.5", QString("Couldn't check composer.json against the installed PHP versions."), false},
        {"global, composer.json checked",
         [](CloneSetupPlan& p) {
             p.hasComposer = true;
             p.compatibility = compatibility({"8.5"}, {});
         },
         "8.5", std::nullopt, false},
        {"manifest version installed",
         [](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.2"};
             p.manifest = manifestAsking("8.2");
             p.compatibility = compatibility({"8.5", "8.2"}, {});
         },
         "8.2", QString("The project's plix.yml asks for PHP 8.2, so Plix isolates the site to it."), false},
        {"manifest version missing",
         [](CloneSetupPlan& p) {
             // 8.1 is not in the installed list, so the note announces the installation that has
             // to come before the isolation.
             p.installedPHPVersions = {"8.5"};
             p.manifest = manifestAsking("8.1");
         },
         "8.1",
         QString("The project's plix.yml asks for PHP 8.1, which isn't installed yet. Plix installs it first, then "
                 "isolates the site to it."),
         false},
        {"nothing fits, global blocked",
         [&](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.4"};
             // Both installed versions are blocked, so no other pick would help. The global 8.5
             // has a blocker on record, which lets the note quote ^8.6.
             p.compatibility = compatibility({"8.5", "8.4"}, {{"8.5", needs86}, {"8.4", needs86}});
         },
         "8.5",
         QString("No installed PHP version fits this project (composer.json requires PHP ^8.6). Install one under "
                 "Settings → PHP."),
         true},
        {"nothing fits, global not listed",
         [&](CloneSetupPlan& p) {
             // The global 8.3 is neither installed nor part of the answer, so there is no blocker
             // to quote for it and the note points to composer.json instead.
             p.globalPHPVersion = "8.3";
             p.installedPHPVersions = {"8.5", "8.4"};
             p.compatibility = compatibility({"8.5", "8.4"}, {{"8.5", needs86}, {"8.4", needs86}});
         },
         "8.5",
         QString("No installed PHP version fits this project (see composer.json). Install one under Settings → PHP."),
         true},
        {"picked a blocked version",
         [&](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.2"};
             // 8.5 is still free, so this is not the case where nothing fits: the note speaks of
             // the picked 8.2 and the locked package that refuses it.
             p.compatibility = compatibility({"8.5", "8.2"}, {{"8.2", lockNeeds83}});
         },
         "8.2",
         QString("composer.lock (acme/tools) requires PHP >=8.3, which PHP 8.2 doesn't satisfy. Composer will refuse "
                 "to install on it."),
         true},
        {"global blocked, another picked",
         [&](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.4"};
             p.compatibility = compatibility({"8.5", "8.4"}, {{"8.5", below85}});
         },
         "8.4",
         QString("composer.json requires PHP <8.5, which Plix's global PHP 8.5 doesn't satisfy. Plix isolates the site "
                 "to PHP 8.4."),
         false},
        {"manifest blocked, another picked",
         [&](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.4", "8.2"};
             p.manifest = manifestAsking("8.2");
             // The manifest's 8.2 fails >=8.3. The chosen 8.4 is free but not the global version,
             // so the text ends with an isolation.
             p.compatibility = compatibility({"8.5", "8.4", "8.2"}, {{"8.2", lockNeeds83}});
         },
         "8.4",
         QString("The project's plix.yml asks for PHP 8.2, but composer.lock (acme/tools) requires PHP >=8.3. Plix "
                 "isolates the site to PHP 8.4."),
         false},
        {"manifest blocked, global kept",
         [&](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.2"};
             p.manifest = manifestAsking("8.2");
             // The same conflict as in the row before, but the choice is the global 8.5, which
             // needs no isolation; the last sentence changes and nothing else.
             p.compatibility = compatibility({"8.5", "8.2"}, {{"8.2", lockNeeds83}});
         },
         "8.5",
         QString("The project's plix.yml asks for PHP 8.2, but composer.lock (acme/tools) requires PHP >=8.3. Plix "
                 "stays on the global PHP 8.5."),
         false},
        {"another version, manifest unchecked",
         [](CloneSetupPlan& p) {
             p.installedPHPVersions = {"8.5", "8.4"};
             // Without a compatibility answer there is no reason to give for passing over 8.2, so
             // the note states the isolation alone.
             p.manifest = manifestAsking("8.2");
         },
         "8.4", QString("Plix isolates the site to PHP 8.4."), false},
    };
    for (const Case& c : cases) {
        // A new plan for each row keeps facts and choices from leaking into the next one.
        auto plan = planWith(c.facts, [&](Choices& choices) { choices.phpVersion = c.chosen; });
        EXPECT_EQ(plan->phpNote(), c.note) << c.what;
        EXPECT_EQ(plan->phpNoteIsWarning(), c.warning) << c.what;
    }
}

// Works on one plan whose facts and choices change between the checks. List and note are worked
// out at the time of the call, so a direct write to nodeVersion or nodeSource shows at once.
TEST(CloneSetupNotes, NodeChoicesAndNote) {
    auto plan = planWith(
        [](CloneSetupPlan& p) {
            // Out of order on purpose: the picker sorts from the highest major down and fits the
            // missing 21 in between 22 and 20.
            p.installedNodeMajors = {"18", "22", "20"};
            p.nodeVersion = "21";
            p.nodeSource = ".nvmrc";
        },
        [](Choices& c) { c.nodeMajor = "21"; });
    EXPECT_EQ(plan->nodeMajorChoices(), (QStringList{"22", "21", "20", "18"}));
    EXPECT_EQ(plan->nodeNote(),
              "The project's .nvmrc asks for Node 21. It isn't installed yet, so Plix installs it through nvm first.");
    // With no major chosen there is nothing to install, so the second sentence goes although 21 is
    // still missing.
    plan->change([](Choices& c) { c.nodeMajor.clear(); });
    EXPECT_EQ(plan->nodeNote(), "The project's .nvmrc asks for Node 21.");
    // An installed major is not listed twice, and a range still names its first number.
    plan->nodeVersion = ">=20.5 <23";
    plan->change([](Choices& c) { c.nodeMajor = "20"; });
    // The range >=20.5 <23 gives major 20, which is installed, so three entries remain. The note
    // quotes the range as written, not the major.
    EXPECT_EQ(plan->nodeMajorChoices(), (QStringList{"22", "20", "18"}));
    EXPECT_EQ(plan->nodeNote(), "The project's .nvmrc asks for Node >=20.5 <23.");
    // The note needs the name of the file that asks; without it there is no note, even with
    // nodeVersion set.
    plan->nodeSource.reset();
    EXPECT_EQ(plan->nodeNote(), std::nullopt);
}

// The shared ServiceViewModel outlives a single test, and databaseChoices takes the stored servers
// from it. Clearing it afterwards keeps one test's servers out of the next test's choices.
class CloneSetupDatabaseNotes : public ::testing::Test {
protected:
    void TearDown() override { ServiceViewModel::shared().setStoredServices({}); }
};

// The expectation is built from the service kinds' table, so a new framework database extends it
// without an edit here. Lists are compared entry by entry, which makes the order part of the
// check.
TEST_F(CloneSetupDatabaseNotes, ChoicesFollowTheStoredServicesAndTheManifest) {
    // 8.0.36 fails the wanted 8.4 but satisfies the wanted 8.0; the test uses both.
    const StoredService mysql = stored("mysql", "MySQL 8", "8.0.36");
    const StoredService mongo = stored("mongodb", "MongoDB 7", "7.0");
    ServiceViewModel::shared().setStoredServices({mysql, mongo});
    using Choice = CloneSetupPlan::DatabaseChoice;
    auto framework = planWith([](CloneSetupPlan& p) {
        p.manifestDatabaseType = "mysql";
        p.manifestDatabaseVersion = "8.4";
    });
    // Every framework database server in the table's order: the stored one, and an install of the version the
    // manifest wants beside it; an install of each other; the stored document database last.
    QList<Choice> expected{{"none", "Leave as configured"}, {"sqlite", "SQLite"}};
    for (const ServiceKind& kind : serviceKinds()) {
        if (kind.frameworkDatabase.isEmpty()) continue;
        // MySQL gets two entries, the server that exists and an installation of the version it
        // cannot provide. A kind with no stored server and no wanted version gets one install
        // entry without an @ part.
        if (kind.type == "mysql")
            expected << Choice{"service:" + mysql.idText(), "MySQL 8"}
                     << Choice{"install:mysql@8.4", "Install MySQL 8.4"};
        else
            expected << Choice{"install:" + kind.type, "Install " + kind.displayName};
    }
    expected << Choice{"service:" + mongo.idText(), "MongoDB 7"};
    EXPECT_EQ(framework->databaseChoices(), expected);
    // The stored service's version matches a wanted "8.0": no extra install entry.
    framework->manifestDatabaseVersion = "8.0";
    // The @8.4 entry goes and no @8.0 entry takes its place, hence one fewer.
    EXPECT_EQ(framework->databaseChoices().size(), expected.size() - 1);

    auto go = planWith([](CloneSetupPlan& p) { p.dialect = SiteEnvDialect::quandorGo; });
    // The size check below could miss one entry swapped for another, so the MongoDB tag is also
    // looked for by itself.
    for (const Choice& choice : go->databaseChoices()) EXPECT_NE(choice.tag, "service:" + mongo.idText());
    EXPECT_EQ(go->databaseChoices().size(), expected.size() - 2) << "no document database, no version asked for";

    // The title of the selection names the server in the taken-name warning.
    go->change([&](Choices& c) { c.database = "service:" + mysql.idText(); });
    EXPECT_EQ(go->databaseServerTitle(), "MySQL 8");
    // The part from @ on is not used for the title: install:postgresql@16 gives the kind's display
    // name without a version.
    go->change([&](Choices& c) { c.database = "install:postgresql@16"; });
    EXPECT_EQ(go->databaseServerTitle(), "PostgreSQL");
    // A tag with neither the service: nor the install: prefix gets a neutral wording, so the
    // warning still reads as a sentence.
    go->change([&](Choices& c) { c.database = "something"; });
    EXPECT_EQ(go->databaseServerTitle(), "this server");
}

// A row sets what detection would have found plus one selection, then compares the whole note.
// What varies is the connection of .env.example, the database the manifest lists, and whether the
// app can use that database.
TEST_F(CloneSetupDatabaseNotes, NotesSayWhatHappensToTheDatabase) {
    struct Case {
        const char* what;
        std::function<void(CloneSetupPlan&)> facts;
        QString selection;
        std::optional<QString> note;
    };
    const QList<Case> cases{
        {"kept connection", [](CloneSetupPlan& p) { p.detectedConnection = "mysql"; }, "none",
         QString("DB_CONNECTION stays mysql, as in .env.example. Plix doesn't change it.")},
        {"kept URL of a compiled app",
         [](CloneSetupPlan& p) {
             // A compiled app keeps its connection in DATABASE_URL, so the same untouched state is
             // told with that variable, and the detected postgres does not appear in the text.
             p.dialect = SiteEnvDialect::quandorRust;
             p.detectedConnection = "postgres";
         },
         "none", QString("DATABASE_URL stays as in .env.example. Plix doesn't change it.")},
        {"unusable manifest database",
         [](CloneSetupPlan& p) {
             p.detectedConnection = "mysql";
             // Two facts meet here: mysql stays because the selection is none, and MongoDB cannot
             // be a connection of this app but is started all the same.
             p.unusableManifestDatabaseType = "mongodb";
         },
         "none",
         QString(
             "The project's plix.yml lists MongoDB, but the app has no mongodb database connection, so DB_CONNECTION "
             "stays mysql as in .env.example. Plix only starts the service.")},
        {"unusable postgresql, no connection", [](CloneSetupPlan& p) { p.unusableManifestDatabaseType = "postgresql"; },
         "sqlite",
         QString("The project's plix.yml lists PostgreSQL, but the app has no pgsql database connection. Plix only "
                 "starts the service.")},
        {"manifest over the example",
         [](CloneSetupPlan& p) {
             p.detectedConnection = "mysql";
             // The manifest contradicts the example, and the note says which of them wins. The 16
             // in the text comes from the selection's @16, as no manifest version is set.
             p.manifestDatabaseType = "postgresql";
         },
         "install:postgresql@16",
         QString("The project's plix.yml lists PostgreSQL, so Plix uses it instead of the mysql connection from "
                 ".env.example. PostgreSQL 16 isn't installed yet. Plix installs it first and points .env at it.")},
        {"manifest matching the example",
         [](CloneSetupPlan& p) {
             // pgsql is the connection's name and postgresql the service type. Both mean the same
             // server, so no conflict is reported and just the installation is left to tell.
             p.detectedConnection = "pgsql";
             p.manifestDatabaseType = "postgresql";
         },
         "install:postgresql",
         QString("PostgreSQL isn't installed yet. Plix installs it first and points .env at it.")},
        {"nothing to say", [](CloneSetupPlan&) {}, "sqlite", std::nullopt},
    };
    for (const Case& c : cases) {
        auto plan = planWith(c.facts, [&](Choices& choices) { choices.database = c.selection; });
        EXPECT_EQ(plan->databaseNote(), c.note) << c.what;
    }
}

// Each row of the service kinds' table is one database server of the framework exactly when it has a framework
// database kind: the wizard links a server of it by that kind, a cloned framework app is offered to install it and
// names its connection by that kind, and the agent's build context names it.
TEST_F(CloneSetupDatabaseNotes, EveryKindWithAFrameworkDatabaseIsOfferedToAClonedFrameworkApp) {
    // With nothing stored, a server can appear in the choices as an install entry alone, which
    // makes those tags comparable with the table.
    ServiceViewModel::shared().setStoredServices({});
    const auto framework = planWith([](CloneSetupPlan&) {});
    ASSERT_EQ(framework->dialect, SiteEnvDialect::quandor);
    const QList<CloneSetupPlan::DatabaseChoice> choices = framework->databaseChoices();
    QStringList installable;
    // The prefix install: has eight characters, so mid(8) turns install:mysql into mysql.
    for (const CloneSetupPlan::DatabaseChoice& choice : choices)
        if (choice.tag.startsWith("install:")) installable << choice.tag.mid(8);
    QStringList servers;
    for (const ServiceKind& kind : serviceKinds()) {
        SCOPED_TRACE(kind.type.toStdString());
        const bool server = !kind.frameworkDatabase.isEmpty();
        // A kind that is no framework database has to give nullopt; an empty string would compare
        // as different.
        EXPECT_EQ(databaseKindForServiceType(kind.type),
                  server ? std::optional(kind.frameworkDatabase) : std::optional<QString>());
        // Without a database kind the service type serves as the connection's name, which gives
        // notes a name for a connection the app lacks.
        EXPECT_EQ(frameworkConnectionName(kind.type), server ? kind.frameworkDatabase : kind.type);
        if (!server) continue;
        servers << kind.type;
        EXPECT_TRUE(choices.contains({"install:" + kind.type, "Install " + kind.displayName}));
        // A server chosen is named; a database kind alone names the first kind of it.
        EXPECT_TRUE(
            databaseSentence(kind.frameworkDatabase, kind.type).startsWith("It uses " + kind.displayName + ", with"))
            << databaseSentence(kind.frameworkDatabase, kind.type).toStdString();
        // The lookup's result can be dereferenced because the current row has this database kind,
        // so there is a match to find.
        EXPECT_TRUE(databaseSentence(kind.frameworkDatabase)
                        .startsWith("It uses " + serviceKindForFrameworkDatabase(kind.frameworkDatabase)->displayName))
            << databaseSentence(kind.frameworkDatabase).toStdString();
        // A plix.yml naming a server the app has no connection for says which connection is missing.
        auto unusable = planWith([&](CloneSetupPlan& p) { p.unusableManifestDatabaseType = kind.type; },
                                 [](Choices& c) { c.database = "sqlite"; });
        EXPECT_TRUE(unusable->databaseNote().value_or(QString()).contains("has no " + kind.frameworkDatabase +
                                                                          " database connection"))
            << unusable->databaseNote().value_or(QString()).toStdString();
    }
    // Comparing whole lists also catches an extra or reordered entry, which the contains check in
    // the loop lets through.
    EXPECT_EQ(installable, servers) << "only the framework's servers, in the table's order";
    // The loop takes its servers from the table and would still pass if a row lost its database
    // kind, so these three are pinned by name.
    for (const char* first : {"mysql", "mariadb", "postgresql"})
        EXPECT_TRUE(servers.contains(first)) << first << " stays a server of the framework";
    EXPECT_EQ(databaseKindForServiceType("pgsql"), std::nullopt) << "a kind is not a service type";
    // Twenty characters reach just past the comma, so the name is checked and the rest of the
    // sentence is free to change.
    EXPECT_EQ(databaseSentence("sqlsrv").left(20), "It uses SQL Server, ");
    EXPECT_EQ(databaseSentence("sqlite"), "It uses SQLite, already set up and migrated.");
}

// The trimmed name is looked up in existingDatabases, so " shop \n" matches shop. While there is
// no listing the name counts as free, as nothing is known about the server yet.
TEST_F(CloneSetupDatabaseNotes, TakenNamesAndTheirRefresh) {
    const StoredService mysql = stored("mysql", "MySQL 8", "8.0.36");
    ServiceViewModel::shared().setStoredServices({mysql});
    auto plan = planWith([](CloneSetupPlan&) {},
                         [&](Choices& c) {
                             c.database = "service:" + mysql.idText();
                             c.databaseName = " shop \n";
                         });
    EXPECT_FALSE(plan->databaseNameTaken());
    plan->change([](Choices& c) { c.existingDatabases = QSet<QString>{"shop", "blog"}; });
    EXPECT_TRUE(plan->databaseNameTaken());
    plan->change([](Choices& c) { c.databaseName = "shop2"; });
    EXPECT_FALSE(plan->databaseNameTaken());
    // A refresh forgets the old listing at once; this service's server is not running, so nothing comes back.
    plan->refreshExistingDatabases();
    // No value means that the listing is unknown; an empty set would claim a server without
    // databases.
    EXPECT_FALSE(plan->choices().existingDatabases.has_value());
}

// What is needed follows from the choices and is then looked for in the project's own text, held
// in cargoManifest and goBootstrap.
TEST(CloneSetupNotes, CompiledAppsMissingFeaturesAndDrivers) {
    CloneSetupPlan::ServiceSuggestion cache;
    cache.type = "redis";
    cache.wiring = CloneSetupPlan::ServiceSuggestion::Wiring::forCategory(SiteServiceCategory::cache);
    // The search suggestion has no category wiring and must not add a feature to the result,
    // unlike the Redis cache above.
    CloneSetupPlan::ServiceSuggestion searchOnly;
    searchOnly.type = "meilisearch";
    auto rust = planWith(
        [](CloneSetupPlan& p) {
            p.dialect = SiteEnvDialect::quandorRust;
            p.cargoManifest = "quandor-rust = { version = \"0.3\", features = [\"redis\"] }\n";
        },
        [&](Choices& c) {
            c.database = "sqlite";
            c.services = {cache, searchOnly};
            c.usePlixMail = true;
        });
    // database-sqlite comes from the database choice and ses from usePlixMail. Redis is needed
    // too, but the manifest text already lists it.
    EXPECT_EQ(rust->missingCargoFeatures(), (QStringList{"database-sqlite", "ses"}));
    rust->cargoManifest = "features = ['database-sqlite']";
    rust->change([](Choices& c) {
        c.usePlixMail = false;
        c.database = "install:postgresql";
    });
    // The manifest now offers a feature for the wrong database and no longer has redis, so both
    // needed ones are missing; ses went with the mail choice.
    EXPECT_EQ(rust->missingCargoFeatures(), (QStringList{"database-postgres", "redis"}));
    // A Rust plan has no Go driver to miss, whatever its database.
    EXPECT_EQ(rust->missingGoDriver(), std::nullopt);

    auto go = planWith(
        [](CloneSetupPlan& p) {
            p.dialect = SiteEnvDialect::quandorGo;
            p.goBootstrap = "Drivers: []db.Driver{postgres.Driver},";
        },
        [](Choices& c) { c.database = "install:postgresql"; });
    EXPECT_EQ(go->missingGoDriver(), std::nullopt);
    EXPECT_TRUE(go->missingCargoFeatures().isEmpty());
    go->goBootstrap.clear();
    EXPECT_EQ(go->missingGoDriver(), "postgres");
    // MariaDB is reached through the mysql driver, so the answer is not the service type.
    go->change([](Choices& c) { c.database = "install:mariadb"; });
    EXPECT_EQ(go->missingGoDriver(), "mysql");
    go->change([](Choices& c) { c.database = "sqlite"; });
    EXPECT_EQ(go->missingGoDriver(), "sqlite");
    // A database left as configured asks for no driver.
    go->change([](Choices& c) { c.database = "none"; });
    EXPECT_EQ(go->missingGoDriver(), std::nullopt);
}

}  // namespace
}  // namespace plix
