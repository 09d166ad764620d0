// php.ini lines read and changed through PhpConfigurationFile, on files in a private folder.
#include "app/php/PhpConfigurationFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace {

using plix::PhpConfigurationFile;
using plix::testing::readFile;
using plix::testing::writeFile;

std::string iniWith(const std::string& text) {
    std::string path = plix::testing::makeTempDir("ini") + "/php.ini";
    writeFile(path, text);
    return path;
}

TEST(PhpConfigurationFileTest, ReadsValuesAsTheFormatDefinesThem) {
    struct Case {
        std::string text, key;
        std::optional<std::string> value;
    } cases[] = {
        {"memory_limit = 128M ; default\n", "memory_limit", "128M"},
        {"memory_limit=128M", "memory_limit", "128M"},
        {"  memory_limit   =   128M  \r\n", "memory_limit", "128M"},
        {";memory_limit = 512M\n", "memory_limit", std::nullopt},
        {"a = 1 # note ; more\n", "a", "1"},
        {"auto_prepend_file = /a=b/x.php\n", "auto_prepend_file", "/a=b/x.php"},
        {"k = \"quoted\"\n", "k", "\"quoted\""},
        {"x = first\n[Date]\nx = second\n", "x", std::nullopt},  // two sections: either entry
        {"x = 1\nx = 2\n", "x", "2"},
    };
    for (const auto& c : cases) {
        auto file = PhpConfigurationFile::open(QString::fromStdString(iniWith(c.text)));
        ASSERT_TRUE(file);
        auto found = file->findValue(QString::fromStdString(c.key));
        if (c.text.find("[Date]") != std::string::npos) {
            ASSERT_TRUE(found);
            EXPECT_TRUE(found->value == "first" || found->value == "second");
        } else if (c.value) {
            ASSERT_TRUE(found) << c.text;
            EXPECT_EQ(found->value.toStdString(), *c.value) << c.text;
        } else {
            EXPECT_FALSE(found) << c.text;
        }
    }
}

TEST(PhpConfigurationFileTest, ChangesRewriteOnlyTheirLine) {
    struct Case {
        std::string text, key, value, expected;
    } cases[] = {
        {"memory_limit = 128M ; default\nb = 1\n", "memory_limit", "256M", "memory_limit =256M\nb = 1\n"},
        {";memory_limit = 512M", "memory_limit", "256M", ";memory_limit = 512M\nmemory_limit=256M"},
        {"a = 1\n", "b", "2", "a = 1\n\nb=2"},
        {"x = 1\nx = 2\n", "x", "3", "x = 1\nx =3\n"},
        {"a = 1\r\nb = 2\r\n", "a", "9", "a =9\nb = 2\r\n"},
        {"a = 1\n--PLIX--REMOVE--\nb = 2", "b", "", "a = 1"},
    };
    for (const auto& c : cases) {
        std::string path = iniWith(c.text);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->replaceValue(QString::fromStdString(c.key), QString::fromStdString(c.value)).has_value());
        EXPECT_EQ(readFile(path), c.expected) << c.text;
        EXPECT_EQ(file->lines().join('\n').toStdString(), c.expected) << "the object follows the file";
    }
}

TEST(PhpConfigurationFileTest, RemovingAMissingKeyFailsAloneAndIsSkippedInABatch) {
    std::string path = iniWith("a = 1\nb = 2\nc = 3\n");
    auto file = PhpConfigurationFile::open(QString::fromStdString(path));
    auto removed = file->replaceValue("zzz", "");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().replacement, PhpConfigurationFile::ReplacementErrors::missingKey);
    EXPECT_EQ(readFile(path), "a = 1\nb = 2\nc = 3\n");
    ASSERT_TRUE(file->replaceValues({{"a", ""}, {"zzz", ""}, {"b", ""}, {"c", "7"}, {"d", "8"}}).has_value());
    EXPECT_EQ(readFile(path), "c =7\n\nd=8");
}

TEST(PhpConfigurationFileTest, UnreadableFilesGiveNoObject) {
    std::string dir = plix::testing::makeTempDir("ini");
    writeFile(dir + "/latin1.ini", "a = \xe9\n");
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir + "/missing.ini")));
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir)));
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir + "/latin1.ini")));
}

}  // namespace
