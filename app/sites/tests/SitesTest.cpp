/*
 * Checks what is read from a project's composer.json and .env: the PHP version to suggest, whether
 * the log-tail package is required, and whether a real queue is set. The version also depends on
 * the PHP binaries under the base folder, which one test adds step by step, so its checks hold
 * only in that order. The tables rewrite one file in the same project and ask again, so an answer
 * must come from the file as it is now.
 */
#include <gtest/gtest.h>

#include "app/sites/SiteEnvFile.h"
#include "app/sites/Sites.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using namespace sitetest;

// Passing false leaves out the FPM binary, which makes a version that must not count as installed.
void install(const QString& digits, bool withFpm = true) {
    write(base() + "/bin/php" + digits, "binary");
    if (withFpm) write(base() + "/bin/php" + digits + "-fpm", "binary");
}

TEST(Sites, HighestVersionInAConstraint) {
    struct Case {
        const char* constraint;
        std::optional<QString> version;
    };
    // Versions are read as one digit, a dot and one digit, so "8.10" gives 8.1. Operators are
    // ignored: "<8.4" still yields 8.4, although the constraint excludes it.
    for (const auto& c : {Case{"^8.2|^8.3", QString("8.3")}, Case{">=7.4 <8.4", QString("8.4")},
                          Case{"8.10", QString("8.1")}, Case{"~8.2.0", QString("8.2")}, Case{"*", std::nullopt},
                          Case{"", std::nullopt}, Case{"7.4 || 8.0", QString("8.0")}, Case{"9.0|10.1", QString("9.0")}})
        EXPECT_EQ(Sites::highestVersion(c.constraint), c.version) << c.constraint;
}

TEST(Sites, SuggestedVersionFromComposerOrTheInstalledVersions) {
    const QString project = tempDir("project");
    EXPECT_EQ(Sites::suggestedPhpVersion(project), "");
    // Asking for a version has created the bin folder as a side effect.
    EXPECT_TRUE(QFileInfo(base() + "/bin").isDir());

    install("85");
    EXPECT_EQ(Sites::suggestedPhpVersion(project), "");  // 8.5 is never the fallback
    install("83", false);  // no FPM: not installed
    mkdir(base() + "/bin/php82");
    mkdir(base() + "/bin/php82-fpm");  // folders do not count
    EXPECT_EQ(Sites::suggestedPhpVersion(project), "");
    install("81");
    install("84");
    EXPECT_EQ(Sites::suggestedPhpVersion(project), "8.4");

    struct Case {
        QByteArray composer;
        QString version;
    };
    // With 8.4 as the fallback, a result of 8.4 means that composer.json gave no version. A bare
    // number such as 8.2 is accepted, and 7.4 is returned although it is not installed. The \xff
    // byte is not valid UTF-8, so that file does not parse.
    for (const auto& c :
         {Case{R"({"require": {"php": "^8.2|^8.3"}})", "8.3"}, Case{R"({"require": {"php": 8.2}})", "8.2"},
          Case{R"({"require": {"php": "*"}})", "8.4"}, Case{R"({"require": {"php": true}})", "8.4"},
          Case{R"({"require": {"php": ["8.1"]}})", "8.4"}, Case{R"({"require-dev": {"php": "8.1"}})", "8.4"},
          Case{R"({"require": {"php": "7.4"}})", "7.4"}, Case{"not json", "8.4"},
          Case{"{\"require\": {\"php\": \"8.1\xff\"}}", "8.4"}}) {
        write(project + "/composer.json", c.composer);
        EXPECT_EQ(Sites::suggestedPhpVersion(project), c.version) << c.composer.toStdString();
    }
    QFile::remove(project + "/composer.json");
    // A folder in the file's place cannot be read and counts as no composer.json.
    mkdir(project + "/composer.json");
    EXPECT_EQ(Sites::suggestedPhpVersion(project), "8.4");
}

TEST(Sites, LogTailPackageUnderEitherRequireSection) {
    const QString project = tempDir("project");
    EXPECT_FALSE(Sites::hasLogTailPackage(project));
    struct Case {
        QByteArray composer;
        bool has;
    };
    // The key alone decides, so a null constraint still counts. A "require" that is a list is
    // skipped without hiding "require-dev".
    for (const auto& c :
         {Case{R"({"require": {"quandor/tuln": "^1"}})", true},
          Case{R"({"require-dev": {"quandor/tuln": null}})", true},
          Case{R"({"require": [], "require-dev": {"quandor/tuln": "*"}})", true},
          Case{R"({"require": {"quandor/tulnx": "^1"}})", false}, Case{R"({"require": ["quandor/tuln"]})", false},
          Case{R"(["quandor/tuln"])", false}, Case{R"({"require": {"quandor/tuln": )", false}}) {
        write(project + "/composer.json", c.composer);
        EXPECT_EQ(Sites::hasLogTailPackage(project), c.has) << c.composer.toStdString();
    }
}

TEST(Sites, QueueConnectionOtherThanSync) {
    const QString project = tempDir("project");
    EXPECT_FALSE(Sites::queueConnection(project));
    struct Case {
        QByteArray env;
        bool real;
    };
    // The raw value is trimmed and compared with sync in any letter case, but quotes stay on, so
    // "sync" in quotes counts as a real queue. The first line of the key wins, even when a later
    // one says redis.
    for (const auto& c :
         {Case{"QUEUE_CONNECTION=sync\n", false}, Case{"QUEUE_CONNECTION=SYNC", false},
          Case{"QUEUE_CONNECTION= \tsync  \n", false}, Case{"QUEUE_CONNECTION=redis\r\n", true},
          Case{"QUEUE_CONNECTION=\n", false}, Case{"APP_NAME=x\n", false}, Case{"#QUEUE_CONNECTION=redis\n", false},
          Case{"QUEUE_CONNECTION=\"sync\"\n", true}, Case{"QUEUE_CONNECTION=sync\nQUEUE_CONNECTION=redis\n", false},
          Case{"export QUEUE_CONNECTION=redis\n", false}, Case{"QUEUE_CONNECTION = redis\n", false}}) {
        write(project + "/.env", c.env);
        EXPECT_EQ(Sites::queueConnection(project), c.real) << c.env.toStdString();
    }
}

TEST(Sites, RawValueIsTheRestOfTheFirstLineOfTheKey) {
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", "DB_HOST=a\nDB_HOST=b\n"), "a");
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", "X=1\r\nDB_HOST=\"a b\" # c\r\n"), "\"a b\" # c");
    // Neither a longer key that starts the same nor an indented line is a match.
    EXPECT_EQ(SiteEnvFile::rawValue("DB_HOST", "DB_HOSTNAME=a\n DB_HOST=b"), std::nullopt);
    // The dot in the key is literal; read as a pattern it would match DBxHOST first and give "a".
    EXPECT_EQ(SiteEnvFile::rawValue("DB.HOST", "DBxHOST=a\nDB.HOST=b"), "b");
    EXPECT_EQ(SiteEnvFile::rawValue("K", "K="), "");
}

}  // namespace
}  // namespace plix
