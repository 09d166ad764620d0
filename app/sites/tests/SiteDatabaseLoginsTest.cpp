// Each wired site signs in with a login of its own: the values a wiring writes, the mode of a .env that receives a
// password, the splice that changes only a value, and the move of an old wiring (superuser in the .env) against a
// real MariaDB whose root has a password, as Plix's own servers do.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/php/PhpMysqlSocket.h"
#include "app/php/PhpVersions.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"
#include "companions/plix/SiteDatabases.h"
#include "companions/plix/tests/DatabaseTestServer.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::storedService;
using sitetest::tempDir;
using sitetest::write;

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return mode_t(07777);
    return mode_t(info.st_mode & 07777);
}

void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// PHP's "localhost" reaches the server the Services list marks, else the first MySQL-family one added, whichever
// starts; a server the list does not hold stands for itself.
TEST(SiteDatabaseLogins, LocalhostIsTheChosenServerWhicheverStartsLast) {
    struct Recording : ServiceRestarter {
        QStringList restarted;
        bool restartServiceForcibly(const QString& name) override {
            restarted << name;
            return true;
        }
    } restarter;
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    for (const QString& file : {bin + "php82", bin + "php82-fpm"}) write(file, "#!/bin/sh\n");
    const QString ini = phpIniPath("8.2");
    write(ini, "[PHP]\n");
    // A socket deep in the test's home folder is named through its short link, as PHP can reach it.
    const auto socketOf = [](const StoredService& record) {
        return addressableSocketPath(record.configPath() + "mysql.sock",
                                     QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
            .toStdString();
    };
    const auto named = [&] {
        static const QRegularExpression line("^mysqli\\.default_socket\\s*=\\s*\"([^\"]*)\"",
                                             QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(read(ini))).captured(1).toStdString();
    };
    const StoredService redis = storedService("redis", "6379"), first = storedService("mariadb", "3306"),
                        second = storedService("mysql", "3307");
    ServiceViewModel& model = ServiceViewModel::shared();
    const QList<StoredService> before = model.storedServices();
    model.setStoredServices({redis, first, second});
    platform::UserDefaults::standard().remove(localhostMysqlDefaultsKey);

    pointPhpAtLocalhostServer(second, restarter);
    EXPECT_EQ(named(), socketOf(first));
    EXPECT_EQ(restarter.restarted, QStringList{"FPM-8.2"});
    platform::UserDefaults::standard().set(localhostMysqlDefaultsKey, second.idText());
    pointPhpAtLocalhostServer(first, restarter);
    EXPECT_EQ(named(), socketOf(second));
    pointPhpAtLocalhostServer(second, restarter);
    EXPECT_EQ(restarter.restarted.size(), 2) << "the same socket again restarts no pool";

    model.setStoredServices({redis});
    pointPhpAtLocalhostServer(first, restarter);
    EXPECT_EQ(named(), socketOf(first));
    model.setStoredServices(before);
    platform::UserDefaults::standard().remove(localhostMysqlDefaultsKey);
    for (const QString& file : {bin + "php82", bin + "php82-fpm", ini}) QFile::remove(file);
}

TEST(SiteDatabaseLogins, ValueSpliceKeepsEveryOtherByte) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"DB_PASSWORD=old\n", "DB_PASSWORD=new\n"},
        {"A=1\r\nDB_PASSWORD=old\r\nB=2", "A=1\r\nDB_PASSWORD=new\r\nB=2"},
        {"DB_PASSWORD=\"old\" # quoted\n", "DB_PASSWORD=\"new\" # quoted\n"},
        {"DB_PASSWORD='old'\n", "DB_PASSWORD='new'\n"},
        {"DB_PASSWORD=  old   # note\n", "DB_PASSWORD=  new   # note\n"},
        {"DB_PASSWORD=\n", "DB_PASSWORD=new\n"},
        // Every line of the key; other keys, comments and look-alikes stay.
        {"DB_PASSWORD=a\n# DB_PASSWORD=a\nDB_PASSWORD_OLD=a\n DB_PASSWORD=a\nDB_PASSWORD=b",
         "DB_PASSWORD=new\n# DB_PASSWORD=a\nDB_PASSWORD_OLD=a\n DB_PASSWORD=a\nDB_PASSWORD=new"},
        {"OTHER=1\n", "OTHER=1\n"},
        {"", ""},
        // Every line end kept: CR LF, CR alone and a mix, and a last line without one.
        {"A=1\r\nDB_PASSWORD=old # c\r\nB=2\r\n", "A=1\r\nDB_PASSWORD=new # c\r\nB=2\r\n"},
        {"A=1\rDB_PASSWORD=old\rAPP_KEY=k\r", "A=1\rDB_PASSWORD=new\rAPP_KEY=k\r"},
        {"A=1\r\nDB_PASSWORD=old\rAPP_KEY=k\nB=2", "A=1\r\nDB_PASSWORD=new\rAPP_KEY=k\nB=2"},
        // A line inside another key's quoted value is no key; an escaped quote is part of the value.
        {"CERT=\"a\r\nDB_PASSWORD=inside\r\n\"\r\nDB_PASSWORD=old\r\n",
         "CERT=\"a\r\nDB_PASSWORD=inside\r\n\"\r\nDB_PASSWORD=new\r\n"},
        {"DB_PASSWORD=\"o\\\"ld\" # c\n", "DB_PASSWORD=\"new\" # c\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withEnvValue(QString::fromUtf8(c.text), "DB_PASSWORD", "new"), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(SiteDatabaseLogins, WiringNamesTheSitesOwnDatabaseAndLogin) {
    const StoredService maria = storedService("mariadb", "3307"), postgres = storedService("postgresql", "5432");
    const auto values = [](const StoredService& service, const QString& folder,
                           std::optional<QString> name = std::nullopt) {
        return SiteEnvFile::serviceEnvValues(service, SiteServiceCategory::database, folder, name)
            .value_or(QMap<QString, QString>{});
    };
    // The site's own database: its login, and DB_DATABASE left as the project wrote it.
    const QString shop = tempDir("shop");
    write(shop + "/.env", "DB_CONNECTION=mysql\nDB_DATABASE=\"shop_dev\"\n");
    const QMap<QString, QString> shopValues = values(maria, shop);
    EXPECT_EQ(shopValues, (QMap<QString, QString>{{"DB_CONNECTION", "mysql"},
                                                  {"DB_HOST", "127.0.0.1"},
                                                  {"DB_PORT", "3307"},
                                                  {"DB_USERNAME", "plix_shop_dev"},
                                                  {"DB_PASSWORD", siteDatabaseLogin(maria, "shop_dev").password}}));
    // A chosen name brings its own login.
    EXPECT_EQ(values(postgres, shop, QString("other")).value("DB_USERNAME"), "plix_other");
    EXPECT_EQ(values(postgres, shop, QString("other")).value("DB_DATABASE"), "other");
    // Without a name the site uses the framework's default, "quandor", which each start of the server makes.
    const QString bare = tempDir("bare");
    EXPECT_EQ(values(postgres, bare).value("DB_USERNAME"), "plix_quandor");
    EXPECT_FALSE(values(postgres, bare).contains("DB_DATABASE"));
    // A site on SQLite moving to a server gets the server's database in place of its file's path.
    for (const QByteArray& env : {QByteArray("DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n"),
                                  QByteArray("DB_CONNECTION=mysql\nDB_DATABASE=/srv/shop.sqlite\n")}) {
        const QString sqlite = tempDir("sqlite");
        write(sqlite + "/.env", env);
        EXPECT_EQ(values(maria, sqlite).value("DB_DATABASE"), "quandor") << env.constData();
        EXPECT_EQ(values(maria, sqlite).value("DB_USERNAME"), "plix_quandor") << env.constData();
        EXPECT_EQ(values(maria, sqlite, QString("shop")).value("DB_DATABASE"), "shop") << env.constData();
    }
    // Rust and Go: the URL signs in as the database's login.
    const QString rust = tempDir("rust");
    write(rust + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(rust + "/.env", "DATABASE_URL=postgres://root:x@127.0.0.1:5432/app\n");
    EXPECT_EQ(values(postgres, rust).value("DATABASE_URL"),
              "postgres://plix_app:" + siteDatabaseLogin(postgres, "app").password + "@127.0.0.1:5432/app");
    // The superuser's password reaches no project.
    for (const QString& folder : {shop, bare, rust}) {
        for (const StoredService& service : {maria, postgres}) {
            for (const QString& value : values(service, folder))
                EXPECT_FALSE(value.contains(servicePassword(service))) << value.toStdString();
        }
    }
}

TEST(SiteDatabaseLogins, EnvThatReceivesAPasswordIsTheUsersAlone) {
    const StoredService maria = storedService("mariadb", "3307");
    const auto wire = [&](const QString& folder) {
        const auto values = SiteEnvFile::serviceEnvValues(maria, SiteServiceCategory::database, folder, std::nullopt);
        return values && SiteEnvFile::apply(SiteServiceCategory::database, *values, folder);
    };
    // Others could read it: written 0600, said once.
    const QString open = tempDir("open");
    write(open + "/.env", "APP_NAME=Shop\nDB_DATABASE=shop\n");
    setMode(open + "/.env", 0644);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(wire(open));
    ASSERT_TRUE(wire(open));
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(modeOf(open + "/.env"), mode_t(0600));
    const std::string line = "holds a password now and others could read it";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    EXPECT_TRUE(read(open + "/.env").startsWith("APP_NAME=Shop\nDB_DATABASE=shop\n"));
    // Group-readable counts as readable by others.
    const QString group = tempDir("group");
    write(group + "/.env", "DB_DATABASE=shop\n");
    setMode(group + "/.env", 0640);
    ASSERT_TRUE(wire(group));
    EXPECT_EQ(modeOf(group + "/.env"), mode_t(0600));
    // A private mode of the project's own stays as it is.
    const QString own = tempDir("own");
    write(own + "/.env", "DB_DATABASE=shop\n");
    setMode(own + "/.env", 0400 | 0200);
    ASSERT_TRUE(wire(own));
    EXPECT_EQ(modeOf(own + "/.env"), mode_t(0600));
    setMode(own + "/.env", 0700);
    ASSERT_TRUE(wire(own));
    EXPECT_EQ(modeOf(own + "/.env"), mode_t(0700));
    // A new .env holding a password is made private whatever the umask allows.
    const QString fresh = tempDir("fresh");
    const mode_t before = ::umask(022);
    ASSERT_TRUE(wire(fresh));
    ::umask(before);
    EXPECT_EQ(modeOf(fresh + "/.env"), mode_t(0600));
    // Values without a secret keep the mode.
    const QString plain = tempDir("plain");
    write(plain + "/.env", "QUEUE_CONNECTION=redis\n");
    setMode(plain + "/.env", 0644);
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, plain));
    EXPECT_EQ(modeOf(plain + "/.env"), mode_t(0644));
}

// An old wiring signs in as root with the service's password; the move makes the site's login and changes the two
// values alone, after which the login reaches its own database and nothing else.
TEST(SiteDatabaseLogins, OldWiringMovesToItsOwnLogin) {
    if (!testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    QFile::remove(Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix");
    sitetest::symlink(PLIX_TOOL, Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix");
    testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(false)) << server.log().toStdString();
    const StoredService maria = storedService("mariadb", QString::number(server.port()));
    const QString superuser = servicePassword(maria);
    ASSERT_TRUE(server.setRootPassword(superuser)) << server.log().toStdString();

    const QString site = tempDir("shop");
    const QByteArray before =
        "APP_NAME=\"My shop\"\r\nDB_CONNECTION=mysql\r\nDB_HOST=127.0.0.1\r\nDB_PORT=" + maria.port.toUtf8() +
        "\r\nDB_DATABASE=shop_a\r\nDB_USERNAME=root # the old way\r\nDB_PASSWORD=\"" + superuser.toUtf8() +
        "\"\r\n# DB_PASSWORD=" + superuser.toUtf8() + "\r\nTAIL=x";
    write(site + "/.env", before);
    setMode(site + "/.env", 0644);
    // Another site's database, which the login must not reach; "_" in a grant would match any character.
    tool::DatabaseServer root{tool::DatabaseServer::Kind::mysql, "127.0.0.1", server.port(), "root", superuser};
    ASSERT_TRUE(tool::createDatabase(root, "shopXa"));

    ASSERT_EQ(moveToSiteLogin(maria, site), SiteEnvFile::DatabaseResult());
    const SiteDatabaseLogin login = siteDatabaseLogin(maria, "shop_a");
    QByteArray expected = before;
    expected.replace("DB_USERNAME=root #", "DB_USERNAME=" + login.name.toUtf8() + " #");
    expected.replace("DB_PASSWORD=\"" + superuser.toUtf8() + "\"", "DB_PASSWORD=\"" + login.password.toUtf8() + "\"");
    EXPECT_EQ(read(site + "/.env"), expected);
    EXPECT_EQ(modeOf(site + "/.env"), mode_t(0600));
    // Once moved there is nothing left to do.
    ASSERT_EQ(moveToSiteLogin(maria, site), SiteEnvFile::DatabaseResult());
    EXPECT_EQ(read(site + "/.env"), expected);

    tool::DatabaseServer own{tool::DatabaseServer::Kind::mysql, "127.0.0.1", server.port(), login.name, login.password};
    EXPECT_EQ(tool::listDatabases(own), QStringList{"shop_a"});
    EXPECT_FALSE(tool::createDatabase(own, "another"));
    EXPECT_FALSE(tool::createDatabase(own, "shopXa"));
    // A wrong password stays out.
    own.password = superuser;
    EXPECT_FALSE(tool::listDatabases(own));
    QFile::remove(Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix");
}

}  // namespace
}  // namespace plix
