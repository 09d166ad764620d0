// The .env editor: value readers, apply and clear with the services backup, and what it refuses to touch.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/stat.h>

#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::tempDir;
using sitetest::write;

const QMap<QString, QString> kMysql{{"DB_CONNECTION", "mysql"}, {"DB_HOST", "127.0.0.1"}, {"DB_PORT", "3306"},
                                    {"DB_USERNAME", "root"}, {"DB_PASSWORD", ""}};
const QMap<QString, QString> kMongo{{"DB_CONNECTION", "mongodb"}, {"DB_PORT", "27017"},
                                    {"DB_URI", "\"mongodb://127.0.0.1:27017/quandor\""}};

QString rustSite() {
    const QString site = tempDir("rust");
    write(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    return site;
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SiteEnvFile, RawValueTakesTheFirstLineOfAKeyAtTheStartOfALine) {
    const QString text = "  DB_HOST=indented\nexport DB_HOST=exported\nDB_HOST=a\r\nDB_HOST=b\nDB_HOSTNAME=c\n";
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", text), "a");
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOSTNAME", text), "c");
    EXPECT_EQ(SiteEnvFile::rawValue("DB_PORT", text), std::nullopt);
    EXPECT_EQ(SiteEnvFile::rawValue("A", "A="), "");
}

TEST(SiteEnvFile, CleanValue) {
    struct Case {
        const char* raw;
        const char* clean;
    };
    for (const auto& c : {Case{"\"quoted value\" # note", "quoted value"}, Case{"'open to the end", "open to the end"},
                          Case{"'a'b", "a"}, Case{"bare # note", "bare"}, Case{"bare\t#note", "bare"},
                          Case{"bare#kept", "bare#kept"}, Case{"  spaced  ", "spaced"}, Case{"\"\"", ""},
                          Case{"\"with \\\" escape\"", "with \\"}, Case{"", ""}})
        EXPECT_EQ(SiteEnvFile::cleanValue(QString::fromUtf8(c.raw)), QString::fromUtf8(c.clean)) << c.raw;
}

TEST(SiteEnvFile, ParseDotEnv) {
    const auto values = parseDotEnv("A= spaced\n# comment\nno equals\n=empty key\n  B = \"q\" # c \nA=later\r\nC=x=y\n\n");
    EXPECT_EQ(values, (QMap<QString, QString>{{"A", "later"}, {"B", " \"q\" # c"}, {"C", "x=y"}}));
}

TEST(SiteEnvFile, ReplacingKeyLinesInsertsTheValueLiterallyAndKeepsOtherLines) {
    const QString text = "DB_HOST=a\r\n# DB_HOST=c\nDB_HOST=b";
    EXPECT_EQ(SiteEnvFile::replacingKeyLines("DB_HOST", "$1\\x", text), "DB_HOST=$1\\x\r\n# DB_HOST=c\nDB_HOST=$1\\x");
    EXPECT_EQ(SiteEnvFile::replacingKeyLines("DB_PORT", "1", text), text);
}

TEST(SiteEnvFile, ApplyRewritesEveryLineOfAKeyAndAppendsMissingKeysInOrder) {
    const QString site = tempDir("site");
    write(site + "/.env", "APP_NAME=Shop\nDB_HOST=a\n  DB_PORT=9\nexport DB_USERNAME=x\nDB_HOST=b\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    EXPECT_EQ(read(site + "/.env"), "APP_NAME=Shop\nDB_HOST=127.0.0.1\n  DB_PORT=9\nexport DB_USERNAME=x\nDB_HOST=127.0.0.1\n"
                                    "DB_CONNECTION=mysql\nDB_PASSWORD=\nDB_PORT=3306\nDB_USERNAME=root\n");
    // A value with a dollar sign and a digit or a backslash is written as it is.
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DB_PASSWORD", "p$1\\n"}}, site));
    EXPECT_EQ(SiteEnvFile::rawValue("DB_PASSWORD", QString::fromUtf8(read(site + "/.env"))), "p$1\\n");
}

TEST(SiteEnvFile, ApplyToASiteWithoutEnvCreatesItAndClearRemovesTheKeysAgain) {
    const QString site = tempDir("site");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    EXPECT_EQ(read(site + "/.env"), "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PASSWORD=\nDB_PORT=3306\nDB_USERNAME=root\n");
    const auto backup = SiteEnvFile::readBackup(site);
    ASSERT_EQ(backup.keys(), QStringList{"database"});
    EXPECT_EQ(backup["database"].size(), 6);
    for (const auto& value : backup["database"]) EXPECT_FALSE(value.isPresent());
    EXPECT_EQ(modeOf(site + "/" + SiteEnvFile::backupFileName), 0600u);

    // A key outside the category stays.
    write(site + "/.env", read(site + "/.env") + "APP_KEY=k\n");
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(read(site + "/.env"), "APP_KEY=k\n");
    EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));
}

// The project's own bytes come back after any number of changes: comments, export lines, quotes, duplicates, CR
// LF line ends and a missing final line feed included.
TEST(SiteEnvFile, ApplyServiceAThenBThenClearGivesTheOriginalBytesBack) {
    const QByteArray fixtures[] = {
        "# Shop\nAPP_NAME=\"My Shop\" # name\nexport DB_HOST=outside\nDB_CONNECTION=mysql\nDB_HOST=db\nDB_PORT=3307\n"
        "DB_DATABASE=shop\nDB_USERNAME='shop'\nDB_PASSWORD=\"s3cr#t\"\nDB_HOST=db\n\nMAIL_HOST=x\n",
        "APP_NAME=Shop\r\nDB_CONNECTION=pgsql\r\nDB_HOST=db\r\n\r\n# end\r\n",
        "APP_NAME=Shop\nDB_HOST=db",
        "APP_NAME=Shop\r\nDB_URI=\"mongodb://x/y\"",
        "",
    };
    for (const QByteArray& original : fixtures) {
        const QString site = tempDir("roundtrip");
        write(site + "/.env", original);
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMongo, site));
        const QString between = QString::fromUtf8(read(site + "/.env"));
        EXPECT_EQ(SiteEnvFile::rawValue("DB_URI", between), kMongo["DB_URI"]);
        // MongoDB takes no host: the project's own one, when it had one, is back; else there is none.
        EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", between), SiteEnvFile::rawValue("DB_HOST", QString::fromUtf8(original)));
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "redis"}}, site));
        ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
        ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::queue, site));
        EXPECT_EQ(read(site + "/.env"), original) << original.toStdString();
        EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));
    }
}

TEST(SiteEnvFile, AppendedLinesFollowTheFileAndStartOnANewLine) {
    const QString site = tempDir("site");
    write(site + "/.env", "A=1\r\nB=2");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    EXPECT_EQ(read(site + "/.env"), "A=1\r\nB=2\r\nQUEUE_CONNECTION=sync");
}

TEST(SiteEnvFile, TheEarliestSnapshotLivesUntilClear) {
    const QString site = tempDir("site");
    write(site + "/.env", "QUEUE_CONNECTION=database\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "redis"}}, site));
    EXPECT_EQ(SiteEnvFile::readBackup(site)["queue"]["QUEUE_CONNECTION"], SiteEnvFile::BackupValue::present("database"));
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::queue, site));
    EXPECT_EQ(read(site + "/.env"), "QUEUE_CONNECTION=database\n");
}

TEST(SiteEnvFile, ClearWithoutBackupTouchesNothing) {
    const QString site = tempDir("site");
    EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::cache, site));
    EXPECT_FALSE(QFile::exists(site + "/.env"));
    write(site + "/.env", "A=1");
    EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::cache, site));
    EXPECT_EQ(read(site + "/.env"), "A=1");
}

TEST(SiteEnvFile, ARustSiteOwnsItsOwnKeys) {
    const QString site = rustSite();
    write(site + "/.env", "DATABASE_URL=sqlite://x\nDB_HOST=kept\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DATABASE_URL", "mysql://root@127.0.0.1:3306/quandor"}}, site));
    // DB_CONNECTION is the category's: the project had none, so it is not written; DB_HOST is not the Rust dialect's.
    EXPECT_EQ(read(site + "/.env"), "DATABASE_URL=mysql://root@127.0.0.1:3306/quandor\nDB_HOST=kept\n");
    EXPECT_EQ(SiteEnvFile::readBackup(site)["database"].keys(), (QStringList{"DATABASE_URL", "DB_CONNECTION"}));
}

TEST(SiteEnvFile, AFileThatIsNotUtf8IsLeftByteForByteAndNothingIsBackedUp) {
    const QString site = tempDir("site");
    const QByteArray latin1 = "APP_NAME=Caf\xe9\nDB_HOST=db\n";
    write(site + "/.env", latin1);
    std::string printed = sitetest::captured([&] { EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site)); });
    EXPECT_NE(printed.find("[PlixAI] SiteEnvFile.apply failed: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("is not UTF-8"), std::string::npos) << printed;
    EXPECT_EQ(read(site + "/.env"), latin1);
    EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));

    // A backup made earlier is not given up when its restore cannot read the file.
    write(site + "/.env", "DB_HOST=db\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    write(site + "/.env", latin1);
    EXPECT_FALSE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(read(site + "/.env"), latin1);
    EXPECT_TRUE(SiteEnvFile::readBackup(site).contains("database"));
}

TEST(SiteEnvFile, AFileThatCannotBeReadIsAnErrorNotAnEmptyFile) {
    if (testing::rerunAsUnprivilegedUser()) return;
    const QString site = tempDir("site");
    write(site + "/.env", "DB_HOST=db\n");
    ASSERT_EQ(::chmod(QFile::encodeName(site + "/.env").constData(), 0200), 0);
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    ASSERT_EQ(::chmod(QFile::encodeName(site + "/.env").constData(), 0600), 0);
    EXPECT_EQ(read(site + "/.env"), "DB_HOST=db\n");
}

TEST(SiteEnvFile, ValuesWithLineBreaksAreRefused) {
    const QString site = tempDir("site");
    write(site + "/.env", "A=1\n");
    for (const QString& value : {QString("x\nAPP_KEY=stolen"), QString("x\rY=1"), QString("x") + QChar(0)}) {
        EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DB_HOST", value}}, site));
    }
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, {{"BAD KEY", "1"}}, site));
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, {{"A=B", "1"}}, site));
    EXPECT_EQ(read(site + "/.env"), "A=1\n");
    EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));
}

TEST(SiteEnvFile, WritesGoThroughALinkedEnvAndKeepTheMode) {
    const QString site = tempDir("site");
    const QString shared = tempDir("shared") + "/shared.env";
    write(shared, "A=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
    sitetest::symlink(shared, site + "/.env");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    EXPECT_TRUE(QFileInfo(site + "/.env").isSymLink());
    EXPECT_EQ(read(shared), "A=1\nQUEUE_CONNECTION=sync\n");
    EXPECT_EQ(modeOf(shared), 0640u);

    // A link to nothing would be replaced by a file: refused.
    const QString dangling = tempDir("site");
    sitetest::symlink(dangling + "/missing.env", dangling + "/.env");
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, dangling));
    EXPECT_TRUE(QFileInfo(dangling + "/.env").isSymLink());
}

TEST(SiteEnvFile, TheBackupIsExcludedFromGit) {
    const QString repo = tempDir("repo");
    sitetest::mkdir(repo + "/.git/info");
    write(repo + "/.git/info/exclude", "# git ls-files --others --exclude-from=.git/info/exclude\n*.log");
    const QString site = repo + "/sites/shop";
    sitetest::mkdir(site);
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::cache, {{"CACHE_STORE", "file"}}, site));
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    EXPECT_EQ(read(repo + "/.git/info/exclude"),
              "# git ls-files --others --exclude-from=.git/info/exclude\n*.log\n.env.plix-services.bak\n");

    // A linked work tree's exclude file is the shared one of its repository.
    const QString worktree = tempDir("worktree");
    sitetest::mkdir(repo + "/.git/worktrees/wt");
    write(repo + "/.git/worktrees/wt/commondir", "../..\n");
    write(worktree + "/.git", "gitdir: " + (repo + "/.git/worktrees/wt").toUtf8() + "\n");
    QFile::remove(repo + "/.git/info/exclude");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::cache, {{"CACHE_STORE", "file"}}, worktree));
    EXPECT_EQ(read(repo + "/.git/info/exclude"), ".env.plix-services.bak\n");
}

TEST(SiteEnvFile, AnUnreadableBackupCountsAsEmpty) {
    for (const QByteArray& bytes : {QByteArray("[1, 2]"), QByteArray("{\"database\": 5}"), QByteArray("{nope")}) {
        const QString site = tempDir("site");
        write(site + "/" + SiteEnvFile::backupFileName, bytes);
        std::string printed = sitetest::captured([&] { EXPECT_TRUE(SiteEnvFile::readBackup(site).isEmpty()); });
        EXPECT_NE(printed.find("[PlixAI] backup file unreadable, treating as empty: "), std::string::npos);
    }
    const QString site = tempDir("site");
    write(site + "/" + SiteEnvFile::backupFileName,
          R"({"database": {"DB_HOST": "a\/b", "DB_PORT": null, "DB_USERNAME": 5}, "custom": {}})");
    const auto backup = SiteEnvFile::readBackup(site);
    EXPECT_EQ(backup["database"], (QMap<QString, SiteEnvFile::BackupValue>{{"DB_HOST", SiteEnvFile::BackupValue::present("a/b")},
                                                                           {"DB_PORT", SiteEnvFile::BackupValue::absent()}}));
    EXPECT_TRUE(backup.contains("custom"));
}

TEST(SiteEnvFile, ChangesMadeAtTheSameMomentAreAllKept) {
    const QString site = tempDir("site");
    write(site + "/.env", "APP_NAME=Shop\n");
    QList<QThread*> threads;
    for (int round = 0; round < 8; ++round) {
        threads << QThread::create([site, round] {
            const auto category = allSiteServiceCategories()[round % 4];
            const QString key = QStringList{"DB_CONNECTION", "QUEUE_CONNECTION", "CACHE_STORE", "BROADCAST_CONNECTION"}[round % 4];
            SiteEnvFile::apply(category, {{key, "v"}}, site);
        });
    }
    for (QThread* thread : threads) thread->start();
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    const QString text = QString::fromUtf8(read(site + "/.env"));
    for (const char* key : {"DB_CONNECTION", "QUEUE_CONNECTION", "CACHE_STORE", "BROADCAST_CONNECTION"})
        EXPECT_EQ(SiteEnvFile::rawValue(key, text), "v") << key << "\n" << text.toStdString();
    EXPECT_EQ(SiteEnvFile::readBackup(site).size(), 4);
}

}  // namespace
}  // namespace plix
