// The set-up plan of a cloned project built from fixture folders, its service suggestions, and its step list.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUuid>

#include <variant>

#include "app/base/Paths.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::noProbes;
using plix::testing::writeFile;
using Suggestion = CloneSetupPlan::ServiceSuggestion;
using Wiring = Suggestion::Wiring;
using PM = CloneSetupPlan::PackageManager;
using Files = QList<std::pair<QString, QByteArray>>;

// Names are paths relative to the new folder, such as config/database.php. An empty list gives an
// empty folder, which the package manager table uses.
QString project(const Files& files) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("project"));
    for (const auto& [name, bytes] : files) writeFile(folder + "/" + name, bytes);
    return folder;
}

// Type, version and port are what a plan compares with a manifest's wishes, hence the parameters.
// The id is random, so a test that wants to check the selection has to keep the returned object.
StoredService stored(const QString& type, const QString& version = "8.0", const QString& port = "3306") {
    StoredService service;
    service.id = QUuid::createUuid();
    service.type = {type};
    service.name = type + " " + version;
    service.version = version;
    service.port = port;
    return service;
}

// Constraints count as present even when nothing is blocked, unlike in a project that has none.
// All blocked versions share one made-up blocker, since the tests here look at which versions are
// blocked and not at why.
PHPCompatibility blocking(const QStringList& versions, const QStringList& blocked) {
    PHPCompatibility answer;
    answer.versions = versions;
    answer.hasConstraints = true;
    for (const QString& version : blocked) answer.blockers.insert(version, {"composer.json", "^8.4"});
    return answer;
}

// The port is a placeholder that DB_PORT of the environment has to fill, the name differs from the
// site's so that it yields an alias, and couchbase is a type that Plix does not support.
const QByteArray frameworkManifest =
    "name: Shop Admin\nphp: 8.3\nsecured: true\naliases: [shop-api]\n"
    "services:\n  mysql: {version: '8.0', port: '${DB_PORT}'}\n  redis: {version: '7.2'}\n  couchbase: {}\n";

// The constructor does all the detection, so a fixture's files and probes have to be ready before
// its plan is made. Facts are then read from the plan's fields and the defaults derived from them
// from choices().
TEST(CloneSetupPlan, FactsAndChoicesOfEachKindOfProject) {
    // A framework app with its project file, Composer, npm with a lock and a build script, and .nvmrc.
    const QString framework = project({
        {"plix.yml", frameworkManifest},
        {"tolvane", "<?php\n"},
        {"composer.json", "{}"},
        {"composer.lock", "{}"},
        {"config/database.php", "<?php return ['connections' => ['mysql' => []]];\n"},
        {".env.example",
         "APP_URL=http://localhost\nAPP_KEY=\nDB_CONNECTION=mysql\nDB_PORT=3310\nCACHE_STORE=redis\n"
         "QUEUE_CONNECTION=redis\nMAIL_MAILER=smtp\nSTRIPE_SECRET=\nPUSHER_APP_KEY=\nMAILGUN_DOMAIN=\n"},
        {"package.json", R"({"scripts": {"build": "vite build"}, "engines": {"node": ">=18"}})"},
        {"package-lock.json", "{}"},
        {".nvmrc", "v20.11.1\n"},
    });
    // Probes stand for what is installed on the machine. Replacing them keeps the expectations
    // independent of the computer the test runs on.
    CloneSetupPlan::Probes probes = noProbes();
    probes.installedPHPVersions = [] { return QStringList{"8.5", "8.4"}; };
    probes.nvmAvailable = [] { return true; };
    probes.installedNodeMajors = [] { return QStringList{"18"}; };
    QStringList askedExtra;
    probes.compatibility = [&](const QString&, const QStringList& extra) {
        askedExtra = extra;
        return std::optional(blocking({"8.5", "8.4", "8.3"}, {}));
    };
    // The two servers set version against port: 8.0.36 listens on 3306, while 5.7 has the wanted
    // port 3310. The 5.7 one also comes first in the list, so choosing mysql80 shows that the
    // version decides before port or position.
    const StoredService mysql80 = stored("mysql", "8.0.36", "3306");
    const StoredService mysql57 = stored("mysql", "5.7", "3310");
    const CloneSetupPlan shop("shop", framework, {mysql57, mysql80}, probes);
    // 8.3 is wanted by the manifest but is not among the installed 8.5 and 8.4, so it has to be
    // handed over separately to be judged. It comes back without a blocker and is therefore chosen
    // although it is still to be installed.
    EXPECT_EQ(askedExtra, QStringList{"8.3"});
    EXPECT_EQ(shop.choices().phpVersion, "8.3");
    EXPECT_TRUE(shop.choices().secure);
    // The listed alias comes first; shop-admin is made from the manifest's name, Shop Admin, in
    // lower case with a hyphen for the space.
    EXPECT_EQ(shop.manifestAliases, (QStringList{"shop-api", "shop-admin"}));
    EXPECT_TRUE(shop.choices().linkAliases);
    EXPECT_EQ(shop.unsupportedServices, QStringList{"couchbase"});
    EXPECT_TRUE(shop.choices().composerInstall);
    EXPECT_EQ(shop.packageManager, PM::npm);
    EXPECT_TRUE(shop.hasJSLockfile);
    EXPECT_EQ(shop.buildScript, QString("build"));
    // .nvmrc wins over engines.node, whose >=18 is not used. The fact keeps the text as written, v
    // included, while the choice below reduces v20.11.1 to 20.
    EXPECT_EQ(shop.nodeVersion, QString("v20.11.1"));
    EXPECT_EQ(shop.nodeSource, QString(".nvmrc"));
    // 20 is not installed, but nvm is available and can fetch it, so it may be chosen.
    EXPECT_EQ(shop.choices().nodeMajor, "20");
    EXPECT_EQ(shop.installedNodeMajors, QStringList{"18"});
    EXPECT_TRUE(shop.isQuandor);
    EXPECT_TRUE(shop.choices().prepareEnv);
    EXPECT_TRUE(shop.exampleHasAppURL);
    // The empty APP_KEY is in the example, not in a committed .env, so the flag stays off. The
    // Rust project below turns it on.
    EXPECT_FALSE(shop.committedEnvNeedsKey);
    EXPECT_EQ(shop.detectedConnection, QString("mysql"));
    // The manifest's database wins over the connection: a stored 8.0.x matching the wanted version, the port
    // from the environment preferred among matches.
    EXPECT_EQ(shop.manifestDatabaseType, QString("mysql"));
    EXPECT_EQ(shop.manifestDatabaseVersion, QString("8.0"));
    // The manifest's placeholder is filled with DB_PORT=3310 from .env.example and turned into a
    // number.
    EXPECT_EQ(shop.manifestDatabasePort, std::uint16_t(3310));
    EXPECT_EQ(shop.choices().database, serviceSelection(mysql80));
    EXPECT_EQ(shop.choices().databaseName, "shop");
    EXPECT_TRUE(shop.mailDetected);
    EXPECT_TRUE(shop.choices().usePlixMail);
    EXPECT_TRUE(shop.choices().migrate);
    // APP_KEY is empty too but has a step of its own that generates it. PUSHER_APP_KEY and
    // MAILGUN_DOMAIN are also empty and are not reported.
    EXPECT_EQ(shop.missingValues, QStringList{"STRIPE_SECRET"});
    EXPECT_TRUE(shop.hasEnvironmentPage());
    QStringList ids;
    for (const Suggestion& s : shop.choices().services) ids << s.id();
    // One Redis fills two roles, so the id needs the category beside the type. MySQL is absent
    // because it is the database choice, and couchbase because it went to unsupportedServices.
    EXPECT_EQ(ids, (QStringList{"redis:category(cache)", "redis:category(queue)"}));
    // The manifest's redis entry is merged into the first suggestion of its type, which takes over
    // the version 7.2. The queue suggestion keeps its plain reason, so the listing is not told
    // twice.
    EXPECT_EQ(shop.choices().services[0].reason, "CACHE_STORE=redis, also listed in plix.yml (7.2)");
    EXPECT_EQ(shop.choices().services[0].version, QString("7.2"));
    EXPECT_EQ(shop.choices().services[1].reason, "QUEUE_CONNECTION=redis");

    // A plain Composer app: no console script, a committed .env without a key, a PHP version the global one
    // cannot run, yarn declared with a version.
    const QString plain = project({
        {"composer.json", "{}"},
        {".env", "APP_KEY=\nDB_CONNECTION=PGSQL\n"},
        {"package.json", R"({"packageManager": "yarn@4.1.0", "engines": {"node": "18.x"}})"},
        {"package-lock.json", "{}"},
    });
    // Starting again from the neutral probes drops the overrides of the project before.
    probes = noProbes();
    probes.compatibility = [](const QString&, const QStringList&) {
        return std::optional(blocking({"8.5", "8.4", "8.3"}, {"8.5"}));
    };
    const CloneSetupPlan blog("My-Blog.v2", plain, {}, probes);
    // The global 8.5 is blocked, which leaves 8.4 and 8.3; the higher one is taken.
    EXPECT_EQ(blog.choices().phpVersion, "8.4");
    // Without the console script this is no framework app, so its committed .env is left alone: no
    // preparation, and no report of the empty APP_KEY.
    EXPECT_FALSE(blog.isQuandor);
    EXPECT_FALSE(blog.choices().prepareEnv);
    EXPECT_FALSE(blog.committedEnvNeedsKey);
    // The packageManager entry outranks the lock file next to it. package-lock.json belongs to
    // npm, so for yarn the project counts as having no lock.
    EXPECT_EQ(blog.packageManager, PM::yarn);
    EXPECT_FALSE(blog.hasJSLockfile);
    EXPECT_EQ(blog.nodeVersion, QString("18.x"));
    EXPECT_EQ(blog.nodeSource, QString("package.json (engines.node)"));
    EXPECT_FALSE(blog.nvmAvailable);
    // The project asks for 18.x, but without nvm there is no way to switch versions, so no major
    // is chosen.
    EXPECT_EQ(blog.choices().nodeMajor, "");
    // PGSQL is recognised in capitals, and as no server is stored the choice becomes an
    // installation, named by service type and not by connection.
    EXPECT_EQ(blog.choices().database, "install:postgresql");
    // Capitals are lowered, and the hyphen and the dot become underscores: My-Blog.v2 gives
    // my_blog_v2.
    EXPECT_EQ(blog.choices().databaseName, "my_blog_v2");
    EXPECT_FALSE(blog.choices().migrate);
    EXPECT_FALSE(blog.choices().secure);
    EXPECT_TRUE(blog.hasEnvironmentPage());

    // A Rust app: its manifest's MongoDB is of no use to it, its committed .env lacks a key.
    const QString rust = project({
        {"Cargo.toml", "[dependencies]\nquandor-rust = { version = \"0.3\", features = [\"database-postgres\"] }\n"},
        {".env", "APP_KEY=\nDATABASE_URL=postgres://u:p@127.0.0.1:5432/app\nSEARCH_ENGINE=Typesense\n"},
        {"plix.yml", "services:\n  mongodb: {version: '7'}\n"},
        {"database/migrations/0001.sql", ""},
    });
    probes = noProbes();
    probes.rustInstalled = [] { return true; };
    const CloneSetupPlan crab("crab", rust, {stored("postgresql", "16", "5432")}, probes);
    EXPECT_EQ(crab.dialect, SiteEnvDialect::quandorRust);
    EXPECT_TRUE(crab.rustInstalled);
    EXPECT_TRUE(crab.cargoManifest.contains("quandor-rust"));
    EXPECT_TRUE(crab.choices().cargoBuild);
    // This time the empty key is in the committed .env of an app that has a command to generate
    // one.
    EXPECT_TRUE(crab.committedEnvNeedsKey);
    // The scheme of DATABASE_URL, postgres, is mapped to the connection name pgsql.
    EXPECT_EQ(crab.detectedConnection, QString("pgsql"));
    // A listed database that the app cannot use is kept apart from manifestDatabaseType, so it
    // does not push aside the PostgreSQL that .env asks for.
    EXPECT_EQ(crab.unusableManifestDatabaseType, QString("mongodb"));
    EXPECT_FALSE(crab.manifestDatabaseType);
    // The stored server is created inside the constructor call and its random id is not kept, so
    // just the prefix can be compared.
    EXPECT_TRUE(crab.choices().database.startsWith("service:"));
    EXPECT_TRUE(crab.choices().migrate);
    QList<std::pair<QString, QString>> crabSuggestions;
    for (const Suggestion& s : crab.choices().services) crabSuggestions.append({s.title, s.reason});
    // The value Typesense from .env is shown in lower case. MongoDB is still suggested, to run as
    // a service without touching .env.
    EXPECT_EQ(crabSuggestions,
              (QList<std::pair<QString, QString>>{
                  {"Typesense for search", "SEARCH_ENGINE=typesense"},
                  {"Install MongoDB 7",
                   "Listed in plix.yml. The app has no mongodb database connection, so .env isn't changed."}}));

    // A Go app without Go, on SQLite, with its bootstrap read for the driver check.
    const QString go = project({
        {"go.mod", "module example.com/shop\n\nrequire quandor.dev/framework v0.3.1\n"},
        {"bootstrap/app.go", "import \"quandor.dev/framework/db/sqlite\"\n"},
        {".env.example", "DATABASE_URL=sqlite:storage/database.sqlite\n"},
    });
    const CloneSetupPlan gopher("gopher", go, {}, noProbes());
    EXPECT_EQ(gopher.dialect, SiteEnvDialect::quandorGo);
    EXPECT_FALSE(gopher.goInstalled);
    // The bootstrap source is kept as text because missingGoDriver searches it for the driver.
    EXPECT_TRUE(gopher.goBootstrap.contains("db/sqlite"));
    EXPECT_EQ(gopher.choices().database, "sqlite");
    EXPECT_FALSE(gopher.choices().migrate);  // no database/migrations
    EXPECT_FALSE(gopher.choices().cargoBuild);

    // JavaScript only: lock files decide without a package.json, bun before pnpm before yarn.
    struct Row {
        Files files;
        std::optional<PM> manager;
        bool lock;
    };
    // The two package-lock.json rows differ in package.json alone: with an empty object the lock
    // means npm, while [1, 2], valid JSON but no object, leaves both the manager and the lock
    // unreported.
    const QList<Row> managers{{{{"bun.lock", ""}}, PM::bun, true},
                              {{{"bun.lockb", ""}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}}, PM::bun, true},
                              {{{"pnpm-lock.yaml", ""}, {"yarn.lock", ""}}, PM::pnpm, true},
                              {{{"package.json", R"({"packageManager": "bun@1.1"})"}}, PM::bun, false},
                              {{{"package.json", "{}"}, {"package-lock.json", ""}}, PM::npm, true},
                              {{{"package.json", "[1, 2]"}, {"package-lock.json", ""}}, std::nullopt, false},
                              {{}, std::nullopt, false}};
    for (const Row& row : managers) {
        const CloneSetupPlan js("js", project(row.files), {}, noProbes());
        // value(0) gives an empty pair for the row without files, where indexing would run past
        // the end of the list.
        EXPECT_EQ(js.packageManager, row.manager) << row.files.value(0).first.toStdString();
        EXPECT_EQ(js.hasJSLockfile, row.lock) << row.files.value(0).first.toStdString();
        EXPECT_EQ(js.choices().jsInstall, row.manager.has_value());
        // No row has a build script, so a detected package manager alone must not switch the build
        // on.
        EXPECT_FALSE(js.choices().jsBuild);
        EXPECT_FALSE(js.hasEnvironmentPage());
        EXPECT_EQ(js.choices().database, "none");
    }
}

// A file that cannot be parsed or is too large contributes no values and does not stop the plan.
// hasComposer and prepareEnv stay on, since they follow from a file being there and not from what
// is in it.
TEST(CloneSetupPlan, BrokenAndOversizedFilesLeaveTheDefaults) {
    // The JSON is well formed and does name a build script, so its size is the one reason for
    // buildScript to stay empty. The padding by itself already fills maxFileSize.
    QByteArray huge = "{\"scripts\": {\"build\": \"x\"}, \"pad\": \"";
    huge += QByteArray(CloneSetupPlan::maxFileSize, 'x') + "\"}";
    const QString broken = project({
        {"plix.yml", "php: [unclosed\n"},
        {"package.json", huge},
        {".nvmrc", "\xff\xfe\n"},
        {".env.example",
         QByteArray("MAIL_MAILER=smtp\nCACHE_STORE=redis\n") + QByteArray(CloneSetupPlan::maxFileSize, '#')},
        {"composer.json", QByteArray(CloneSetupPlan::maxFileSize + 1, ' ')},
    });
    CloneSetupPlan::Probes probes = noProbes();
    bool checked = false;
    // An empty answer would leave the plan looking as if the check had not been called, so a flag
    // records the call itself.
    probes.compatibility = [&](const QString&, const QStringList&) {
        checked = true;
        return std::optional<PHPCompatibility>();
    };
    const CloneSetupPlan plan("broken", broken, {}, probes);
    EXPECT_FALSE(plan.manifest);
    EXPECT_FALSE(checked);  // an oversized composer.json is not handed to the check
    EXPECT_TRUE(plan.hasComposer);
    EXPECT_FALSE(plan.packageManager);
    EXPECT_FALSE(plan.buildScript);
    // The bytes ff fe are not valid UTF-8, so the file gives no version.
    EXPECT_FALSE(plan.nodeVersion);
    // The mail and cache lines stand at the very start of the file and still do not count: an
    // oversized file is dropped whole instead of being read up to the limit.
    EXPECT_FALSE(plan.mailDetected);
    EXPECT_TRUE(plan.choices().services.isEmpty());
    EXPECT_TRUE(plan.choices().prepareEnv);
    // With neither a manifest nor a Composer answer, the global version remains.
    EXPECT_EQ(plan.choices().phpVersion, "8.5");
}

// A row feeds environment, dialect, manifest and stored services to cloneSetupServiceSuggestions
// directly, without a plan or files, and compares one line for each suggestion, in order.
TEST(CloneSetupSuggestions, Table) {
    using Manifest = CloneSetupPlan::Manifest;
    // A service is its type, wanted version and port in that order; empty braces leave the value
    // unset.
    const auto manifest = [](QList<Manifest::Service> services) {
        Manifest m;
        m.services = std::move(services);
        return std::optional(m);
    };
    struct Row {
        const char* name;
        QMap<QString, QString> environment;
        SiteEnvDialect dialect;
        std::optional<Manifest> manifest;
        QList<StoredService> stored;
        QStringList expected;  // id | title | reason
    };
    // Values match in any case, and the reason names CACHE_STORE even when CACHE_DRIVER was the
    // one set; having both gives one suggestion. A stored Valkey takes over the cache and queue
    // roles, though the titles go on saying Redis. The manifest's own redis then finds no
    // suggestion of its type to join and gets an entry of its own, while meilisearch does find one
    // and just extends its reason.
    const QList<Row> table{
        {"driver only",
         {{"CACHE_DRIVER", "Redis"}},
         SiteEnvDialect::quandor,
         {},
         {},
         {"redis:category(cache)|Redis for the cache|CACHE_STORE=redis"}},
        {"one cache",
         {{"CACHE_STORE", "redis"}, {"CACHE_DRIVER", "redis"}},
         SiteEnvDialect::quandor,
         {},
         {},
         {"redis:category(cache)|Redis for the cache|CACHE_STORE=redis"}},
        {"valkey stored",
         {{"CACHE_STORE", "REDIS"}, {"QUEUE_CONNECTION", "redis"}},
         SiteEnvDialect::quandor,
         manifest({{"redis", {}, {}}}),
         {stored("valkey", "8", "6380")},
         {"valkey:category(cache)|Redis for the cache|CACHE_STORE=redis",
          "valkey:category(queue)|Redis for the queue|QUEUE_CONNECTION=redis",
          "redis:envBlock|Install Redis|Listed in plix.yml. Sets REDIS_HOST and REDIS_PORT in .env."}},
        {"broadcast, search, storage",
         {{"BROADCAST_CONNECTION", "sorvan"}, {"KELVO_DRIVER", "meilisearch"}, {"FILESYSTEM_DISK", "S3"}},
         SiteEnvDialect::quandor,
         manifest({{"meilisearch", QString("1.8"), {}}}),
         {},
         {"sorvan:category(broadcasting)|Sorvan for broadcasting|BROADCAST_CONNECTION=sorvan",
          "meilisearch:envBlock|Meilisearch for Kelvo|KELVO_DRIVER=meilisearch, also listed in plix.yml (1.8)",
          "minio:envBlock|MinIO for S3 storage|FILESYSTEM_DISK=s3"}},
        {"typesense stored",
         {},
         SiteEnvDialect::quandorGo,
         manifest({{"typesense", QString("27"), {}}}),
         {stored("typesense", "27.1", "8108")},
         {"typesense:envBlock|Connect Typesense 27|Listed in plix.yml. Sets SEARCH_ENGINE and TYPESENSE_HOST in .env."}},
        {"unsupported and second database",
         {},
         SiteEnvDialect::quandor,
         manifest({{"couchbase", {}, {}}, {"mariadb", {}, {}}, {"postgresql", {}, {}}}),
         {},
         {}},
    };
    for (const Row& row : table) {
        // The nullopt is the database type that the manifest lists but the app cannot use. With
        // none given, mariadb and postgresql in the last row yield no suggestion.
        const auto suggestions =
            cloneSetupServiceSuggestions(row.environment, row.dialect, row.manifest, false, std::nullopt, row.stored);
        QStringList shown;
        for (const Suggestion& s : suggestions) {
            shown << s.id() + "|" + s.title + "|" + s.reason;
            // Suggestions start switched on; cloneSetupSteps leaves out those that are switched
            // off.
            EXPECT_TRUE(s.enabled);
        }
        EXPECT_EQ(shown, row.expected) << row.name;
    }
    // A start-only database names the framework's connection, and a matching stored service starts it.
    const auto postgres = cloneSetupServiceSuggestions(
        {}, SiteEnvDialect::quandor, manifest({{"postgresql", QString("16"), QString("5433")}}), false,
        QString("postgresql"), {stored("postgresql", "16.2", "5432")});
    // Stops the test here, because the lines below read element 0.
    ASSERT_EQ(postgres.size(), 1);
    // The stored 16.2 satisfies the wanted 16, so the title says Start and not Install.
    EXPECT_EQ(postgres[0].title, "Start PostgreSQL 16");
    EXPECT_EQ(postgres[0].reason,
              "Listed in plix.yml. The app has no pgsql database connection, so .env isn't changed.");
    // The manifest's 5433 wins over the stored server's 5432 and is converted from text to a
    // number.
    EXPECT_EQ(postgres[0].port, std::uint16_t(5433));
    EXPECT_TRUE(cloneSetupServiceSuggestions({}, SiteEnvDialect::quandor, manifest({{"postgresql", {}, {}}}), true,
                                             std::nullopt, {})
                    .isEmpty());
}

// The command text of a shell step, or the kind of a native one.
QString shown(const RepositoryCloner::Step& step) {
    // get_if gives null for any other kind of action, so the command is read from a shell step
    // alone. The other two kinds have no command text to compare and are shown by a fixed word.
    if (const auto* shell = std::get_if<RepositoryCloner::Step::Shell>(&step.action)) return shell->command;
    return std::holds_alternative<RepositoryCloner::Step::Native>(step.action) ? "<native>" : "<reporting>";
}

// Prepares the two command prefixes that the expected lines share. Both contain paths that depend
// on the home folder of the run, so they cannot be written out as constants.
class CloneSetupStepList : public ::testing::Test {
protected:
    void SetUp() override {
        // The double quotes keep the path one shell word when it contains blanks.
        cli = "\"" + Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix\"";
        const QString nvmFolder = QFileInfo(nvmScriptPath()).path();
        // nvm is a shell function and not a program, so a command that needs it has to load nvm.sh
        // first.
        nvm = "export NVM_DIR='" + nvmFolder + "' && . \"$NVM_DIR/nvm.sh\" && ";
    }
    QString cli;
    QString nvm;
};

// The worked example: a framework shop with an alias, PHP 8.3 under a global 8.5, HTTPS, a MySQL to install,
// Redis for the cache, mail, migrations, npm with a lock and a build, and Node 20 to install.
TEST_F(CloneSetupStepList, WorkedExampleAndResume) {
    const QString folder = project({
        {"plix.yml", "aliases: [shop-admin]\nsecured: true\n"},
        {"tolvane", "<?php\n"},
        {"composer.json", "{}"},
        {".env.example", "APP_URL=http://localhost\nDB_CONNECTION=mysql\nCACHE_STORE=redis\nMAIL_MAILER=smtp\n"},
        {"package.json", R"({"scripts": {"build": "vite build"}})"},
        {"package-lock.json", "{}"},
        {".nvmrc", "20\n"},
    });
    CloneSetupPlan::Probes probes = noProbes();
    // 8.3 has to be installed here; otherwise a php-install step would come before the switch, as
    // in the next test.
    probes.installedPHPVersions = [] { return QStringList{"8.5", "8.3"}; };
    probes.nvmAvailable = [] { return true; };
    // With 18 alone, the 20 from .nvmrc is missing, which brings in the node step.
    probes.installedNodeMajors = [] { return QStringList{"18"}; };
    CloneSetupPlan plan("shop", folder, {}, probes);
    // Counts the signals: a real edit sends one, and an edit that leaves the choices as they were
    // sends none.
    QSignalSpy changed(&plan, &CloneSetupPlan::changed);
    plan.change([](CloneSetupPlan::Choices& c) { c.phpVersion = "8.3"; });
    EXPECT_EQ(changed.size(), 1);
    plan.change([](CloneSetupPlan::Choices&) {});
    EXPECT_EQ(changed.size(), 1);
    // The expected list rests on these two detected defaults, so the test stops here if they
    // differ.
    ASSERT_EQ(plan.choices().database, "install:mysql");
    ASSERT_TRUE(plan.choices().migrate);

    const auto steps = cloneSetupSteps(plan);
    QStringList lines;
    for (const auto& step : steps) {
        lines << step.id + " | " + step.label + " | " + shown(step);
        // Commands such as php tolvane name files relative to the project, so the working
        // directory has to be its folder.
        EXPECT_EQ(step.cwd, folder);
    }
    // The order carries dependencies. Aliases are linked before isolate and secure name them, .env
    // is prepared before the key, database and mail steps that rely on it, the database exists
    // before the migration, and Node is installed before the JavaScript steps. Both of those
    // repeat nvm use 20, because that selection lasts only as long as the shell that made it.
    const QStringList golden{
        "aliases | Linking shop-admin.test… | " + cli + " link 'shop-admin'",
        "php | Switching to PHP 8.3… | " + cli + " isolate 8.3 --site='shop' && " + cli +
            " isolate 8.3 --site='shop-admin'",
        "secure | Securing with HTTPS… | " + cli + " secure 'shop' && " + cli + " secure 'shop-admin'",
        "composer | Installing Composer dependencies… | " + cli + " composer install --no-interaction --ansi",
        "env | Preparing .env… | <native>",
        "key | Generating the app key… | " + cli + " php tolvane key:generate --ansi",
        "database | Creating the shop database… | <reporting>",
        "service:redis:category(cache) | Setting up Redis… | <reporting>",
        "mail | Pointing mail at Plix… | <native>",
        "migrate | Migrating the database… | " + cli + " php tolvane migrate --force --ansi",
        "node | Installing Node 20… | " + nvm + "nvm install 20",
        "js | Installing npm dependencies… | " + nvm +
            "nvm use 20 && command -v npm >/dev/null 2>&1 || { echo 'npm is not installed.'; exit 127; }; npm ci",
        "build | Building the frontend… | " + nvm + "nvm use 20 && npm run build",
    };
    EXPECT_EQ(lines, golden);

    // A partly completed set-up resumes at its first unfinished step.
    for (const char* id : {"aliases", "php", "secure", "composer", "env"}) plan.markCompleted(id);
    // The five ids marked above are the first five of the expected list, so key comes next and the
    // size drops by five.
    const auto resumed = cloneSetupSteps(plan);
    ASSERT_FALSE(resumed.isEmpty());
    EXPECT_EQ(resumed.first().id, "key");
    EXPECT_EQ(resumed.size(), golden.size() - 5);
    // Completed ids are part of the choices, so adding them through change works like
    // markCompleted. Once all are in, no step is left.
    plan.change([&](CloneSetupPlan::Choices& c) {
        for (const auto& step : resumed) c.completed.insert(step.id);
    });
    EXPECT_TRUE(cloneSetupSteps(plan).isEmpty());
}

TEST_F(CloneSetupStepList, ConditionsQuotingAndRefusedValues) {
    const auto ids = [](const QList<RepositoryCloner::Step>& steps) {
        QStringList list;
        for (const auto& step : steps) list << step.id;
        return list;
    };
    // Quotes in names, aliases off, a Node major that is no number.
    const QString folder = project(
        {{"plix.yml", "aliases: [o'hare-api]\nsecured: true\n"}, {"package.json", "{}"}, {"composer.json", "{}"}});
    CloneSetupPlan::Probes probes = noProbes();
    probes.nvmAvailable = [] { return true; };
    CloneSetupPlan plan("o'hare", folder, {}, probes);
    // Each edit has its effect below: without aliases there is no aliases step and o'hare-api
    // stays out of the php and secure commands, 8.4 is not installed and adds php-install, and the
    // Node major carries shell text after the number.
    plan.change([](CloneSetupPlan::Choices& c) {
        c.linkAliases = false;
        c.phpVersion = "8.4";
        c.nodeMajor = "20; rm -rf ~";
    });
    auto steps = cloneSetupSteps(plan);
    EXPECT_EQ(ids(steps), (QStringList{"php-install", "php", "secure", "composer", "js"}));
    // Single quotes allow no escape inside them, so an apostrophe ends the quoted part, is added
    // as \' and starts a new one. For the shell the result is again the one word o'hare.
    EXPECT_EQ(shown(steps[1]), cli + " isolate 8.4 --site='o'\\''hare'");
    EXPECT_EQ(shown(steps[2]), cli + " secure 'o'\\''hare'");
    // A major that is not a plain number is ignored: no node step appears, and the install runs
    // without nvm even though nvm is available.
    EXPECT_FALSE(shown(steps[4]).contains("nvm")) << shown(steps[4]).toStdString();

    // A PHP version outside the supported list never reaches the command line.
    plan.change([](CloneSetupPlan::Choices& c) { c.phpVersion = "8.4 --site=x; id"; });
    steps = cloneSetupSteps(plan);
    // value(1) gives a default step when the list is too short, so the assertion fails instead of
    // reading past the end.
    ASSERT_EQ(steps.value(1).id, "php");
    // The step keeps its place but just prints the refusal and exits with 1, so it fails rather
    // than passing for done. The refused text sits inside single quotes, where its semicolon does
    // not end the command.
    EXPECT_EQ(shown(steps[1]), "echo 'Plix doesn'\\''t offer PHP 8.4 --site=x; id.'; exit 1");

    // A Rust app: no PHP steps, the compiled tool without --ansi; no .env and no preparation: no env-bound steps.
    const QString rust = project({
        {"Cargo.toml", "[dependencies]\nquandor-rust = \"0.3\"\n"},
        {".env.example", "DATABASE_URL=sqlite://storage/app/database.sqlite\nMAIL_MAILER=ses\nCACHE_STORE=redis\n"},
        {"database/migrations/1.sql", ""},
    });
    CloneSetupPlan crab("crab", rust, {}, noProbes());
    crab.change([](CloneSetupPlan::Choices& c) {
        // Set on purpose, to show that a PHP choice brings no PHP step into a Rust project.
        c.phpVersion = "8.1";
        c.seed = true;
    });
    steps = cloneSetupSteps(crab);
    // rust-install leads because the probes report no Rust, and it has to come before cargo-build.
    // The SQLite URL still gets a database step, and the migrations folder brings in migrate.
    EXPECT_EQ(ids(steps), (QStringList{"rust-install", "cargo-build", "env", "key", "database",
                                       "service:redis:category(cache)", "mail", "migrate"}));
    EXPECT_EQ(shown(steps[3]), rustProjectToolCommand() + " key:generate");
    // Seeding does not add a step: it changes the label of migrate and appends --seed to its
    // command.
    EXPECT_EQ(steps[7].label, "Migrating and seeding the database…");
    EXPECT_EQ(shown(steps[7]), rustProjectToolCommand() + " migrate --force --seed");
    crab.change([](CloneSetupPlan::Choices& c) {
        // The project has just an example file, so without preparation there is no .env for the
        // key, database, mail and migrate steps to work with. The Redis suggestion is switched off
        // by its own flag.
        c.prepareEnv = false;
        c.services[0].enabled = false;
    });
    EXPECT_EQ(ids(cloneSetupSteps(crab)), (QStringList{"rust-install", "cargo-build"}));

    // The second argument tells whether there is a lock file. With one, pnpm is held to it and
    // fails rather than change it; without one, bun gets the plain install command.
    EXPECT_EQ(jsInstallCommand(PM::pnpm, true), "pnpm install --frozen-lockfile");
    EXPECT_EQ(jsInstallCommand(PM::bun, false), "bun install");
    EXPECT_EQ(jsBuildCommand("build", PM::yarn), "yarn build");
}

}  // namespace
}  // namespace plix
