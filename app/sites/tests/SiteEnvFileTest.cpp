// The .env editor: value readers, apply and clear with the services backup, and what it refuses to touch.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>
#include <future>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/tests/SiteFixtures.h"
#include "helper/tests/LocalUser.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::storedService;
using sitetest::tempDir;
using sitetest::write;

// Raw values, written after the equals sign as they stand, so the empty password becomes the line
// DB_PASSWORD=. QMap iterates in key order, so missing keys are expected as CONNECTION, HOST,
// PASSWORD, PORT, USERNAME and not in the order given here.
const QMap<QString, QString> kMysql{{"DB_CONNECTION", "mysql"},
                                    {"DB_HOST", "127.0.0.1"},
                                    {"DB_PORT", "3306"},
                                    {"DB_USERNAME", "root"},
                                    {"DB_PASSWORD", ""}};
// The URI carries its own double quotes because values are written literally. There is no DB_HOST
// here, so switching from kMysql to this map shows what happens to a key that the next service
// does not use.
const QMap<QString, QString> kMongo{
    {"DB_CONNECTION", "mongodb"}, {"DB_PORT", "27017"}, {"DB_URI", "\"mongodb://127.0.0.1:27017/quandor\""}};

// The quandor-rust dependency in Cargo.toml is what gives the site a different set of database
// keys. AKeyTheBackupLacksKeepsTheProjectsLine writes the same manifest halfway through to change
// a site's kind.
QString rustSite() {
    const QString site = tempDir("rust");
    write(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    return site;
}

// Shows line ends in failure messages: a CR becomes a visible \r, and an LF a visible \n followed
// by a real line break, so mixed endings can be told apart.
std::string printable(const QString& text) {
    return QString(text).replace("\r", "\\r").replace("\n", "\\n\n").toStdString();
}

// Follows links, so for a linked .env it gives the target's mode. The mask drops the file type
// bits. A file that cannot be examined gives 0, which fails the comparisons with 0600, 0640 and
// 0644 below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The indented line and the export line do not count, so the first match is DB_HOST=a, without the
// CR of its CR LF. DB_HOSTNAME is not taken for DB_HOST. A missing key is nullopt, while a key
// with nothing after the equals sign is an empty string.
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
    // A quoted value runs to the next quote of the same kind or to the end of the text, and what
    // follows is dropped. In a bare value, # starts a comment only after a space or tab, so
    // bare#kept stays whole. Backslashes do not escape here: the value ends at the quote after the
    // backslash, and the backslash remains.
    for (const auto& c :
         {Case{"\"quoted value\" # note", "quoted value"}, Case{"'open to the end", "open to the end"},
          Case{"'a'b", "a"}, Case{"bare # note", "bare"}, Case{"bare\t#note", "bare"}, Case{"bare#kept", "bare#kept"},
          Case{"  spaced  ", "spaced"}, Case{"\"\"", ""}, Case{"\"with \\\" escape\"", "with \\"}, Case{"", ""}})
        EXPECT_EQ(SiteEnvFile::cleanValue(QString::fromUtf8(c.raw)), QString::fromUtf8(c.clean)) << c.raw;
}

TEST(SiteEnvFile, ParseDotEnv) {
    // Unlike rawValue, this reader lets the last duplicate win: A ends as later. The line splits
    // at its first equals sign, so C is x=y. The key is trimmed, but the value keeps its leading
    // space, quotes and comment. Lines without an equals sign or with an empty key are skipped.
    const auto values =
        parseDotEnv("A= spaced\n# comment\nno equals\n=empty key\n  B = \"q\" # c \nA=later\r\nC=x=y\n\n");
    EXPECT_EQ(values, (QMap<QString, QString>{{"A", "later"}, {"B", " \"q\" # c"}, {"C", "x=y"}}));
}

TEST(SiteEnvFile, ReplacingKeyLinesInsertsTheValueLiterallyAndKeepsOtherLines) {
    // The inserted text holds $1 and a backslash, which a regular expression replacement could
    // take for a group reference or an escape. The commented line is no key line, the first line
    // keeps its CR LF, and the last one gains no line end.
    const QString text = "DB_HOST=a\r\n# DB_HOST=c\nDB_HOST=b";
    EXPECT_EQ(SiteEnvFile::replacingKeyLines("DB_HOST", "$1\\x", text), "DB_HOST=$1\\x\r\n# DB_HOST=c\nDB_HOST=$1\\x");
    // A key without a line changes nothing: adding missing keys is the work of apply, not of this
    // function.
    EXPECT_EQ(SiteEnvFile::replacingKeyLines("DB_PORT", "1", text), text);
}

TEST(SiteEnvFile, ApplyRewritesEveryLineOfAKeyAndAppendsMissingKeysInOrder) {
    const QString site = tempDir("site");
    // Both DB_HOST lines are rewritten where they stand. The indented DB_PORT and the exported
    // DB_USERNAME are not lines of those keys, so both keys are appended as if missing.
    write(site + "/.env", "APP_NAME=Shop\nDB_HOST=a\n  DB_PORT=9\nexport DB_USERNAME=x\nDB_HOST=b\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    EXPECT_EQ(read(site + "/.env"),
              "APP_NAME=Shop\nDB_HOST=127.0.0.1\n  DB_PORT=9\nexport DB_USERNAME=x\nDB_HOST=127.0.0.1\n"
              "DB_CONNECTION=mysql\nDB_PASSWORD=\nDB_PORT=3306\nDB_USERNAME=root\n");
    // A value with a dollar sign and a digit or a backslash is written as it is.
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DB_PASSWORD", "p$1\\n"}}, site));
    EXPECT_EQ(SiteEnvFile::rawValue("DB_PASSWORD", QString::fromUtf8(read(site + "/.env"))), "p$1\\n");
}

TEST(SiteEnvFile, ApplyToASiteWithoutEnvCreatesItAndClearRemovesTheKeysAgain) {
    const QString site = tempDir("site");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    EXPECT_EQ(read(site + "/.env"),
              "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PASSWORD=\nDB_PORT=3306\nDB_USERNAME=root\n");
    const auto backup = SiteEnvFile::readBackup(site);
    ASSERT_EQ(backup.keys(), QStringList{"database"});
    // One entry more than the five keys of kMysql: the snapshot is not limited to the keys this
    // apply was given.
    EXPECT_EQ(backup["database"].size(), 6);
    // Nothing existed before the apply, so each entry says absent rather than empty. That
    // difference makes clear remove the lines instead of leaving DB_HOST= and the like behind.
    for (const auto& value : backup["database"]) EXPECT_FALSE(value.isPresent());
    // The backup may hold the project's own password, so nobody but the owner may read it.
    EXPECT_EQ(modeOf(site + "/" + SiteEnvFile::backupFileName), 0600u);

    // A key outside the category stays.
    write(site + "/.env", read(site + "/.env") + "APP_KEY=k\n");
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(read(site + "/.env"), "APP_KEY=k\n");
    // The database was the last category in the backup, so the backup file goes away with it.
    EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));
}

// The project's own bytes come back after any number of changes: comments, export lines, quotes, duplicates, CR
// LF line ends and a missing final line feed included.
TEST(SiteEnvFile, ApplyServiceAThenBThenClearGivesTheOriginalBytesBack) {
    // Among these are a duplicate DB_HOST beside an export line, a password with # inside quotes,
    // CR LF files with and without a final line end, a file ending right after a managed line, and
    // an empty file. DB_DATABASE is in neither service map and must come back too.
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
        // The second service arrives while the first one's values are in the file. If apply took
        // its snapshot again here, the MySQL values would count as the project's own and the final
        // comparison would fail.
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMongo, site));
        const QString between = QString::fromUtf8(read(site + "/.env"));
        EXPECT_EQ(SiteEnvFile::rawValue("DB_URI", between), kMongo["DB_URI"]);
        // MongoDB takes no host: the project's own one, when it had one, is back; else there is none.
        EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", between),
                  SiteEnvFile::rawValue("DB_HOST", QString::fromUtf8(original)));
        // A second category is put in place before the database is cleared, so that clear has to
        // restore its own lines around a foreign appended line and leave the queue's backup entry
        // for the next call.
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "redis"}}, site));
        ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
        ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::queue, site));
        EXPECT_EQ(read(site + "/.env"), original) << original.toStdString();
        EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));
    }
}

// Uses lstat, so a link to a pipe does not count, and nothing is opened: opening a pipe for
// reading could block.
bool isFifo(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A group the test may give a file other than its own: the replaced file must keep it.
gid_t otherGroup() {
    // Root may give a file to whatever group it likes, so a fixed number does. Another user may
    // choose only among the groups it belongs to.
    if (::geteuid() == 0) return 65534;
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid()) return groups[i];
    // When the user has no second group, or getgroups fails with -1 and the loop does not run, the
    // own group is returned and the later chown leaves the group as it was.
    return ::getegid();
}

// Every case a project's .env has: MariaDB, then PostgreSQL, then back to the project's own gives the same bytes;
// a file that cannot be edited is refused with the reason and stays as it is.
TEST(SiteEnvFile, ServicesInAndOutGiveTheOriginalBackByteForByte) {
    struct Case {
        const char* name;
        // Without a value no .env is written, and after the final clear none may exist either,
        // unless the before step planted a pipe.
        std::optional<QByteArray> env;
        std::function<void(const QString& site)> before;  // after the .env is written, before the first apply
        QString mariadbPort = "3307";
        const char* refusal = nullptr;  // the reason every apply gives; nullptr: they go through
        bool fileRefused = true;  // false: only the MariaDB service is refused, the file is sound
        // Runs while PostgreSQL is applied and is meant to make the next clear fail. A case that
        // sets it must set clearRefusal as well, since that text is then searched for in the
        // reason.
        std::function<void(const QString& site)> beforeClear;
        const char* clearRefusal = nullptr;
    };
    // The inner lambda copies the mode because it runs long after this call has returned. Mode
    // 0444 has to lead to a refusal even when the tests run as root, whom the mode bits alone
    // would not keep from writing.
    const auto chmodEnv = [](mode_t mode) {
        return
            [mode](const QString& site) { ASSERT_EQ(::chmod(QFile::encodeName(site + "/.env").constData(), mode), 0); };
    };
    // Two spellings matter here. QByteArrayLiteral keeps the bytes after an embedded NUL, where
    // QByteArray built from a plain literal would stop at it. The byte-order mark is a separate
    // literal because the D and B of DB_CONNECTION are hex digits and would be read as part of the
    // \xBF escape.
    const QList<Case> cases{
        {"CR-only line ends",
         QByteArray("# Shop\rAPP_NAME=Shop\rDB_CONNECTION=sqlite\rDB_HOST=db\rAPP_KEY=base64:k\r"),
         {}},
        {"CR-only without a final one", QByteArray("APP_KEY=k\rDB_HOST=db"), {}},
        {"lone CR and NUL in values",
         QByteArrayLiteral("APP_KEY=a\rb\nDB_PASSWORD=p\rq\0r\nDB_HOST=h\0st\nDB_USERNAME=u\r\r\n"),
         {}},
        {"repeated keys with different values",
         QByteArray(
             "export DB_HOST=127.0.0.1\nDB_HOST=localhost\nDB_PORT=3306\nDB_HOST=db.internal\nDB_HOST=localhost\n"),
         {}},
        {"byte-order mark",
         QByteArray("\xEF\xBB\xBF"
                    "DB_CONNECTION=sqlite\nDB_HOST=db\n"),
         {}},
        {"no .env at first", std::nullopt, {}},
        {"mode and group kept", QByteArray("APP_KEY=k\nDB_HOST=db\n"),
         [](const QString& site) {
             const QByteArray path = QFile::encodeName(site + "/.env");
             // The file gets a group that a newly created file would not have by default, so an
             // editor that replaced the file without restoring the group would show up in the
             // st_gid comparison.
             ASSERT_EQ(::chown(path.constData(), ::geteuid(), otherGroup()), 0);
             // Mode 0640 lets the group read. Once a service with a password has been written,
             // unchanged therefore expects 0600 for this case and not 0640.
             ASSERT_EQ(::chmod(path.constData(), 0640), 0);
         }},
        {"a stored port with a line feed",
         QByteArray("APP_KEY=project\nDB_HOST=db\n"),
         {},
         "3307\nAPP_KEY=x",
         "gives no values",
         false},
        {"named pipe", std::nullopt,
         [](const QString& site) { ASSERT_EQ(::mkfifo(QFile::encodeName(site + "/.env").constData(), 0600), 0); },
         "3307", "is not a regular file"},
        {"read-only", QByteArray("APP_KEY=k\nDB_HOST=db\n"), chmodEnv(0444), "3307", "is read-only"},
        {"read-only before the clear",
         QByteArray("APP_KEY=k\nDB_HOST=db\n"),
         {},
         "3307",
         nullptr,
         true,
         chmodEnv(0444),
         "is read-only"},
        {"unwritable backup", QByteArray("APP_KEY=k\nDB_HOST=db\n"),
         [](const QString& site) { sitetest::write(site + "/" + SiteEnvFile::backupFileName + "/kept", "x"); }, "3307",
         "the services backup could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString site = tempDir("roundtrip");
        const QString env = site + "/.env";
        if (c.env) write(env, *c.env);
        if (c.before) c.before(site);
        // Taken after the before step, so the mode and group set there are the ones compared
        // later. It stays all zero when there is no .env, and is then not used, because unchanged
        // compares only if the file exists.
        struct stat before {};
        ::lstat(QFile::encodeName(env).constData(), &before);
        const StoredService mariadb = storedService("mariadb", c.mariadbPort);
        const StoredService postgres = storedService("postgresql", "5432");
        const QList<StoredService> services{mariadb, postgres};
        // Goes through applySelection, which finds the service by its id in the list and derives
        // the values from it, where the other tests hand apply a ready map. The reason for a
        // refusal ends up in why.
        const auto use = [&](const StoredService& service, QString* why) {
            return SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(service.idText()),
                                               SiteServiceCategory::database, site, services, std::nullopt, why);
        };
        // Remembered up front so that unchanged never reads the path as a file when it is a pipe,
        // which could block the test.
        const bool pipe = isFifo(env);
        // A .env that received a password and that others could read stays the user's alone (0600).
        const auto unchanged = [&](bool received) {
            if (pipe) {
                EXPECT_TRUE(isFifo(env));
            } else if (!c.env) {
                EXPECT_FALSE(QFileInfo::exists(env));
            } else
                EXPECT_EQ(read(env), *c.env);
            struct stat now {};
            if (::lstat(QFile::encodeName(env).constData(), &now) == 0) {
                // With a service written, 0644 & (group read | other read) is not zero, so 0600 is
                // expected from then on, even after clear. A file that was 0600 from the start, or
                // one that was refused, keeps its mode.
                const bool closed = received && (before.st_mode & (S_IRGRP | S_IROTH)) != 0;
                // The bits above 07777 hold the file type and are carried over, since st_mode is
                // compared whole.
                EXPECT_EQ(now.st_mode, closed ? (before.st_mode & ~mode_t(07777)) | 0600 : before.st_mode);
                EXPECT_EQ(now.st_gid, before.st_gid);
            }
        };

        QString why;
        const std::string printed = sitetest::captured([&] { EXPECT_EQ(use(mariadb, &why), c.refusal == nullptr); });
        if (c.refusal) {
            EXPECT_NE(why.indexOf(c.refusal), -1) << why.toStdString();
            EXPECT_NE(printed.find("[PlixAI] "), std::string::npos) << printed;
            // Checked before PostgreSQL is tried, so a change made by the first refused apply
            // cannot be hidden by the second call. No password reached the file, so even a
            // readable mode must be the old one.
            if (c.fileRefused) unchanged(false);
        } else {
            const QString text = QString::fromUtf8(read(env));
            EXPECT_EQ(SiteEnvFile::rawValue("DB_CONNECTION", text), "mysql") << text.toStdString();
            EXPECT_EQ(SiteEnvFile::rawValue("DB_PORT", text), "3307");
            // An existing line has to be replaced and a missing one added once. If a CR-only line
            // or a line after a byte-order mark were not recognised, a second DB_CONNECTION would
            // be appended and the count would be 2.
            EXPECT_EQ(text.count("DB_CONNECTION="), 1);
        }
        // PostgreSQL gets through in two situations: nothing was refused, or only the MariaDB
        // values were bad. The stored port with a line feed is the second kind: its file is sound,
        // so port 5432 can still be applied.
        const bool postgresWritten = !c.refusal || !c.fileRefused;
        EXPECT_EQ(use(postgres, &why), postgresWritten) << why.toStdString();
        if (postgresWritten) {
            const QByteArray bytes = read(env);
            const QString text = QString::fromUtf8(bytes);
            EXPECT_EQ(SiteEnvFile::rawValue("DB_CONNECTION", text), "pgsql") << text.toStdString();
            const bool mark = c.env && c.env->startsWith("\xEF\xBB\xBF");
            // The mark is looked for in the bytes and not in the decoded text, as decoding can
            // drop it. It must be there exactly when the project's file had it.
            EXPECT_EQ(bytes.startsWith("\xEF\xBB\xBF"), mark);
            // Lines outside the category are the project's, untouched.
            EXPECT_EQ(
                SiteEnvFile::rawValue("APP_KEY", text),
                c.env ? SiteEnvFile::rawValue("APP_KEY", QString::fromUtf8(c.env->mid(mark ? 3 : 0))) : std::nullopt);
        }
        if (c.beforeClear) {
            // Records the mode after the services were applied, which may differ from the one in
            // before, so that it can be put back after the refused clear.
            struct stat wired {};
            ::lstat(QFile::encodeName(env).constData(), &wired);
            c.beforeClear(site);
            const QByteArray between = read(env);
            QString clearWhy;
            sitetest::captured(
                [&] { EXPECT_FALSE(SiteEnvFile::clear(SiteServiceCategory::database, site, &clearWhy)); });
            EXPECT_NE(clearWhy.indexOf(c.clearRefusal), -1) << clearWhy.toStdString();
            // A refused clear must change neither the .env nor the backup. If the backup entry
            // were dropped here, the project's values would be lost and the second clear could not
            // bring them back.
            EXPECT_EQ(read(env), between);
            EXPECT_TRUE(SiteEnvFile::readBackup(site).contains("database"));
            // Undoes what beforeClear did, so that the clear below can write and the case can be
            // checked to the end.
            ASSERT_EQ(::chmod(QFile::encodeName(env).constData(), wired.st_mode & 07777), 0);
        }
        // Also runs after refused applies. There is then no database entry to restore, and clear
        // reports success without touching the file, even a pipe or a read-only one.
        EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
        unchanged(postgresWritten);
        // That case planted a folder under the backup's name with a file in it, which blocks the
        // backup and is still there afterwards. In the other cases clear has removed the backup
        // with its last category.
        if (QByteArray(c.name) != "unwritable backup") {
            EXPECT_FALSE(QFileInfo::exists(site + "/" + SiteEnvFile::backupFileName));
        }
    }
}

// Lines the editor does not own stay what they are while a service is applied, whatever ends them, and clear gives
// the file's bytes back.
TEST(SiteEnvFile, EveryLineEndAndQuotedValueSurvivesApplyAndClear) {
    struct Case {
        const char* name;
        QByteArray env;
        QMap<QString, QString> applied;  // raw values of keys outside the category while MySQL is applied
        const char* untouched = nullptr;  // text that stays in the file while MySQL is applied
        const char* replaced = nullptr;  // text that is gone while MySQL is applied
    };
    // A lone CR ends a line here just as LF and CR LF do, even mixed in one file. Key-like lines
    // inside a multi-line quoted value belong to that value and stay, and an escaped double quote
    // does not close it. A managed key's own multi-line value is replaced whole: if only its first
    // line went, APP_NAME=two" would be left as a line and be read before Shop.
    const QList<Case> cases{
        {"CR-only lines and one LF line appended",
         "APP_KEY=k\rDB_HOST=db\rAPP_NAME=Shop\rNEW=1\n",
         {{"APP_KEY", "k"}, {"APP_NAME", "Shop"}, {"NEW", "1"}}},
        {"a CR-only line first",
         "DB_HOST=db\rAPP_KEY=k\nAPP_NAME=Shop\r\nMAIL_HOST=m",
         {{"APP_KEY", "k"}, {"APP_NAME", "Shop"}, {"MAIL_HOST", "m"}}},
        {"a value beginning with U+FEFF",
         "APP_NAME=Shop\nDB_HOST=\xEF\xBB\xBF"
         "db\nDB_PASSWORD=\xEF\xBB\xBF\n",
         {{"APP_NAME", "Shop"}}},
        {"a second byte-order mark is text of the first line",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "APP_NAME=Shop\nDB_HOST=db\n",
         {}},
        {"a last line ending in a lone CR", "APP_NAME=Shop\nDB_HOST=db\r", {{"APP_NAME", "Shop"}}},
        {"a last line of another key ending in a lone CR", "DB_HOST=db\nAPP_NAME=Shop\r", {{"APP_NAME", "Shop"}}},
        {"a multi-line quoted value holding managed keys",
         "APP_CERT=\"-----BEGIN\nDB_HOST=inside\r\nDB_PORT=1\n-----END\"\nDB_HOST=db\n",
         {{"APP_CERT", "\"-----BEGIN\nDB_HOST=inside\r\nDB_PORT=1\n-----END\""}},
         "\nDB_HOST=inside\r\nDB_PORT=1\n"},
        {"a multi-line single-quoted value holding managed keys",
         "JWT_KEY='-----BEGIN KEY-----\nDB_HOST=inside\n-----END KEY-----'\nDB_HOST=db\n",
         {{"JWT_KEY", "'-----BEGIN KEY-----\nDB_HOST=inside\n-----END KEY-----'"}},
         "\nDB_HOST=inside\n"},
        {"an escaped quote inside a multi-line value",
         "export APP_X=\"a \\\" b\nDB_HOST=inside\"\nDB_HOST=db\n",
         {},
         "\nDB_HOST=inside\"\n"},
        {"a managed key's own multi-line value",
         "DB_PASSWORD=\"one\nAPP_NAME=two\"\nAPP_NAME=Shop\n",
         {{"APP_NAME", "Shop"}},
         nullptr,
         "two\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString site = tempDir("lines");
        write(site + "/.env", c.env);
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
        const QString text = QString::fromUtf8(read(site + "/.env"));
        // In the APP_CERT case the text DB_HOST=inside comes before the real line, so this also
        // shows that rawValue passes over the inside of quoted values.
        EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", text), "127.0.0.1") << printable(text);
        EXPECT_EQ(text.count("DB_CONNECTION=mysql"), 1) << printable(text);
        for (auto it = c.applied.begin(); it != c.applied.end(); ++it)
            EXPECT_EQ(SiteEnvFile::rawValue(it.key(), text), it.value())
                << it.key().toStdString() << " in " << printable(text);
        if (c.untouched) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.untouched))) << printable(text);
        }
        if (c.replaced) {
            EXPECT_FALSE(text.contains(QString::fromUtf8(c.replaced))) << printable(text);
        }
        // Passing through MongoDB first takes DB_HOST out or puts the project's own back and adds
        // DB_URI, so clear starts from a file that differs from the one the first apply made.
        ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMongo, site));
        ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
        EXPECT_EQ(read(site + "/.env"), c.env) << printable(QString::fromUtf8(read(site + "/.env")));
    }
}

// A quoted value that is never closed is read differently by every reader: such a file is refused, named with the
// line, and keeps its bytes through apply, clear and edit.
TEST(SiteEnvFile, AnUnclosedQuoteIsRefusedAndTheFileKeepsItsBytes) {
    const struct {
        const char* name;
        QByteArray env;
        int line;
    } cases[] = {
        {"a double quote no later line closes", "APP_X=\"open\nDB_HOST=db\nAPP_NAME=Shop\n", 1},
        {"after CR-only and CR LF lines", "A=1\rB=2\r\nC=\"x\ny\" z\nDB_HOST=db\n", 3},
        {"a single quote no later line closes", "APP_NAME=Shop\nAPP_X='open\nDB_HOST=db\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString site = tempDir("unclosed");
        write(site + "/.env", c.env);
        // The whole message is compared, path and line number included, so a change of wording in
        // the editor has to be made here as well.
        const QString expected = QString(
                                     "%1/.env has a quoted value that is never closed (line %2); Plix leaves the "
                                     "file as it is until the quote is closed.")
                                     .arg(site)
                                     .arg(c.line);
        QString error;
        EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site, &error));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(read(site + "/.env"), c.env);
        EXPECT_TRUE(SiteEnvFile::readBackup(site).isEmpty()) << "nothing is backed up for a refused file";
        // The callback would succeed and append a line. The refusal must therefore come from edit
        // itself, with the same reason as apply gives.
        const auto edited = SiteEnvFile::edit(
            site, [](const QString& text) -> std::expected<QString, QString> { return text + "NEW=1\n"; });
        ASSERT_FALSE(edited);
        EXPECT_EQ(edited.error(), expected);
        EXPECT_EQ(read(site + "/.env"), c.env);
    }
}

// Another name of the same file (a hard link) sees every change: the file is written where it is.
TEST(SiteEnvFile, AHardLinkedEnvStaysOneFile) {
    const QString site = tempDir("site");
    const QString other = tempDir("other") + "/shop.env";
    write(site + "/.env", "APP_KEY=k\nDB_HOST=db\n");
    ASSERT_EQ(::link(QFile::encodeName(site + "/.env").constData(), QFile::encodeName(other).constData()), 0);
    // Two names of one file share an inode number. Writing a new file and renaming it over .env
    // would give that name another inode and leave the other name with the old contents.
    const auto inode = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    };
    const ino_t before = inode(site + "/.env");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    EXPECT_EQ(inode(site + "/.env"), before);
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", QString::fromUtf8(read(other))), "127.0.0.1");
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(inode(site + "/.env"), before);
    EXPECT_EQ(read(other), "APP_KEY=k\nDB_HOST=db\n");
}

// A site whose kind changed between two applies has keys the backup never saw: they are the project's, and stay.
TEST(SiteEnvFile, AKeyTheBackupLacksKeepsTheProjectsLine) {
    const QString site = tempDir("site");
    const QByteArray original = "DATABASE_URL=postgres://me@db/shop\nDB_HOST=db\n";
    write(site + "/.env", original);
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    // At this point the site is not a Rust site, and DATABASE_URL is not among the keys the first
    // snapshot covers.
    EXPECT_FALSE(SiteEnvFile::readBackup(site)["database"].contains("DATABASE_URL"));
    write(site + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    // The manifest has made DATABASE_URL a key of the category, and this apply gives no value for
    // it. A key left out normally goes back to what the backup says, but here the backup says
    // nothing, which must not be read as absent: the line would be deleted.
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DB_CONNECTION", "mysql"}}, site));
    EXPECT_EQ(SiteEnvFile::rawValue("DATABASE_URL", QString::fromUtf8(read(site + "/.env"))), "postgres://me@db/shop");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database,
                                   {{"DATABASE_URL", "mysql://root@127.0.0.1:3306/shop"}}, site));
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(read(site + "/.env"), original);
}

// A non-regular .env is never waited on by the readers either.
TEST(SiteEnvFile, ANamedPipeIsReadAsNoFile) {
    const QString site = tempDir("site");
    // No writer ever opens this pipe, so a reader that opened it in the ordinary blocking way
    // would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(site + "/.env").constData(), 0600), 0);
    EXPECT_EQ(SiteEnvFile::readEnv(site), std::nullopt);
    EXPECT_EQ(SiteEnvFile::currentSelection(SiteServiceCategory::database, site, {storedService("mysql", "3306")}),
              SiteEnvFile::CurrentSelection::unmanaged());
}

// Each line of a repeated key keeps its own value in the backup (a list), and a backup written before, with one
// value per key, still restores.
TEST(SiteEnvFile, TheBackupKeepsEveryLinesValueAndReadsThePlainForm) {
    const QString site = tempDir("site");
    write(site + "/.env", "DB_HOST=a\nDB_HOST=b\nDB_PORT=1\nDB_PORT=1\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    const QJsonObject stored =
        QJsonDocument::fromJson(read(site + "/" + SiteEnvFile::backupFileName)).object()["database"].toObject();
    // Different values become a list in line order, a and b. The two equal DB_PORT lines collapse
    // into the plain string 1, the same form that a single line has.
    EXPECT_EQ(stored["DB_HOST"].toArray(), (QJsonArray{"a", "b"}));
    EXPECT_EQ(stored["DB_PORT"], QJsonValue("1"));
    EXPECT_FALSE(stored.contains("#created .env"));

    // The file as a service left it, to go with the hand-written backup below. Only the listed
    // database keys may change; APP_KEY has to stay k.
    write(site + "/.env", "APP_KEY=k\nDB_HOST=127.0.0.1\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_USERNAME=root\n");
    write(
        site + "/" + SiteEnvFile::backupFileName,
        R"({"database": {"DB_HOST": "db", "DB_PORT": null, "DB_USERNAME": "u\u0000", "DB_PASSWORD": "p\rAPP_KEY=x"}, "queue": {"QUEUE_CONNECTION": "sync"}})");
    // A carriage return ends a line: such a value did not come from this file, and is not written.
    sitetest::captured([&] { ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, site)); });
    // The single value db goes to both DB_HOST lines, null removes DB_PORT, and the NUL in
    // DB_USERNAME is written back as it was. DB_PASSWORD is left out because its CR would turn the
    // rest into an APP_KEY line. The literal macro is needed to keep the NUL in the expected
    // bytes.
    EXPECT_EQ(read(site + "/.env"), QByteArrayLiteral("APP_KEY=k\nDB_HOST=db\nDB_HOST=db\nDB_USERNAME=u\0\n"));
    // Clearing one category drops its entry alone; the queue's entry keeps the backup file in
    // existence.
    EXPECT_EQ(SiteEnvFile::readBackup(site).keys(), QStringList{"queue"});
}

TEST(SiteEnvFile, AppendedLinesFollowTheFileAndStartOnANewLine) {
    const QString site = tempDir("site");
    write(site + "/.env", "A=1\r\nB=2");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    // B=2 has no line end, so one is put in front of the new line, CR LF like the rest of the
    // file. The result again ends without one, as the file did before.
    EXPECT_EQ(read(site + "/.env"), "A=1\r\nB=2\r\nQUEUE_CONNECTION=sync");
}

TEST(SiteEnvFile, TheEarliestSnapshotLivesUntilClear) {
    const QString site = tempDir("site");
    write(site + "/.env", "QUEUE_CONNECTION=database\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "redis"}}, site));
    // The snapshot dates from the first apply. Had the second one replaced it, sync would stand
    // here and clear would restore a value that was never the project's.
    EXPECT_EQ(SiteEnvFile::readBackup(site)["queue"]["QUEUE_CONNECTION"],
              SiteEnvFile::BackupValue::present("database"));
    ASSERT_TRUE(SiteEnvFile::clear(SiteServiceCategory::queue, site));
    EXPECT_EQ(read(site + "/.env"), "QUEUE_CONNECTION=database\n");
}

TEST(SiteEnvFile, ClearWithoutBackupTouchesNothing) {
    const QString site = tempDir("site");
    // Having nothing to undo counts as success, and no .env may be created along the way.
    EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::cache, site));
    EXPECT_FALSE(QFile::exists(site + "/.env"));
    write(site + "/.env", "A=1");
    EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::cache, site));
    EXPECT_EQ(read(site + "/.env"), "A=1");
}

TEST(SiteEnvFile, ARustSiteOwnsItsOwnKeys) {
    const QString site = rustSite();
    write(site + "/.env", "DATABASE_URL=sqlite://x\nDB_HOST=kept\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database,
                                   {{"DATABASE_URL", "mysql://root@127.0.0.1:3306/quandor"}}, site));
    // DB_CONNECTION is the category's: the project had none, so it is not written; DB_HOST is not the Rust dialect's.
    EXPECT_EQ(read(site + "/.env"), "DATABASE_URL=mysql://root@127.0.0.1:3306/quandor\nDB_HOST=kept\n");
    // DB_CONNECTION is in the snapshot although the project has no such line, so that a later
    // clear would know it was absent. DB_HOST is missing because it is not one of this site's
    // keys.
    EXPECT_EQ(SiteEnvFile::readBackup(site)["database"].keys(), (QStringList{"DATABASE_URL", "DB_CONNECTION"}));
}

TEST(SiteEnvFile, AFileThatIsNotUtf8IsLeftByteForByteAndNothingIsBackedUp) {
    const QString site = tempDir("site");
    // The byte e9 followed by a line feed is not valid UTF-8. Decoding the file and writing it
    // back would put a replacement character in its place, so the file has to be refused before
    // anything is changed.
    const QByteArray latin1 = "APP_NAME=Caf\xe9\nDB_HOST=db\n";
    write(site + "/.env", latin1);
    std::string printed =
        sitetest::captured([&] { EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site)); });
    EXPECT_NE(printed.find("[PlixAI] SiteEnvFile.apply failed: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("is not UTF-8"), std::string::npos) << printed;
    EXPECT_EQ(read(site + "/.env"), latin1);
    // The file is judged before the backup is written, so a refused apply leaves no backup behind.
    EXPECT_FALSE(QFile::exists(site + "/" + SiteEnvFile::backupFileName));

    // A backup made earlier is not given up when its restore cannot read the file.
    write(site + "/.env", "DB_HOST=db\n");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    write(site + "/.env", latin1);
    // The backup entry has to outlive this failure: it holds the project's DB_HOST=db, and clear
    // can be called again once the file can be decoded.
    EXPECT_FALSE(SiteEnvFile::clear(SiteServiceCategory::database, site));
    EXPECT_EQ(read(site + "/.env"), latin1);
    EXPECT_TRUE(SiteEnvFile::readBackup(site).contains("database"));
}

TEST(SiteEnvFile, AFileThatCannotBeReadIsAnErrorNotAnEmptyFile) {
    // File modes do not stop root from reading, so under root the test runs again as an ordinary
    // user; a true result means that run has done the work.
    if (testing::rerunAsUnprivilegedUser()) return;
    const QString site = tempDir("site");
    write(site + "/.env", "DB_HOST=db\n");
    // Mode 0200 allows writing but not reading. An editor that took the failed read for an empty
    // file could go on and overwrite the project's lines.
    ASSERT_EQ(::chmod(QFile::encodeName(site + "/.env").constData(), 0200), 0);
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, site));
    ASSERT_EQ(::chmod(QFile::encodeName(site + "/.env").constData(), 0600), 0);
    EXPECT_EQ(read(site + "/.env"), "DB_HOST=db\n");
}

// Another local user's .env, site folder or linked file is never written, whoever put it there: the project's
// secrets would go to that user, or their file would be swapped for ours.
TEST(SiteEnvFile, FilesAndFoldersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) {
        PLIX_SKIP_ROOT_ONLY() << "needs root to make a second user";
    }
    const auto other = helper::testing::LocalUser::create(QStringLiteral("env"), QStringLiteral("envres"));
    ASSERT_TRUE(other) << "useradd failed";
    const QString theirs = other->makeFolder();
    ASSERT_FALSE(theirs.isEmpty());
    // A site folder of ours that others may write to, such as a shared checkout.
    QByteArray pattern = "/tmp/envres-site-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so pattern holds the real path from
    // here on.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const QString ours = QString::fromLocal8Bit(pattern);
    const auto removeOurs = qScopeGuard([&] { QDir(ours).removeRecursively(); });
    // Replacing a file takes write permission on its folder, not on the file. With 0777 and no
    // sticky bit the other user can remove our .env and create their own.
    ASSERT_EQ(::chmod(pattern.constData(), 0777), 0);
    write(ours + "/.env", "DB_HOST=db\n");
    // Puts a backup in place first. Without one, the clear further down would have nothing to
    // restore and would succeed without ever looking at the owner of the .env.
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, ours));

    // The other user swaps the .env for one of their own: neither a clear nor an apply writes into it.
    const auto planted =
        other->run("/bin/sh", {"-c", "rm -f \"$0/.env\" && printf 'DB_HOST=planted\\n' > \"$0/.env\"", ours});
    ASSERT_EQ(planted.exitCode, 0) << planted.output.toStdString();
    QString why;
    sitetest::captured([&] { EXPECT_FALSE(SiteEnvFile::clear(SiteServiceCategory::database, ours, &why)); });
    EXPECT_EQ(why, ours + "/.env belongs to another user");
    sitetest::captured([&] {
        EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, ours, &why));
    });
    EXPECT_EQ(why, ours + "/.env belongs to another user");
    EXPECT_EQ(read(ours + "/.env"), "DB_HOST=planted\n");
    EXPECT_EQ(QFileInfo(ours + "/.env").ownerId(), other->uid);
    // The refused queue apply has added no entry of its own, and the refused clear has not given
    // up the database entry.
    EXPECT_EQ(SiteEnvFile::readBackup(ours).keys(), QStringList{"database"});

    // A link to a file in their folder.
    const auto linked = other->run(
        "/bin/sh",
        {"-c", "printf 'A=1\\n' > \"$1/shared.env\" && rm -f \"$0/.env\" && ln -s \"$1/shared.env\" \"$0/.env\"", ours,
         theirs});
    ASSERT_EQ(linked.exitCode, 0) << linked.output.toStdString();
    sitetest::captured([&] {
        EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, ours, &why));
    });
    // The link is followed before the owner is checked: the reason names the folder that holds the
    // target, not the site folder.
    EXPECT_EQ(why, theirs + " belongs to another user");
    EXPECT_EQ(read(theirs + "/shared.env"), "A=1\n");

    // A backup of theirs restores nothing into a .env of ours.
    sitetest::mkdir(ours + "/fresh");
    ASSERT_EQ(::chmod(QFile::encodeName(ours + "/fresh").constData(), 0777), 0);
    write(ours + "/fresh/.env", "APP_URL=http://shop.test\n");
    const auto backup = other->run(
        "/bin/sh",
        {"-c", "printf '{\"database\": {\"APP_URL\": \"http://elsewhere\"}}' > \"$0/.env.plix-services.bak\"",
         ours + "/fresh"});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    // Clear succeeds because a backup owned by someone else counts as no backup. Had it been
    // believed, APP_URL would now point elsewhere.
    sitetest::captured([&] { EXPECT_TRUE(SiteEnvFile::clear(SiteServiceCategory::database, ours + "/fresh")); });
    EXPECT_EQ(read(ours + "/fresh/.env"), "APP_URL=http://shop.test\n");

    // Their site folder, even with a .env of ours in it.
    write(theirs + "/.env", "DB_HOST=db\n");
    sitetest::captured([&] { EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, kMysql, theirs, &why)); });
    EXPECT_EQ(why, theirs + " belongs to another user");
    EXPECT_EQ(read(theirs + "/.env"), "DB_HOST=db\n");
    EXPECT_FALSE(QFileInfo::exists(theirs + "/" + SiteEnvFile::backupFileName));
}

TEST(SiteEnvFile, ValuesWithLineBreaksAreRefused) {
    const QString site = tempDir("site");
    write(site + "/.env", "A=1\n");
    // A line feed or CR in a value would start a second line, here one that sets APP_KEY or Y. A
    // NUL is turned down too, though clear does write one back when it stood in the project's own
    // line.
    for (const QString& value : {QString("x\nAPP_KEY=stolen"), QString("x\rY=1"), QString("x") + QChar(0)}) {
        EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, {{"DB_HOST", value}}, site));
    }
    EXPECT_FALSE(SiteEnvFile::apply(SiteServiceCategory::database, {{"BAD KEY", "1"}}, site));
    // Written out, this would be the line A=B=1, which reads as key A with the value B=1. A space
    // in a key is refused in the same way.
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
    // The shared file stays readable for its group. No password was written, so the narrowing to
    // 0600 that a database service brings does not apply.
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
    // The last pattern has no line end, so the new entry has to start on a line of its own;
    // otherwise it would be glued to *.log and spoil both patterns.
    write(repo + "/.git/info/exclude", "# git ls-files --others --exclude-from=.git/info/exclude\n*.log");
    // The site lies two folders below the one with .git, so the repository has to be searched for
    // upwards.
    const QString site = repo + "/sites/shop";
    sitetest::mkdir(site);
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::cache, {{"CACHE_STORE", "file"}}, site));
    // The second apply finds the entry already there: the expected text holds it once.
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
    EXPECT_EQ(read(repo + "/.git/info/exclude"),
              "# git ls-files --others --exclude-from=.git/info/exclude\n*.log\n.env.plix-services.bak\n");

    // A linked work tree's exclude file is the shared one of its repository.
    const QString worktree = tempDir("worktree");
    sitetest::mkdir(repo + "/.git/worktrees/wt");
    // Relative to the folder it lies in: ../.. from .git/worktrees/wt is the .git folder of repo,
    // whose info/exclude is the one expected to change.
    write(repo + "/.git/worktrees/wt/commondir", "../..\n");
    write(worktree + "/.git", "gitdir: " + (repo + "/.git/worktrees/wt").toUtf8() + "\n");
    // The earlier applies already put the entry in this file. Removing it shows that the apply in
    // the work tree writes it again, and writes it here.
    QFile::remove(repo + "/.git/info/exclude");
    ASSERT_TRUE(SiteEnvFile::apply(SiteServiceCategory::cache, {{"CACHE_STORE", "file"}}, worktree));
    EXPECT_EQ(read(repo + "/.git/info/exclude"), ".env.plix-services.bak\n");
}

// What git's exclude file may be in a work tree of someone else's making: the apply never waits on it, never
// writes through a link or into another user's repository, and the backup stays in place.
TEST(SiteEnvFile, TheGitExcludeIsOnlyWrittenWhereItIsTheUsersOwnPlainFile) {
    struct Case {
        const char* name;
        std::function<void(const QString& repo)> plant;  // repo holds .git/ (or a linked work tree's .git file)
        bool linkedWorkTree = false;
    };
    // Builds a step that puts a pipe at the given path. mkfifo fails on an existing name, so a
    // file from the layout is removed first, and the parent folder is created where it is missing.
    const auto fifo = [](const char* relative) {
        return [relative](const QString& repo) {
            QDir().mkpath(QFileInfo(repo + "/" + relative).absolutePath());
            QFile::remove(repo + "/" + relative);
            ASSERT_EQ(::mkfifo(QFile::encodeName(repo + "/" + relative).constData(), 0600), 0);
        };
    };
    const QList<Case> cases{
        {"exclude is a named pipe", fifo(".git/info/exclude")},
        {"commondir is a named pipe", fifo("main.git/worktrees/wt/commondir"), true},
        {"the .git file is a named pipe",
         [](const QString& repo) {
             QFile::remove(repo + "/wt/.git");
             ASSERT_EQ(::mkfifo(QFile::encodeName(repo + "/wt/.git").constData(), 0600), 0);
         },
         true},
        {"a linked exclude, to a file of the user's",
         [](const QString& repo) {
             sitetest::write(repo + "/secret", "API_TOKEN=t\n");
             sitetest::symlink(repo + "/secret", repo + "/.git/info/exclude");
         }},
        {"the .git folder is another user's",
         [](const QString& repo) {
             // Only root can give a folder away. For other users this case runs as an ordinary
             // repository, where the owner check further down does not apply.
             if (::geteuid() != 0) return;
             ASSERT_EQ(::chown(QFile::encodeName(repo + "/.git").constData(), 65534, 65534), 0);
             ASSERT_EQ(::chown(QFile::encodeName(repo + "/.git/info").constData(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString repo = tempDir("repo");
        QString site = repo + "/shop";
        if (c.linkedWorkTree) {
            sitetest::mkdir(repo + "/main.git/info");
            sitetest::mkdir(repo + "/main.git/worktrees/wt");
            // Same chain as in a real linked work tree: wt/.git names the folder below main.git,
            // and commondir leads from there back to main.git.
            write(repo + "/main.git/worktrees/wt/commondir", "../..\n");
            write(repo + "/wt/.git", "gitdir: ../main.git/worktrees/wt\n");
            site = repo + "/wt";
        } else {
            sitetest::mkdir(repo + "/.git/info");
            sitetest::mkdir(site);
        }
        // Comes after the layout, because some of these steps replace or relink files that the
        // layout has just made.
        c.plant(repo);
        write(site + "/.env", "APP_KEY=k\n");
        // A blocked open is released by opening the pipe's other end, so that the failure is reported, not hung.
        auto applied = std::async(std::launch::async, [&] {
            return sitetest::captured([&] {
                EXPECT_TRUE(SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, site));
            });
        });
        if (applied.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "apply waits on a named pipe";
            for (const char* relative : {".git/info/exclude", "main.git/worktrees/wt/commondir", "wt/.git"}) {
                // Opening a pipe for writing with O_NONBLOCK fails when nobody is reading, so fd
                // is -1 for pipes that were not the cause. A blocked reader is let go by the open
                // and sees the end of input at the close. Without O_CREAT no missing file appears.
                const int fd = ::open(QFile::encodeName(repo + "/" + relative).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        applied.get();
        // Trouble with the exclude file does not fail the apply: the .env is written and the
        // backup stays even if git cannot be told to ignore it.
        EXPECT_EQ(read(site + "/.env"), "APP_KEY=k\nQUEUE_CONNECTION=sync\n");
        EXPECT_TRUE(QFileInfo::exists(site + "/" + SiteEnvFile::backupFileName));
        for (const char* relative : {".git/info/exclude", "main.git/worktrees/wt/commondir"})
            if (QString(c.name).startsWith(QString(relative).section('/', -1))) {
                // Picked by the first word of the case name: the case "exclude is a named pipe"
                // starts with the last part of .git/info/exclude. Renaming a case would silently
                // switch this check off.
                EXPECT_TRUE(isFifo(repo + "/" + relative));
            }
        if (QFileInfo(repo + "/secret").exists()) {
            EXPECT_EQ(read(repo + "/secret"), "API_TOKEN=t\n");
            EXPECT_TRUE(QFileInfo(repo + "/.git/info/exclude").isSymLink());
        }
        // True for the folder given away by root. It is true for linked work trees as well, which
        // have no .git/info here: ownerId then gives -2, and the exclude file is expected to be
        // missing anyway.
        if (QFileInfo(repo + "/.git/info").ownerId() != ::geteuid()) {
            EXPECT_FALSE(QFileInfo::exists(repo + "/.git/info/exclude"));
        }
    }

    // The user's own repository gets a plain exclude file that git, run by anyone, can read.
    const QString repo = tempDir("repo");
    // Without an info folder, so the apply has to create that as well.
    sitetest::mkdir(repo + "/.git");
    // With no mask in force, a file created with 0666 would stay 0666, so the 0644 below must be
    // chosen by the editor. The mask belongs to the whole process and is put back before the first
    // assertion that could leave the test.
    const mode_t mask = ::umask(0);
    const bool applied = SiteEnvFile::apply(SiteServiceCategory::queue, {{"QUEUE_CONNECTION", "sync"}}, repo);
    ::umask(mask);
    ASSERT_TRUE(applied);
    EXPECT_EQ(read(repo + "/.git/info/exclude"), ".env.plix-services.bak\n");
    EXPECT_EQ(modeOf(repo + "/.git/info/exclude"), 0644u);
}

TEST(SiteEnvFile, AnUnreadableBackupCountsAsEmpty) {
    // An array in place of the object, a category that is not an object, and broken JSON. One
    // malformed category makes the whole file count as empty.
    for (const QByteArray& bytes : {QByteArray("[1, 2]"), QByteArray("{\"database\": 5}"), QByteArray("{nope")}) {
        const QString site = tempDir("site");
        write(site + "/" + SiteEnvFile::backupFileName, bytes);
        std::string printed = sitetest::captured([&] { EXPECT_TRUE(SiteEnvFile::readBackup(site).isEmpty()); });
        EXPECT_NE(printed.find("[PlixAI] backup file unreadable, treating as empty: "), std::string::npos);
    }
    const QString site = tempDir("site");
    write(site + "/" + SiteEnvFile::backupFileName,
          R"({"database": {"DB_HOST": "a\/b", "DB_PORT": null, "DB_USERNAME": 5}, "custom": {}})");
    // A single odd entry is treated more mildly than an odd category: the number for DB_USERNAME
    // is dropped and the rest is kept. The raw string passes \/ on to the JSON parser, which reads
    // it as a plain slash, and null means the key had no line.
    const auto backup = SiteEnvFile::readBackup(site);
    EXPECT_EQ(backup["database"],
              (QMap<QString, SiteEnvFile::BackupValue>{{"DB_HOST", SiteEnvFile::BackupValue::present("a/b")},
                                                       {"DB_PORT", SiteEnvFile::BackupValue::absent()}}));
    // A category name the editor does not know is kept, even with no entries.
    EXPECT_TRUE(backup.contains("custom"));
}

TEST(SiteEnvFile, ChangesMadeAtTheSameMomentAreAllKept) {
    const QString site = tempDir("site");
    write(site + "/.env", "APP_NAME=Shop\n");
    QList<QThread*> threads;
    for (int round = 0; round < 8; ++round) {
        threads << QThread::create([site, round] {
            // Pairs category and key by position, so the key list below must follow the order of
            // allSiteServiceCategories. Rounds 1 and 5 both give index 1, the queue with
            // QUEUE_CONNECTION, so two threads compete for each category.
            const auto category = allSiteServiceCategories()[round % 4];
            const QString key =
                QStringList{"DB_CONNECTION", "QUEUE_CONNECTION", "CACHE_STORE", "BROADCAST_CONNECTION"}[round % 4];
            SiteEnvFile::apply(category, {{key, "v"}}, site);
        });
    }
    // Started only after all eight exist, so that their runs overlap as much as possible.
    for (QThread* thread : threads) thread->start();
    for (QThread* thread : threads) {
        // A QThread must have finished before it is deleted, and the file may be read only when
        // the last writer is done.
        thread->wait();
        delete thread;
    }
    // Each apply reads the file, changes it and writes it back. Without a lock around the three
    // steps, two threads could start from the same text and the later write would drop the other's
    // key.
    const QString text = QString::fromUtf8(read(site + "/.env"));
    for (const char* key : {"DB_CONNECTION", "QUEUE_CONNECTION", "CACHE_STORE", "BROADCAST_CONNECTION"})
        EXPECT_EQ(SiteEnvFile::rawValue(key, text), "v") << key << "\n" << text.toStdString();
    // The backup is shared in the same way: a lost update there would leave fewer than four
    // categories, even with a complete .env.
    EXPECT_EQ(SiteEnvFile::readBackup(site).size(), 4);
}

}  // namespace
}  // namespace plix
