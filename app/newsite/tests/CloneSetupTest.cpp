/*
 * Exercises the steps that prepare a freshly cloned site: writing its .env, matching stored
 * services, switching the database, pointing mail at the local inbox, installing Rust and building
 * the project tools' shell commands. The tests use real files in temporary folders, and where
 * ports, mail or downloads matter, real sockets, child processes and a loopback HTTP server. A
 * step reports failure by throwing a StepError, which one helper turns into text so that its
 * sentence can be compared. Much of the state is shared by the whole process: the saved
 * configurations, the user defaults, the CARGO_HOME variable and the port wait limit. A test that
 * needs such state at a known value must set it first, and several put it back through scope
 * guards.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/php/RustRuntime.h"
#include "app/services/Mailservice.h"
#include "app/services/OwnPorts.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

QString makeSite() { return QString::fromStdString(plix::testing::makeTempDir("site")); }

// Each call makes a fresh id, so services alike in all else stay distinct. The port is text, as it
// is stored, which lets tests pass "x", "" or "70000" as well as a real number.
StoredService stored(const QString& type, const QString& version, const QString& port, const QString& name = "S") {
    StoredService service;
    service.id = QUuid::createUuid();
    service.type = {type};
    service.version = version;
    service.port = port;
    service.name = name;
    return service;
}

// Runs the action and gives back the sentence of its StepError. Only that type is caught: any
// other exception passes through and fails the test. The marker text for success differs from an
// empty string, so a step that fails with an empty message can't be mistaken for one that
// succeeded.
template <typename F>
QString stepError(F&& action) {
    try {
        action();
    } catch (const RepositoryCloner::StepError& error) {
        return error.message;
    }
    return "<no failure>";
}

TEST(EnvWriting, MergesValuesLineByLine) {
    struct Row {
        const char* name;
        QByteArray before;  // "<none>": no .env
        QMap<QString, QString> values;
        QByteArray after;
    };
    // A key that is found is replaced where it stands, so the first row keeps its order of APP,
    // REDIS_HOST, REDIS_PORT. Keys not found go to the end in the sorted order of QMap: Z and A
    // given together come out as A=1, then Z=26. A last line without a line end gets one before
    // the first addition, or "APP=1" and "B=2" would run together. In the mixed row, with one line
    // end of each kind, the added line gets a plain LF.
    const std::vector<Row> table{
        {"commented line becomes active",
         "APP=1\n# REDIS_HOST=old\nREDIS_PORT=1\n",
         {{"REDIS_HOST", "127.0.0.1"}, {"REDIS_PORT", "6380"}},
         "APP=1\nREDIS_HOST=127.0.0.1\nREDIS_PORT=6380\n"},
        {"no final line break", "APP=1", {{"B", "2"}}, "APP=1\nB=2\n"},
        {"no .env", "<none>", {{"Z", "26"}, {"A", "1"}}, "A=1\nZ=26\n"},
        {"key with pattern characters", "A.B=x\nAxB=y\n", {{"A.B", "new"}}, "A.B=new\nAxB=y\n"},
        {"only the first line of a key", "K=1\nK=2\n", {{"K", "3"}}, "K=3\nK=2\n"},
        {"blank lines before a key stay", "A=1\n\n\nK=old\n", {{"K", "new"}}, "A=1\n\n\nK=new\n"},
        {"a longer key is another key", "DB_HOST_X=1\n", {{"DB_HOST", "h"}}, "DB_HOST_X=1\nDB_HOST=h\n"},
        {"values unquoted as given", "", {{"MAIL_USERNAME", "\"${APP_NAME}\""}}, "MAIL_USERNAME=\"${APP_NAME}\"\n"},
        // The file's own line ends, for the lines set and the lines added.
        {"CR LF", "APP=1\r\nK=old\r\nZ=9\r\n", {{"K", "new"}, {"N", "1"}}, "APP=1\r\nK=new\r\nZ=9\r\nN=1\r\n"},
        {"CR alone", "APP=1\rK=old\rAPP_KEY=k\r", {{"K", "new"}}, "APP=1\rK=new\rAPP_KEY=k\r"},
        {"mixed, no final line end",
         "A=1\r\nK=old\rB=2\nC=3",
         {{"K", "new"}, {"N", "1"}},
         "A=1\r\nK=new\rB=2\nC=3\nN=1\n"},
        {"CR LF without a final line end", "A=1\r\nB=2", {{"N", "1"}}, "A=1\r\nB=2\r\nN=1\r\n"},
        // A line inside a quoted value is no key's; the key's own line wins over a commented one before it.
        {"inside a quoted value",
         "CERT=\"x\r\nK=inside\r\n\"\r\nK=old\r\n",
         {{"K", "new"}},
         "CERT=\"x\r\nK=inside\r\n\"\r\nK=new\r\n"},
        {"active line over a commented one", "# K=example\nK=old\n", {{"K", "new"}}, "# K=example\nK=new\n"},
    };
    for (const Row& row : table) {
        const QString site = makeSite();
        if (row.before != "<none>") writeFile(site + "/.env", row.before);
        ASSERT_TRUE(writeEnvValues(row.values, site)) << row.name;
        EXPECT_EQ(readFile(site + "/.env"), row.after) << row.name;
    }
    // A value that would add a line is refused and the file stays as it was.
    const QString site = makeSite();
    writeFile(site + "/.env", "A=1\n");
    EXPECT_FALSE(writeEnvValues({{"A", "2\nEVIL=1"}}, site));
    EXPECT_EQ(readFile(site + "/.env"), "A=1\n");
}

TEST(EnvWriting, AssignmentsAndGitExclude) {
    // Spaces and tabs around keys and values are dropped, and a pair of quotes is removed only
    // when both ends are there, so D and G keep their lone quote. E has no equals sign and gives
    // no entry. F is split at its first equals sign, leaving "a=b" as the value. A appears twice
    // and the later line wins, giving 2.
    EXPECT_EQ(
        parseEnvAssignments("# c\n  A = 1 \nB=\"two words\"\nC='x'\nD=\"\nE\n\tF=a=b\nA=2\nG='\n"),
        (QMap<QString, QString>{{"A", "2"}, {"B", "two words"}, {"C", "x"}, {"D", "\""}, {"F", "a=b"}, {"G", "'"}}));

    const QString plain = makeSite();
    // A folder that is no repository must stay one: creating .git/info/exclude here would leave a
    // broken .git folder behind.
    excludeServicesBackupFromGit(plain);
    EXPECT_FALSE(QFileInfo::exists(plain + "/.git"));
    const QString repository = makeSite();
    // The existing text has no final line break, so one must be added first, or the two patterns
    // would merge into "*.log.env.plix-services.bak". The step runs twice to show that the entry
    // isn't added again.
    writeFile(repository + "/.git/info/exclude", "*.log");
    excludeServicesBackupFromGit(repository);
    excludeServicesBackupFromGit(repository);
    EXPECT_EQ(readFile(repository + "/.git/info/exclude"), "*.log\n.env.plix-services.bak\n");
}

TEST(ServiceMatching, EachKindsNameAndKeysInTheSetUpTexts) {
    struct Case {
        QString type;
        QString name;
        QString phpKeys;
        QString compiledKeys;
    };
    const QString connection = "its connection keys";
    // The two key columns answer the same question for a PHP site and for a compiled one, and
    // differ just for the Redis kinds and the search engines. An unknown type such as couchdb is
    // shown as its own text, with the general phrase for its keys.
    const QList<Case> cases{
        {"mysql", "MySQL", connection, connection},
        {"mariadb", "MariaDB", connection, connection},
        {"postgresql", "PostgreSQL", connection, connection},
        {"mongodb", "MongoDB", connection, connection},
        {"redis", "Redis", "REDIS_HOST and REDIS_PORT", "REDIS_URL"},
        {"valkey", "Valkey", "REDIS_HOST and REDIS_PORT", "REDIS_URL"},
        {"sorvan", "Sorvan", "the SORVAN_ keys", "the SORVAN_ keys"},
        {"meilisearch", "Meilisearch", "KELVO_DRIVER and MEILISEARCH_HOST", "SEARCH_ENGINE and MEILISEARCH_HOST"},
        {"typesense", "Typesense", "KELVO_DRIVER and TYPESENSE_HOST", "SEARCH_ENGINE and TYPESENSE_HOST"},
        {"minio", "MinIO", "the AWS_ keys", "the AWS_ keys"},
        {"rustfs", "RustFS", "the AWS_ keys", "the AWS_ keys"},
        {"couchdb", "couchdb", connection, connection},
        {"MySQL", "MySQL", connection, connection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(serviceDisplayName(c.type), c.name);
        EXPECT_EQ(serviceEnvKeysPhrase(c.type, false), c.phpKeys);
        EXPECT_EQ(serviceEnvKeysPhrase(c.type, true), c.compiledKeys);
    }
    // Types are compared with exact case: "redis" is supported while "Redis" is reported. The
    // result keeps the order of the input.
    EXPECT_EQ(unsupportedServiceTypes({"redis", "couchdb", "rustfs", "Redis"}), QStringList({"couchdb", "Redis"}));
}

TEST(ServiceMatching, VersionsPortsAndSelections) {
    // The two MySQL services share the version start 8.0, so a search for "8.0" fits both and only
    // the port can tell them apart. The Redis service has a port that is no number and stands
    // first in the list below, so each MySQL search has to pass over it.
    const StoredService mysql = stored("mysql", "8.0.36", "3307", "MySQL A");
    const StoredService second = stored("mysql", "8.0.40", "3308", "MySQL B");
    const StoredService redis = stored("redis", "7.2", "x");
    // A wanted version fits when its dotted parts are the first parts of the stored one: 8, 8.0
    // and 8.0.36 all fit 8.0.36, while 8.1 and 80 don't. No version fits any version, but the type
    // must still be equal, as the mariadb row shows.
    const std::vector<std::tuple<const char*, std::optional<QString>, bool>> table{
        {"mysql", std::nullopt, true},    {"mysql", "8", true},    {"mysql", "8.0", true},
        {"mysql", "8.0.36", true},        {"mysql", "8.1", false}, {"mysql", "80", false},
        {"mariadb", std::nullopt, false},
    };
    for (const auto& [type, version, matches] : table)
        EXPECT_EQ(storedServiceMatches(mysql, type, version), matches)
            << type << " " << version.value_or("-").toStdString();
    const QList<StoredService> services{redis, mysql, second};
    // The port is a preference, not a filter. With 3308 the second service is chosen over the
    // first; with 9999, which neither has, the first one of the right type and version is still
    // returned. Without a port the list order decides.
    EXPECT_EQ(findStoredService(services, "mysql", "8.0", 3308)->name, "MySQL B");
    EXPECT_EQ(findStoredService(services, "mysql", "8.0", 9999)->name, "MySQL A");
    EXPECT_EQ(findStoredService(services, "mysql", std::nullopt, std::nullopt)->name, "MySQL A");
    EXPECT_FALSE(findStoredService(services, "postgresql", std::nullopt, std::nullopt));
    EXPECT_TRUE(hasStoredService(services, "redis", "7"));

    using Parsed = std::optional<std::pair<QString, std::optional<QString>>>;
    // Writing a selection and parsing it must give back the same type and version, including an
    // absent version, which has to stay absent and not become an empty text.
    EXPECT_EQ(parseInstallSelection(installSelection("mysql", "8.0")), (Parsed{{"mysql", "8.0"}}));
    EXPECT_EQ(parseInstallSelection(installSelection("redis", std::nullopt)), (Parsed{{"redis", std::nullopt}}));
    // With nothing before the @, the text after it comes back as the type and there is no version.
    // A text without the install prefix, such as "sqlite" below, is no install selection at all.
    EXPECT_EQ(parseInstallSelection("install:@8"), (Parsed{{"8", std::nullopt}}));
    EXPECT_EQ(parseInstallSelection("sqlite"), Parsed{});
    // The id is written in upper case without braces. The failure test further down builds the
    // same form by hand, so a change of format has to be made in both places.
    EXPECT_EQ(serviceSelection(mysql), "service:" + mysql.id.toString(QUuid::WithoutBraces).toUpper());

    // The part before the colon decides, whatever its case, and both postgres and postgresql
    // become the framework's name pgsql. The sqlite address has no double slash and must still be
    // recognised. A text without a scheme gives no value rather than a guess.
    EXPECT_EQ(databaseConnectionFromURL("postgres://u@h/db"), QString("pgsql"));
    EXPECT_EQ(databaseConnectionFromURL("PostgreSQL://u@h/db"), QString("pgsql"));
    EXPECT_EQ(databaseConnectionFromURL("mariadb://root@127.0.0.1/app"), QString("mariadb"));
    EXPECT_EQ(databaseConnectionFromURL("sqlite:storage/db.sqlite"), QString("sqlite"));
    EXPECT_EQ(databaseConnectionFromURL("mysql://root@127.0.0.1:3306/app"), QString("mysql"));
    EXPECT_EQ(databaseConnectionFromURL("nonsense"), std::nullopt);
    // The value is compared without regard to case. When both keys are set, BROADCAST_CONNECTION
    // wins: in the second call it says log, so the older driver key naming sorvan doesn't count.
    EXPECT_TRUE(envSelectsSorvan({{"BROADCAST_DRIVER", "SORVAN"}}));
    EXPECT_FALSE(envSelectsSorvan({{"BROADCAST_CONNECTION", "log"}, {"BROADCAST_DRIVER", "sorvan"}}));

    const QString site = makeSite();
    // A site without config/database.php defines no connection; the missing file is not an error.
    EXPECT_FALSE(frameworkConfigDefinesConnection("pgsql", site));
    // The two entries differ in quote style and in the space before the arrow, and both must be
    // found. The dot in "my.sql" has to be taken literally: read as a pattern it would also match
    // "myxsql", or let that name be found.
    writeFile(site + "/config/database.php", "<?php return ['connections' => [\"pgsql\"  => [], 'my.sql'=>[]]];");
    EXPECT_TRUE(frameworkConfigDefinesConnection("pgsql", site));
    EXPECT_TRUE(frameworkConfigDefinesConnection("my.sql", site));
    EXPECT_FALSE(frameworkConfigDefinesConnection("myxsql", site));
}

TEST(CloneSetupActions, EnvFileSqliteAndMail) {
    // Without APP_URL the copy is the example; with it the site's address under the configured domain.
    QString site = makeSite();
    writeFile(site + "/.env.example", "APP_NAME=Shop\nDB_CONNECTION=mysql\n");
    EXPECT_EQ(prepareEnvFile(site, false, "http", "shop"), "Created .env from .env.example");
    EXPECT_EQ(readFile(site + "/.env"), "APP_NAME=Shop\nDB_CONNECTION=mysql\n");
    // The example file is still there, so what makes the second call fail is the .env the first
    // one created. An existing .env is never overwritten by this step.
    EXPECT_NE(stepError([&] { prepareEnvFile(site, false, "http", "shop"); }), "<no failure>");

    writeFile(TessikConfig::folder() + "/config.json", R"({"tld": "local", "loopback": "127.0.0.1", "paths": []})");
    // Stops the test if the written configuration isn't the one being loaded, since the address
    // checked next would then be wrong for an unrelated reason.
    ASSERT_EQ(TessikConfig::load().tld, "local");
    site = makeSite();
    writeFile(site + "/.env.example", "APP_URL=http://localhost\nA=1\n");
    prepareEnvFile(site, true, "https", "shop");
    EXPECT_EQ(readFile(site + "/.env"), "APP_URL=https://shop.local\nA=1\n");

    // SQLite for a framework project: the values, the empty database file and the backup of what was there.
    EXPECT_EQ(switchDatabaseToSQLite(site, "database/database.sqlite"), "Using SQLite (database/database.sqlite)");
    const auto env = parseDotEnv(QString::fromUtf8(readFile(site + "/.env")));
    EXPECT_EQ(env.value("DB_CONNECTION"), "sqlite");
    EXPECT_EQ(env.value("DB_DATABASE"), "database/database.sqlite");
    EXPECT_FALSE(QFileInfo::exists(site + "/database/database.sqlite"));  // no folder, no file
    // Only once the database folder exists does a second switch create the file in it. For a
    // framework project the step doesn't make the folder itself, unlike the Go app below, whose
    // storage folder it creates.
    QDir().mkpath(site + "/database");
    switchDatabaseToSQLite(site, "database/database.sqlite");
    EXPECT_TRUE(QFileInfo(site + "/database/database.sqlite").isFile());
    // Read after two switches, so the backup has to be there still when the step has been
    // repeated.
    EXPECT_TRUE(SiteEnvFile::readBackup(site).contains("database"));

    // A compiled Go app: its DATABASE_URL and the folder of the file; no DB_CONNECTION.
    const QString goApp = makeSite();
    // The required module in go.mod tells the step that this is a compiled app. The exact
    // comparison of the whole .env further down also proves that no DB_CONNECTION or DB_DATABASE
    // was added.
    writeFile(goApp + "/go.mod", "module shop\n\nrequire quandor.dev/framework v0.4.0\n");
    writeFile(goApp + "/.env", "APP_NAME=Shop\n");
    EXPECT_EQ(switchDatabaseToSQLite(goApp, "storage/database.sqlite"), "Using SQLite (storage/database.sqlite)");
    EXPECT_EQ(parseDotEnv(QString::fromUtf8(readFile(goApp + "/.env"))),
              (QMap<QString, QString>{{"APP_NAME", "Shop"}, {"DATABASE_URL", "sqlite:storage/database.sqlite"}}));
    EXPECT_TRUE(QFileInfo(goApp + "/storage").isDir());

    // An unusual port is saved first so that the 2626 read back from the site's .env can only have
    // come from the configuration, not from a default.
    PlixConfig plixConfig = PlixConfig::load();
    plixConfig.smtpPort = 2626;
    PlixConfig::save(plixConfig);
    EXPECT_EQ(pointMailAtInbox(SiteEnvDialect::quandor, site), "Mail goes to Plix's mail inbox");
    const auto mail = parseDotEnv(QString::fromUtf8(readFile(site + "/.env")));
    EXPECT_EQ(mail.value("MAIL_MAILER"), "smtp");
    EXPECT_EQ(mail.value("MAIL_PORT"), "2626");
    // The mail values are merged into the .env, so the address written earlier by the env step
    // must survive.
    EXPECT_EQ(mail.value("APP_URL"), "https://shop.local");
}

// Another account holds the usual mail port (and the API's) at the start: the sites whose mail the set-up pointed at
// Plix follow the ports Plix moved to, so a mail a site sends reaches this account's listener and the other account
// hears nothing; a value the user changed stays; once the other account is gone, the next start puts them back.
TEST(CloneSetupActions, MailSettingsTheSetUpWroteFollowThePortsPlixMovedTo) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    // Ports are picked at run time because a fixed number could be in use on the machine. The same
    // three numbers must be passed to every later move, as they are what the ports return to.
    const UsualPorts usual{std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort())};
    PlixConfig::update([&](PlixConfig& config) {
        config.apiPort = usual.api;
        config.smtpPort = usual.smtp;
    });
    // Both the configuration and the record of moved ports are saved outside the test. Left
    // behind, they would make later tests start with ports that were already moved.
    const auto restore = qScopeGuard([] {
        PlixConfig::update([](PlixConfig& config) { config = PlixConfig{}; });
        platform::UserDefaults::standard().remove(QStringLiteral("portsPlixMoved"));
    });
    const auto envOf = [](const QString& site) { return parseDotEnv(QString::fromUtf8(readFile(site + "/.env"))); };
    const QString framework = makeSite(), compiled = makeSite(), edited = makeSite();
    for (const QString& site : {framework, compiled, edited}) writeFile(site + "/.env", "APP_NAME=Shop\n");
    pointMailAtInbox(SiteEnvDialect::quandor, framework);
    pointMailAtInbox(SiteEnvDialect::quandorGo, compiled);
    pointMailAtInbox(SiteEnvDialect::quandor, edited);
    // Stands for a user's edit after the set-up: the port 2999 is not the one the set-up wrote, so
    // this site must be left out of every later rewrite.
    writeFile(edited + "/.env", "APP_NAME=Shop\nMAIL_MAILER=smtp\nMAIL_PORT=2999\n");
    ASSERT_EQ(envOf(framework).value("MAIL_PORT"), QString::number(usual.smtp));

    using plix::testing::ForeignListener;
    // Held by pointer so that the listeners can be ended in the middle of the test. They run under
    // user id 65534, which makes their ports belong to another account than the test's own.
    auto mailHolder = std::make_unique<ForeignListener>(65534, usual.smtp, AF_INET, ForeignListener::Serving::record);
    auto apiHolder = std::make_unique<ForeignListener>(65534, usual.api, AF_INET, ForeignListener::Serving::record);
    ASSERT_TRUE(mailHolder->listening() && apiHolder->listening());
    // Two of the three ports are held, the mail one and the API one, so exactly two moves are
    // expected.
    ASSERT_EQ(moveOffOtherAccountsPorts(usual).size(), 2);
    // Returns the folders whose .env was changed. Both lists are sorted before comparing because
    // the order isn't part of what is promised, and the paths are cleaned to one spelling.
    QStringList rewritten = keepWrittenMailSettingsInStep();
    rewritten.sort();
    QStringList expected{QDir::cleanPath(framework), QDir::cleanPath(compiled)};
    expected.sort();
    EXPECT_EQ(rewritten, expected);
    const PlixConfig moved = PlixConfig::load();
    ASSERT_NE(moved.smtpPort, usual.smtp);
    EXPECT_EQ(envOf(framework).value("MAIL_PORT"), QString::number(moved.smtpPort));
    // The compiled dialect sends its mail through an endpoint at the API port, so this value has
    // to follow apiPort and not smtpPort.
    EXPECT_EQ(envOf(compiled).value("AWS_ENDPOINT_URL_SESV2"), "http://127.0.0.1:" + QString::number(moved.apiPort));
    EXPECT_EQ(envOf(edited).value("MAIL_PORT"), "2999");

    // The site sends its mail where its .env says: to this account's mail server, not the other account's.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Taken from the site's .env rather than from the configuration, so the bind and the
    // connection below test the value that was really written.
    address.sin_port = htons(quint16(envOf(framework).value("MAIL_PORT").toInt()));
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    const int site = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(site, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char mail[] = "MAIL FROM:<shop@example.test>\r\n";
    // One byte less than the array, so that the closing null character isn't sent.
    ASSERT_EQ(::send(site, mail, sizeof mail - 1, MSG_NOSIGNAL), ssize_t(sizeof mail - 1));
    const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    char heard[64] = {};
    EXPECT_EQ(::recv(accepted, heard, sizeof heard, 0), ssize_t(sizeof mail - 1));
    for (const int fd : {accepted, site, server}) ::close(fd);
    // Let go last made first: a later one's child holds the earlier ones' stop pipes too.
    EXPECT_EQ(apiHolder->leave(), "");
    EXPECT_EQ(mailHolder->leave(), "");

    // The other account is gone: the next start puts the ports, and the sites' settings, back.
    apiHolder.reset();
    mailHolder.reset();
    // Both ports are free again, so the same call that moved them now brings them back. The two
    // rewritten sites follow, and the edited one is again not counted.
    moveOffOtherAccountsPorts(usual);
    EXPECT_EQ(keepWrittenMailSettingsInStep().size(), 2);
    EXPECT_EQ(envOf(framework).value("MAIL_PORT"), QString::number(usual.smtp));
    EXPECT_EQ(envOf(compiled).value("AWS_ENDPOINT_URL_SESV2"), "http://127.0.0.1:" + QString::number(usual.api));
}

namespace {

// The first line the listener at the loopback address of the family sends; empty when none comes.
std::string greetingAt(int family, int port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Large enough for either family. The length given to connect has to be that of the family in
    // use, so it is set together with the address.
    sockaddr_storage address{};
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address) = {
            .sin6_family = AF_INET6, .sin6_port = htons(quint16(port)), .sin6_addr = in6addr_loopback};
        size = sizeof(sockaddr_in6);
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(quint16(port));
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
        // A listener that accepts but never speaks gives an empty text after five seconds instead
        // of blocking the test for good.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char heard[128] = {};
        // One read of up to 127 bytes is enough, as the caller compares only the first four
        // characters. A refused connection, a timeout or a closed one all leave the text empty.
        if (const ssize_t got = ::recv(fd, heard, sizeof heard - 1, 0); got > 0) line.assign(heard, std::size_t(got));
    }
    ::close(fd);
    return line;
}

}  // namespace

// Another account watches a site's .env (a site folder is readable by every account) and binds the mail port the
// moment the file names it. Plix names a port only once its own mail server holds it, on both loopback addresses:
// going back to the usual port, which that account took between the start's check and the server's bind, the mail
// server moves on again and the .env follows it there. The watcher never holds a port the .env names, and gets no
// connection and no mail.
TEST(CloneSetupActions, TheMailPortASiteIsToldIsAlreadyPlixsOwn) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    using plix::testing::ForeignListener;
    const UsualPorts usual{std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort())};
    PlixConfig::update([&](PlixConfig& config) {
        config.apiPort = usual.api;
        config.smtpPort = usual.smtp;
    });
    // A site folder every account can read, as a site's is.
    char pattern[] = "/tmp/plix-site-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const QString site = QString::fromLatin1(pattern);
    // Puts the built mail server at the path the service starts it from. The guard below removes
    // the link again.
    QFile::link(QStringLiteral(PLIX_MAILSERVER), Mailservice::executablePath());
    // Declared before the watcher and the mail service, so it runs last: both are stopped before
    // the site folder and the link to the program go away.
    const auto restore = qScopeGuard([&] {
        PlixConfig::update([](PlixConfig& config) { config = PlixConfig{}; });
        platform::UserDefaults::standard().remove(QStringLiteral("portsPlixMoved"));
        QFile::remove(Mailservice::executablePath());
        QDir(site).removeRecursively();
    });
    // mkdtemp makes a folder only its owner can enter. Without these rights the watcher, running
    // as user 65534, couldn't read the .env and would never compete for a port.
    QFile::setPermissions(site, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                    QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    writeFile(site + "/.env", "APP_NAME=Shop\n");
    const auto envPort = [&] { return parseDotEnv(QString::fromUtf8(readFile(site + "/.env"))).value("MAIL_PORT"); };

    // An earlier start moved the mail server off its usual port, and the set-up pointed the site there.
    {
        // Holds the usual port just for this block. Once the block ends the port is free again,
        // which is the state the next start has to find.
        ForeignListener holder(65534, usual.smtp);
        ASSERT_TRUE(holder.listening());
        ASSERT_EQ(moveOffOtherAccountsPorts(usual).size(), 1);
    }
    pointMailAtInbox(SiteEnvDialect::quandor, site);
    // Kept for the rest of the test: it is the port the .env goes on naming until the mail server
    // really listens elsewhere.
    const QString moved = envPort();
    ASSERT_NE(moved, QString::number(usual.smtp));

    // The watcher binds every port the .env names on both addresses, and says what it got.
    QProcess watcher;
    // PHP's own errors land in the same text as its messages, so they show up when a check fails.
    watcher.setProcessChannelMode(QProcess::MergedChannels);
    // Polls the file about every half millisecond and remembers the last port, so each new one is
    // tried once on both loopback addresses. Sockets it gets are kept for good, and each
    // connection to them is reported. The steps below depend on the exact words "bound", "refused"
    // and "connection".
    watcher.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "php8.2", "-r", R"PHP(
        $servers = []; $last = null;
        while (true) {
            clearstatcache();
            $text = @file_get_contents($argv[1]);
            if ($text !== false && preg_match('/^MAIL_PORT=(\d+)/m', $text, $m) && $m[1] !== $last) {
                $last = $m[1];
                foreach (['127.0.0.1', '[::1]'] as $host) {
                    $server = @stream_socket_server("tcp://$host:$last");
                    if (!$server) { echo "refused $host:$last\n"; continue; }
                    stream_set_blocking($server, false);
                    $servers[] = $server;
                    echo "bound $host:$last\n";
                }
            }
            foreach ($servers as $server)
                if ($client = @stream_socket_accept($server, 0)) { echo "connection\n"; fclose($client); }
            usleep(500);
        }
    )PHP",
                              "--", site + "/.env"});
    ASSERT_TRUE(watcher.waitForStarted());
    // Collects all the watcher has said, because each read empties the process's buffer and the
    // closing checks count over the whole run.
    QString heard;
    // Waiting this way keeps the event loop running, which QProcess needs to take in output.
    // Callers include the line break, so that port 4000 isn't found inside 40001.
    const auto watcherSaid = [&](const QString& line) {
        return QTest::qWaitFor(
            [&] {
                heard += QString::fromUtf8(watcher.readAll());
                return heard.contains(line);
            },
            20000);
    };
    // The script loops for ever and must be ended by force. This guard runs after the one that
    // stops the mail service.
    const auto endWatcher = qScopeGuard([&] {
        watcher.kill();
        watcher.waitForFinished();
    });
    // Proves that the watcher can read the file and take a free port. Without this, its failure to
    // get the new port later would show nothing.
    ASSERT_TRUE(watcherSaid("bound 127.0.0.1:" + moved + "\n")) << heard.toStdString();

    // The next start: the usual port is free, the mail server goes back to it, and the .env still names the old one.
    moveOffOtherAccountsPorts(usual);
    ASSERT_EQ(PlixConfig::load().smtpPort, usual.smtp);
    // The configuration has gone back to the usual port, but the site isn't told yet, because no
    // server of Plix holds that port so far.
    EXPECT_EQ(envPort(), moved);
    // Another account takes the usual port before the mail server binds it.
    ForeignListener racer(65534, usual.smtp, AF_INET, ForeignListener::Serving::record);
    ASSERT_TRUE(racer.listening());

    Mailservice mail([] { return QString(); });
    mail.usualPorts = usual;
    // The .env is rewritten only on the signal that the server listens. Rewriting it at the move
    // instead would name a port that anyone could still take.
    QObject::connect(&mail, &Mailservice::listens, [] { keepWrittenMailSettingsInStep(); });
    mail.start();
    // Declared last, so it runs first: the service is stopped, and its end awaited, while the
    // service object and the program's link still exist.
    const auto stopMail = qScopeGuard([&] {
        mail.stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !mail.isStarted(); }, 20000));
    });
    // Both conditions are needed: a changed port alone could be an intermediate one, and the value
    // must equal the port the configuration finally holds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return envPort() != moved && envPort() == QString::number(PlixConfig::load().smtpPort); }, 20000))
        << mail.logs().toStdString();
    const QString now = envPort();
    EXPECT_NE(now, QString::number(usual.smtp));
    // The watcher did see the new port and tried it, yet found it taken. That is the evidence that
    // the mail server held the port before the file named it.
    EXPECT_TRUE(watcherSaid("refused 127.0.0.1:" + now + "\n")) << heard.toStdString();

    // What the site sends reaches this account's mail server, whichever address "localhost" gives it.
    for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !platform::net::hasIPv6Loopback()) continue;
        // An SMTP server opens with code 220, so these four characters show that a mail server
        // answers on this address.
        EXPECT_EQ(greetingAt(family, now.toInt()).substr(0, 4), "220 ");
    }
    heard += QString::fromUtf8(watcher.readAll());
    EXPECT_FALSE(heard.contains("connection")) << heard.toStdString();
    // The watcher got the old port, once for each loopback address the host has. A higher count
    // would mean it also got one of the new ports.
    EXPECT_EQ(heard.count("bound "), platform::net::hasIPv6Loopback() ? 2 : 1) << heard.toStdString();
    EXPECT_EQ(racer.leave(), "");
}

TEST(CloneSetupActions, FailuresWithTheirSentences) {
    EXPECT_EQ(stepError([] { installPHPVersion("9.9", {}); }), "Plix doesn't offer PHP 9.9.");
    EXPECT_EQ(stepError([] {
                  // Well formed but newly made, so no stored service can have this id. That leads
                  // to the sentence about a service that is gone rather than to a parsing failure.
                  setUpDatabase("service:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), std::nullopt,
                                false, "shop", makeSite(), {});
              }),
              "The selected database service is gone.");

    // A port nothing listens on (bound, never listening), with the wait shortened.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one and getsockname reads it back.
    // The socket stays bound during the wait: no other program can slip in, and connections are
    // refused because it never listens.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const QString port = QString::number(ntohs(address.sin_port));
    // The limit is shared by the whole process, so the old value is kept and put back after the
    // one wait that is meant to run out.
    const auto saved = CloneSetupLimits::portWait;
    CloneSetupLimits::portWait = std::chrono::milliseconds(1200);
    QStringList reports;
    // A type with no service kind: nothing is started, only the port is waited for.
    const StoredService closed = stored("kafka", "1", port, "Queue");
    EXPECT_EQ(stepError([&] { startServiceAndWaitForPort(closed, [&](const QString& t) { reports << t; }); }),
              "Queue didn't start on port " + port + ".");
    EXPECT_EQ(reports, QStringList{"Starting Queue…"});
    CloneSetupLimits::portWait = saved;
    ::close(fd);
    // A stored port that is no number is not waited for.
    EXPECT_EQ(startServiceAndWaitForPort(stored("kafka", "1", "")).name, "S");
    // 70000 is above the highest port, 65535, so it counts like a text that is no number: the
    // service is returned without a wait or a failure.
    EXPECT_EQ(startServiceAndWaitForPort(stored("kafka", "1", "70000")).name, "S");
}

// The Rust step installs through the shared toolchain model, from a loopback download host serving a stand-in
// installer that puts cargo into CARGO_HOME; its phases are the step's progress, its failure the step's.
TEST(CloneSetupActions, RustStepInstallsThroughTheToolchainModel) {
    const QString cargoHome = QString::fromStdString(plix::testing::makeTempDir("cargo"));
    ::setenv("CARGO_HOME", cargoHome.toLocal8Bit().constData(), 1);
    const auto unset = qScopeGuard([] {
        ::unsetenv("CARGO_HOME");
        platform::UserDefaults::standard().remove(RustRuntime::downloadHostDefaultsKey);
    });
    // Both routes read these by reference, so they are declared before the server and outlive it.
    // The script changes only between runs, and the status is atomic because a request may be
    // served on another thread.
    QByteArray installer;
    std::atomic<unsigned> status{200};
    platform::http::HttpServer server;
    const std::string path = "/rustup/dist/" + platform::host::rustTargetTriple() + "/rustup-init";
    server.router().add("GET", path, [&](platform::http::Request&) {
        // Only the installer itself is refused; the checksum route goes on answering.
        if (status != 200) return platform::http::Response::empty(status);
        platform::http::Response response;
        response.body = installer.toStdString();
        return response;
    });
    // Computed from the current script at each request, so it fits whichever case is running.
    server.router().add("GET", path + ".sha256", [&](platform::http::Request&) {
        platform::http::Response response;
        response.body =
            QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toStdString() + "  rustup-init\n";
        return response;
    });
    ASSERT_TRUE(server.start(0));
    // The server was started on port 0 and so got a free one; the real number has to be asked for
    // and passed on as the download host.
    platform::UserDefaults::standard().set(RustRuntime::downloadHostDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort()));
    RustRuntime::shared().extraCandidates = {};

    // The step runs on a worker, as the set-up runs it, while the main thread serves the model.
    auto runStep = [](QStringList& reports) {
        std::atomic<bool> finished{false};
        QString outcome, result;
        std::thread worker([&] {
            // The failure is caught inside the worker, because an exception that left the thread's
            // function would end the whole program.
            outcome = stepError([&] { result = installRust([&reports](const QString& text) { reports << text; }); });
            finished = true;
        });
        // The step depends on the main thread's event loop, so joining at once would block both
        // sides. The join follows the wait, and only after it are the worker's texts read.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 60000));
        worker.join();
        return outcome == "<no failure>" ? result : outcome;
    };
    struct Case {
        const char* name;
        unsigned status;
        QByteArray installer;
        QString outcome;  // the step's failure, or its result
    };
    // The successful case has to stay last: all cases share one cargo folder, and the failing ones
    // check that no installer.calls file is in it.
    const Case cases[] = {
        {"download refused", 404, "#!/bin/sh\nexit 0\n", "Plix could not download the Rust installer."},
        {"installer fails", 200, "#!/bin/sh\necho 'info: downloading component rustc'\nexit 3\n",
         "Rust could not be installed."},
        {"installed", 200,
         "#!/bin/sh\necho \"$*\" > \"$CARGO_HOME/installer.calls\"\necho \"info: downloading component 'cargo'\"\n"
         "mkdir -p \"$CARGO_HOME/bin\" && ln -sf /usr/bin/cargo \"$CARGO_HOME/bin/cargo\" && ln -sf /usr/bin/rustc \"$CARGO_HOME/bin/rustc\"\n",
         "Installed Rust"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        installer = c.installer;
        QStringList reports;
        EXPECT_EQ(runStep(reports), c.outcome);
        if (c.outcome == "Installed Rust") {
            EXPECT_EQ(reports, (QStringList{"Installing Rust: Downloading the installer…",
                                            "Installing Rust: Downloading and installing Rust…"}));
            EXPECT_EQ(readFile(cargoHome + "/installer.calls"),
                      "-y --profile minimal --default-toolchain stable -c rustfmt -c clippy -c rust-analyzer\n");
            EXPECT_EQ(RustRuntime::shared().installation().binDirectory, cargoHome + "/bin");
        } else {
            // Just the first report is compared, since the two failures stop at different phases.
            // Reading it with value(0) gives an empty text instead of a crash if nothing was
            // reported.
            EXPECT_EQ(reports.value(0), "Installing Rust: Downloading the installer…");
            EXPECT_FALSE(QFileInfo::exists(cargoHome + "/installer.calls"));
        }
    }
}

// The prefixes run by /bin/sh reach the programs with the intended arguments.
TEST(CloneSetupCommands, PrefixesReachThePrograms) {
    // The space in the folder's name is deliberate: if the command didn't quote the path, the
    // shell would split it and find no program.
    const QString cargoHome = QString::fromStdString(plix::testing::makeTempDir("cargo home"));
    ::setenv("CARGO_HOME", cargoHome.toLocal8Bit().constData(), 1);
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    // Writes its own name and then each argument on a line of its own, to a file beside itself. An
    // argument split by the shell would show as two lines.
    const QByteArray recorder =
        "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\")\" \"$@\" > \"$(dirname \"$0\")/args\"\n";
    writeFile(cargoHome + "/bin/cargo", recorder);
    writeFile(bin + "quandor", recorder);
    // The files were written as plain text, so the shell couldn't run them without the execute
    // right.
    for (const QString& tool : {cargoHome + "/bin/cargo", bin + "quandor"})
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // In the first row 'a b' must arrive as one argument, giving the single line "a b" after
    // --features. The Rust and Go project commands both end at the same quandor program, so they
    // share a record file.
    const std::vector<std::tuple<QString, QString, QByteArray>> table{
        {cargoCommand() + " build --features 'a b'", cargoHome + "/bin/args", "cargo\nbuild\n--features\na b\n"},
        {rustProjectToolCommand() + " migrate --force", bin + "args", "quandor\nmigrate\n--force\n"},
        {goProjectToolCommand() + " key:generate", bin + "args", "quandor\nkey:generate\n"},
    };
    for (const auto& [command, record, expected] : table) {
        // The last two rows write the same file. A record left from the row before must not stand
        // in for a command that never ran.
        QFile::remove(record);
        // Neither tool's folder is on this PATH, so the command itself has to lead to the program.
        // The system folders are needed for basename and dirname in the recorder.
        const ProgramRun run = runProgramToEnd("/bin/sh", {"-c", command}, QDir::tempPath(),
                                               QMap<QString, QString>{{"PATH", "/usr/bin:/bin"}});
        EXPECT_TRUE(run.succeeded()) << command.toStdString() << run.errors.toStdString();
        EXPECT_EQ(readFile(record), expected) << command.toStdString();
    }
    EXPECT_TRUE(nvmScriptPath().endsWith("/config/nvm/nvm.sh"));
    EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/config/nvm").isDir());
    ::unsetenv("CARGO_HOME");
}

}  // namespace
}  // namespace plix
