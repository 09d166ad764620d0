/*
 * Exercises the rules behind the new-site wizard's choices: where a new project goes and how its
 * folder is named, which prompts are remembered, what counts as a clone address, and how a picker
 * tag becomes a database choice. Most tests run a table of inputs through one function and compare
 * the results. The folder, history and database tests work on process-wide state (stored defaults,
 * the configuration file, the shared service model), so they set it for each case and put it back
 * or clear it afterwards. In the database tests a tag is applied to a wizard, which is then read
 * back as kind, linked service and tag.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/AgentBuildContext.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using ::plix::testing::writeFile;

QString tempDir(const char* prefix) { return QString::fromStdString(::plix::testing::makeTempDir(prefix)); }

// Both inputs of defaultNewAppFolder() outlive a test: the stored sites path and the parked paths
// in config.json. The fixture keeps the earlier values so that a test may overwrite either one
// freely.
class ProjectsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        saved = platform::UserDefaults::standard().object("plix_sites_path");
        configBefore = TessikConfig::load();
    }
    void TearDown() override {
        platform::UserDefaults::standard().set("plix_sites_path", saved);
        writeConfig(configBefore.paths);
    }
    // Replaces the whole file, starting from the default configuration, so the cases differ in
    // nothing but their parked paths. TessikConfig::folder() is joined to the file name without a
    // separator and therefore has to end in a slash.
    void writeConfig(const QStringList& paths) {
        TessikConfig config = TessikConfig::defaults();
        config.paths = paths;
        writeFile(TessikConfig::folder() + "config.json", config.encode());
    }
    QVariant saved;
    TessikConfig configBefore;
};

// The order of choice is: the stored sites path if it is parked, even before it exists; then the
// first parked path that exists, leaving out the link folder; then the sites path again, which is
// made and, where a configuration file exists, parked. Parked [missing, second], for example,
// gives second and leaves the sites folder unmade.
TEST_F(ProjectsFolder, TheParkedSitesPathThenTheFirstExistingParkedFolderThenTheSitesPathMade) {
    const QString root = tempDir("projects");
    const QString sites = root + "/sites";
    const QString other = root + "/other";
    const QString second = root + "/second";
    QDir().mkpath(other);
    QDir().mkpath(second);
    writeFile(root + "/plain-file", "a file counts as existing");
    // The link folder is made on disk so that the cases listing it show it is passed over for
    // being that folder, not for being missing.
    const QString linkFolder = TessikConfig::folder() + "Sites";
    QDir().mkpath(linkFolder);
    const QString home = QDir::homePath();
    // The tilde case needs this folder as its sites path. "~/Parked//" matches it only after the
    // tilde is expanded and the extra slashes are dropped.
    QDir().mkpath(home + "/Parked");
    struct Case {
        const char* what;
        QString sitesPath;
        std::optional<QStringList> parked;  // none: no configuration file
        QString expected;
        // Whether root/sites is a folder afterwards. It is false in the tilde case too, because
        // there the sites path is another folder.
        bool sitesMade;
        bool sitesParked = false;  // the sites path was parked for the new app
    };
    const QList<Case> cases{
        {"no configuration file (nothing to park in yet)", sites, std::nullopt, sites, true},
        {"the sites path parked before it exists", sites, QStringList{linkFolder, other, sites}, sites, true},
        {"a parked path with a trailing slash and dots", sites, QStringList{other, root + "/./x/../sites/"}, sites,
         true},
        {"a parked path with a tilde", home + "/Parked", QStringList{other, "~/Parked//"}, home + "/Parked", false},
        {"the link folder alone", sites, QStringList{linkFolder + "/"}, sites, true, true},
        {"only missing parked folders", sites, QStringList{root + "/missing/"}, sites, true, true},
        {"the first existing parked folder, cleaned", sites,
         QStringList{linkFolder, root + "/missing", other + "/", second}, other, false},
        {"a missing parked folder is skipped", sites, QStringList{root + "/missing", second}, second, false},
        {"a plain file exists too", sites, QStringList{root + "/plain-file"}, root + "/plain-file", false},
    };
    for (const Case& c : cases) {
        // An earlier case may have made the folder. Left in place, it would fail the cases that
        // expect no sites folder and would hide whether this case made it.
        QDir(sites).removeRecursively();
        platform::UserDefaults::standard().set("plix_sites_path", c.sitesPath);
        if (c.parked)
            writeConfig(*c.parked);
        else
            QFile::remove(TessikConfig::folder() + "config.json");
        EXPECT_EQ(defaultNewAppFolder(), c.expected) << c.what;
        EXPECT_EQ(QFileInfo(sites).isDir(), c.sitesMade) << c.what;
        const QStringList after = TessikConfig::load().paths;
        // A newly parked path is stored with a trailing slash. The second case already lists the
        // sites path without one and still expects no slashed entry, so a path parked under
        // another spelling must not be added again.
        EXPECT_EQ(after.contains(sites + "/"), c.sitesParked) << c.what << " " << after.join(' ').toStdString();
        if (c.parked) {
            // A new entry may only be appended. The texts are compared as written, so an entry
            // such as "/./x/../sites/" must also come back uncleaned.
            EXPECT_EQ(after.mid(0, c.parked->size()), *c.parked) << c.what << ": the parked folders stay";
        }
    }
}

// The parent of the sites path is a plain file, so making the folder fails for every user, root
// included, which a test based on permissions would not achieve. The path is returned all the same
// and the error goes to standard output.
TEST_F(ProjectsFolder, ASitesFolderThatCannotBeMadeIsReportedAndStillUsed) {
    const QString root = tempDir("blocked");
    writeFile(root + "/file", "not a folder");
    const QString sites = root + "/file/Plix";
    platform::UserDefaults::standard().set("plix_sites_path", sites);
    // With no parked folders there is nothing to choose ahead of the sites path, so the attempt to
    // make it is certain to happen.
    writeConfig({});
    ::testing::internal::CaptureStdout();
    const QString folder = defaultNewAppFolder();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(folder, sites);
    EXPECT_NE(printed.find("Error creating sites directory: "), std::string::npos) << printed;
}

// Candidates run app, app-2, app-3 and so on, and the first unused one wins, so gaps are filled.
// With app and app-3 present the answer is app-2; once app-2 is taken as well, app-3 is stepped
// over and app-4 is returned. A trailing slash on the parent makes no difference.
TEST(FreeFolderName, TheFirstFreeCandidateFromTwo) {
    const QString parent = tempDir("free");
    EXPECT_EQ(uniqueFolderName("app", parent), "app");
    QDir(parent).mkdir("app");
    EXPECT_EQ(uniqueFolderName("app", parent + "/"), "app-2");
    QDir(parent).mkdir("app-3");
    EXPECT_EQ(uniqueFolderName("app", parent), "app-2");  // not one past the highest
    writeFile(parent + "/app-2", "a file takes the name too");
    EXPECT_EQ(uniqueFolderName("app", parent), "app-4");
    // QFile::exists and QFileInfo::exists follow links and report false when the target is
    // missing, so a check resting on them alone would hand out app-4 here.
    QFile::link(parent + "/nowhere", parent + "/app-4");  // so does a dangling link
    EXPECT_EQ(uniqueFolderName("app", parent), "app-5");
}

// Each case starts from a stored value, records prompts in turn and reads the list back.
TEST(PromptHistory, NewestFirstWithoutRepeatsAndAtMostTen) {
    QStringList twelve;
    for (int i = 1; i <= 12; ++i) twelve << QString("stored %1").arg(i);
    QStringList eleven;
    for (int i = 1; i <= 11; ++i) eleven << QString("prompt %1").arg(i);
    // Recording prompts 1 to 11 leaves prompt 11 down to prompt 2: newest first, with prompt 1
    // pushed out by the limit of ten.
    QStringList lastTen;
    for (int i = 11; i >= 2; --i) lastTen << QString("prompt %1").arg(i);
    // The same word with one precomposed letter and with a letter plus combining accent. QString's
    // == tells them apart, so the history has to compare normalized texts, and it keeps the
    // spelling recorded last.
    const QString composed = QString::fromUtf8("caf\u00e9 menu");
    const QString decomposed = QString::fromUtf8("cafe\u0301 menu");
    struct Case {
        const char* what;
        QVariant stored;  // invalid: no entry
        QStringList recorded;
        std::optional<QStringList> expected;  // none: the key stays absent
    };
    // The limit is applied only when something is recorded: twelve stored prompts plus a new one
    // become the new one and the first nine, while a blank prompt leaves all twelve untouched.
    const QList<Case> cases{
        {"one into an empty store", {}, {"A"}, QStringList{"A"}},
        {"a repeat moves to the front", {}, {"B", "A", "B"}, QStringList{"B", "A"}},
        {"the eleventh drops the oldest", {}, eleven, lastTen},
        {"a long stored list is cut after the new one", twelve, {"new"}, QStringList{"new"} + twelve.mid(0, 9)},
        {"letter case makes another prompt", {}, {"Blog", "blog"}, QStringList{"blog", "Blog"}},
        {"inner spaces make another prompt", {}, {"a blog", "a  blog"}, QStringList{"a  blog", "a blog"}},
        {"canonically equal texts are one prompt", {}, {composed, "x", decomposed}, QStringList{decomposed, "x"}},
        {"blank records nothing", {}, {""}, std::nullopt},
        {"blank leaves a long list as it is", twelve, {""}, twelve},
        {"a stored value of another kind reads as empty", QVariant(QVariantList{"text", 3}), {"A"}, QStringList{"A"}},
        {"a stored text reads as empty", QVariant(QString("A")), {"B"}, QStringList{"B"}},
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        defaults.remove(promptHistoryDefaultsKey);
        if (c.stored.isValid()) defaults.set(promptHistoryDefaultsKey, c.stored);
        for (const QString& prompt : c.recorded) recordPromptHistory(prompt, defaults);
        if (!c.expected) {
            // A blank prompt must not write even an empty list, so the check is for the key itself
            // and not for an empty value.
            EXPECT_FALSE(defaults.contains(promptHistoryDefaultsKey)) << c.what;
            continue;
        }
        EXPECT_EQ(defaults.stringList(promptHistoryDefaultsKey), c.expected) << c.what;
    }
    defaults.remove(promptHistoryDefaultsKey);
}

// Surrounding white space is ignored, and a bare marker such as "git@" or "://" is not enough. The
// short form "acme/shop" is refused here, although WizardViewModel::cloneUsageHost reads that form
// as a GitHub repository.
TEST(RepositoryURLText, OnlyFullAddressesCount) {
    const QList<std::pair<QString, bool>> table{
        {"https://example.org/acme/shop.git", true},
        {"  git@example.org:acme/shop.git\n", true},
        {"ssh://git@example.org/acme/shop", true},
        {"acme/shop", false},
        {"shop", false},
        {"", false},
        {"git@", false},
        {"://", false},
    };
    for (const auto& [text, expected] : table) EXPECT_EQ(looksLikeCloneURL(text), expected) << text.toStdString();
}

// The input is a service type, not a framework value: "postgresql" becomes "pgsql", but "pgsql"
// itself is no service type and gives nothing, just like the services that have no kind here.
TEST(DatabaseKind, OfServiceTypes) {
    const QList<std::pair<QString, std::optional<QString>>> table{{"mysql", "mysql"},      {"mariadb", "mariadb"},
                                                                  {"postgresql", "pgsql"}, {"redis", std::nullopt},
                                                                  {"pgsql", std::nullopt}, {"mongodb", std::nullopt}};
    for (const auto& [type, kind] : table) EXPECT_EQ(databaseKindForServiceType(type), kind) << type.toStdString();
}

// Fills the shared service model with six services, with Redis and MongoDB placed between the
// database servers so that filtering and order both show. The records are members, so each test
// gets fresh ids.
class DatabaseChoice : public ::testing::Test {
protected:
    static StoredService stored(const char* type, const char* name) {
        StoredService service;
        service.id = QUuid::createUuid();
        service.type = {type};
        service.name = name;
        return service;
    }
    // Upper case without braces is the form databaseSelectionTag() returns, so these tags can
    // serve both as input and as expected output.
    static QString tag(const StoredService& service) {
        return "service:" + service.id.toString(QUuid::WithoutBraces).toUpper();
    }
    void SetUp() override {
        ServiceViewModel::shared().setStoredServices({maria, redis, postgres, mongo, mysqlA, mysqlB});
    }
    void TearDown() override { ServiceViewModel::shared().setStoredServices({}); }
    StoredService maria = stored("mariadb", "MariaDB"), postgres = stored("postgresql", "PostgreSQL"),
                  redis = stored("redis", "Redis"), mongo = stored("mongodb", "MongoDB"),
                  mysqlA = stored("mysql", "MySQL 8"), mysqlB = stored("mysql", "MySQL 9");
};

TEST_F(DatabaseChoice, TagsAgainstStoredServers) {
    const ServiceViewModel& services = ServiceViewModel::shared();
    QList<QUuid> servers;
    for (const StoredService& server : installedDatabaseServers(services)) servers << server.id;
    // Redis and MongoDB drop out, and the others keep their stored order: MariaDB, PostgreSQL,
    // then the two MySQL servers.
    EXPECT_EQ(servers, (QList<QUuid>{maria.id, postgres.id, mysqlA.id, mysqlB.id}));

    struct Case {
        QString tag;
        QString database;
        std::optional<QUuid> serviceId;
    };
    // A well-formed id that no stored service has, to tell a server that is gone from a tag that
    // cannot be parsed.
    const QString removed = "service:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Each row starts from a linked MariaDB server; a tag that names no server leaves it.
    const QList<Case> cases{
        {tag(postgres), "pgsql", postgres.id},
        {tag(maria), "mariadb", maria.id},
        {tag(mysqlA), "mysql", mysqlA.id},
        {tag(mysqlB), "mysql", mysqlB.id},
        {"service:" + postgres.id.toString(QUuid::WithoutBraces), "pgsql", postgres.id},  // lower case parses too
        {tag(mongo), "mariadb", maria.id},
        {tag(redis), "mariadb", maria.id},
        {removed, "mariadb", maria.id},
        {"service:not-a-uuid", "mariadb", maria.id},
        {"service:", "mariadb", maria.id},
        {"mysql", "mysql", std::nullopt},
        {"sqlite", "sqlite", std::nullopt},
    };
    for (const Case& c : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        applyDatabaseSelection(tag(maria), wizard, services);
        applyDatabaseSelection(c.tag, wizard, services);
        EXPECT_EQ(wizard.database(), c.database) << c.tag.toStdString();
        EXPECT_EQ(wizard.databaseServiceId(), c.serviceId) << c.tag.toStdString();
        // Reading back gives the service tag while a server is linked, in upper case even if the
        // tag was applied in lower case, and the bare kind otherwise, such as "sqlite".
        EXPECT_EQ(databaseSelectionTag(wizard, services),
                  c.serviceId ? "service:" + c.serviceId->toString(QUuid::WithoutBraces).toUpper() : c.database);
    }

    // A server removed after it was linked: the picker falls back to the kind.
    WizardViewModel wizard([](const PromptBuildStart&) {});
    applyDatabaseSelection(tag(postgres), wizard, services);
    ServiceViewModel::shared().setStoredServices({maria});
    EXPECT_EQ(databaseSelectionTag(wizard, services), "pgsql");
    // The tag now names a server that is not stored, so applying it changes nothing and the
    // earlier link to PostgreSQL stays.
    applyDatabaseSelection(tag(postgres), wizard, services);
    EXPECT_EQ(wizard.databaseServiceId(), postgres.id);
}

TEST_F(DatabaseChoice, AnInstallTagStartsTheInstallAndChangesNothingUntilItEnds) {
    // The type and the version after "@" reach the install apart; no catalogue offers these, so each install ends
    // with the failure that names what it was asked for.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {"install:no-such-service-type", "No installable service for type no-such-service-type"},
        {"install:mariadb@1.0", "Plix doesn't offer mariadb 1.0."},
        {"install:", std::nullopt},
    };
    for (const auto& [selection, failure] : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        applyDatabaseSelection(tag(mysqlA), wizard, ServiceViewModel::shared());
        // Put there to show whether an install began: starting one clears the earlier failure,
        // while "install:" without a type leaves it.
        wizard.setDatabaseInstallError(QString("earlier failure"));
        applyDatabaseSelection(selection, wizard, ServiceViewModel::shared());
        EXPECT_EQ(wizard.database(), "mysql");
        EXPECT_EQ(wizard.databaseServiceId(), mysqlA.id);
        if (!failure) {
            // Names no type: nothing starts.
            EXPECT_EQ(wizard.databaseInstallProgress(), std::nullopt);
            EXPECT_EQ(wizard.databaseInstallError(), QString("earlier failure"));
            continue;
        }
        // Checked before any waiting, so the old failure has to be cleared as part of applying the
        // tag and not when the install ends.
        EXPECT_EQ(wizard.databaseInstallError(), std::nullopt) << selection.toStdString();
        ASSERT_TRUE(::plix::testing::waitUntil(
            [&] { return !wizard.databaseInstallProgress() && wizard.databaseInstallError(); }, 30000));
        EXPECT_EQ(wizard.databaseInstallError(), failure);
        EXPECT_EQ(wizard.database(), "mysql");
        EXPECT_EQ(wizard.databaseServiceId(), mysqlA.id);
    }
}

// The chosen server's kind names it, also where two kinds share the framework's value: a MariaDB server that the
// application reaches by the framework's mysql driver is MariaDB in the agent's sentences and stays the linked one.
TEST_F(DatabaseChoice, TheChosenServersOwnKindNamesIt) {
    // An empty database means the server is picked by its tag. Otherwise the framework value is
    // set directly together with the server's type, as in the last case, where a MariaDB server is
    // used under the value "mysql".
    struct Case {
        StoredService server;
        QString database;
    };
    for (const Case& c : {Case{mysqlA, ""}, Case{maria, ""}, Case{maria, "mysql"}}) {
        const QString type = c.server.type.rawValue;
        SCOPED_TRACE((type + " " + c.database).toStdString());
        const ServiceKind* kind = serviceKind(type);
        ASSERT_NE(kind, nullptr);
        WizardViewModel wizard([](const PromptBuildStart&) {});
        if (c.database.isEmpty())
            applyDatabaseSelection(tag(c.server), wizard, ServiceViewModel::shared());
        else
            wizard.setDatabase(c.database, type);
        EXPECT_EQ(wizard.databaseServiceType(), type);
        const ProjectScaffolder::Options options = wizard.scaffoldOptions();
        EXPECT_EQ(options.database, c.database.isEmpty() ? kind->frameworkDatabase : c.database);
        EXPECT_EQ(options.databaseServiceType, type);
        const QString context = agentBuildContext("Build a shop.", options);
        EXPECT_TRUE(context.contains("It uses " + kind->displayName + ", with the connection"))
            << context.toStdString();

        // Unlinked, the wizard links the first server of the same kind, never one of another kind that shares
        // the framework's value.
        const std::optional<QUuid> linked = wizard.databaseServiceId();
        wizard.setDatabaseServiceId(std::nullopt);
        reconcileDatabaseSelection(wizard, ServiceViewModel::shared());
        // The first two cases must find the server they had before: for MySQL that is mysqlA,
        // stored ahead of mysqlB. The last case has the value "mysql" but the type "mariadb", so
        // it must link the MariaDB server although two MySQL servers are stored.
        EXPECT_EQ(wizard.databaseServiceId(), c.database.isEmpty() ? linked : std::optional(maria.id));
        EXPECT_EQ(wizard.databaseServiceType(), type);
    }
}

}  // namespace
}  // namespace plix
