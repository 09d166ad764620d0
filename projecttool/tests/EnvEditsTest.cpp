// The quiet edits of a new PHP application: line rewrites, `.env` settings, hooks and the application URL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "projecttool/src/main/Files.h"
#include "projecttool/src/new/php/EnvEdits.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::newapp::php {
namespace {

using ::plix::testing::makeTempDir;
using ::plix::testing::readFile;
using testing::write_file;

// The framework's `.env` template, in the parts the edits look at.
const std::string kEnv =
    "APP_NAME=Quandor\n"
    "APP_URL=http://localhost\n"
    "APP_URL=http://localhost/\n"
    "\n"
    "DB_CONNECTION=sqlite\n"
    "# DB_HOST=127.0.0.1\n"
    "# DB_PORT=3306\n"
    "# DB_DATABASE=quandor\n"
    "# DB_USERNAME=root\n"
    "# DB_PASSWORD=\n";

// The same settings switched on, for the cases that keep them active or comment them out.
const std::string kMysqlEnv =
    "DB_CONNECTION=mysql\n"
    "DB_HOST=127.0.0.1\n"
    "DB_PORT=3306\n"
    "DB_DATABASE=quandor\n"
    "DB_USERNAME=root\n"
    "DB_PASSWORD=\n";

TEST(QuandorRewriteLines, KeepsEveryLineItDoesNotChange) {
    std::string dir = makeTempDir("lines");
    // Matches only if the callback gets the line without its ending: with CRLF, "b\r" would not
    // equal "b".
    auto upper_b = [](std::string_view line) { return line == "b" ? std::string("B") : std::string(line); };
    struct Case {
        std::string before;
        std::string after;
    };
    // Each line keeps its own ending, even in a file that mixes them, and a last line without one
    // does not gain it.
    for (const Case& c : std::vector<Case>{{"a\r\nb\r\n# c\r\n", "a\r\nB\r\n# c\r\n"},
                                           {"a\nb", "a\nB"},
                                           {"b\r\na\n\n", "B\r\na\n\n"},
                                           {"", ""},
                                           {"\n", "\n"},
                                           {"x\r\nb\nz", "x\r\nB\nz"}}) {
        write_file(dir + "/.env", c.before);
        fs::rewrite_lines(dir + "/.env", upper_b);
        EXPECT_EQ(readFile(dir + "/.env"), c.after) << c.before;
    }
}

TEST(QuandorRewriteLines, ReplacesAtomicallyKeepingModeAndLink) {
    std::string dir = makeTempDir("atomic");
    write_file(dir + "/real.env", "b\n");
    ::chmod((dir + "/real.env").c_str(), 0600);
    // The link is relative, and the rewrite goes through it: the target gets the new text and the
    // link must stay a link.
    std::filesystem::create_symlink("real.env", dir + "/.env");
    struct stat before {};
    ::stat((dir + "/real.env").c_str(), &before);

    fs::rewrite_lines(dir + "/.env", [](std::string_view) { return std::string("B"); });
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/.env"));
    EXPECT_EQ(readFile(dir + "/real.env"), "B\n");
    struct stat after {};
    ::stat((dir + "/real.env").c_str(), &after);
    // The mask covers the special bits as well as the permissions. A new file with default
    // permissions would open up settings that only the owner could read.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);

    // An unchanged file is not touched; a file that is not UTF-8 is skipped.
    fs::rewrite_lines(dir + "/.env", [](std::string_view line) { return std::string(line); });
    struct stat same {};
    ::stat((dir + "/real.env").c_str(), &same);
    // The same inode shows that no new file was written when the callback changed nothing.
    EXPECT_EQ(same.st_ino, after.st_ino);
    write_file(dir + "/bin.env", "b\xff\n");
    fs::rewrite_lines(dir + "/bin.env", [](std::string_view) { return std::string("B"); });
    EXPECT_EQ(readFile(dir + "/bin.env"), "b\xff\n");
}

TEST(QuandorEnvEdits, UrlLineOnlyWhenExact) {
    std::string dir = makeTempDir("url");
    // Only the first line is the exact default. The one with a port and the commented one stay,
    // and the CRLF after the first is kept.
    write_file(dir + "/.env", "APP_URL=http://localhost\r\nAPP_URL=http://localhost:8000\n# APP_URL=http://localhost");
    set_env_url(dir, "http://blog.test");
    EXPECT_EQ(readFile(dir + "/.env"),
              "APP_URL=http://blog.test\r\nAPP_URL=http://localhost:8000\n# APP_URL=http://localhost");
}

TEST(QuandorEnvEdits, DatabaseSettingsPerDriver) {
    struct Case {
        std::string driver;
        std::string env;
        std::string expected;
    };
    // Server databases get their settings uncommented, with their own port and a database name
    // made from the project's: `My-Blog-App` becomes `my_blog_app`. In the sqlsrv case the
    // commented connection line changes its value but stays a comment, and port 3307 is not the
    // default, so it is left alone. sqlite comments the settings out and keeps their values.
    const std::vector<Case> cases{
        {"pgsql", kEnv,
         "APP_NAME=Quandor\nAPP_URL=http://localhost\nAPP_URL=http://localhost/\n\nDB_CONNECTION=pgsql\n"
         "DB_HOST=127.0.0.1\nDB_PORT=5432\nDB_DATABASE=my_blog_app\nDB_USERNAME=root\nDB_PASSWORD=\n"},
        {"mariadb", kMysqlEnv,
         "DB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=my_blog_app\nDB_USERNAME=root\n"
         "DB_PASSWORD=\n"},
        {"sqlsrv", "# DB_CONNECTION=mysql\n# DB_PORT=3306\n# DB_PORT=3307\n",
         "# DB_CONNECTION=sqlsrv\nDB_PORT=1433\n# DB_PORT=3307\n"},
        // Already commented: no second "# ".
        {"sqlite", kEnv, kEnv},
        {"sqlite", kMysqlEnv,
         "DB_CONNECTION=sqlite\n# DB_HOST=127.0.0.1\n# DB_PORT=3306\n# DB_DATABASE=quandor\n# DB_USERNAME=root\n"
         "# DB_PASSWORD=\n"},
    };
    for (const Case& c : cases) {
        std::string dir = makeTempDir("db");
        write_file(dir + "/.env", c.env);
        // `.env.example` gets the same edits, so the two files stay alike.
        write_file(dir + "/.env.example", c.env);
        configure_database(dir, c.driver, "My-Blog-App");
        EXPECT_EQ(readFile(dir + "/.env"), c.expected) << c.driver;
        EXPECT_EQ(readFile(dir + "/.env.example"), c.expected) << c.driver;
    }
}

TEST(QuandorEnvEdits, SqliteCreatesTheDatabaseFileWithoutTruncating) {
    std::string dir = makeTempDir("sqlite");
    configure_database(dir, "sqlite", "blog");  // no `database` folder, no env files: nothing happens
    EXPECT_FALSE(std::filesystem::exists(dir + "/.env"));
    std::filesystem::create_directories(dir + "/database");
    // The `database` folder now exists, so an empty file is created in it. The later call finds
    // data there and must leave it as it is.
    configure_database(dir, "sqlite", "blog");
    EXPECT_EQ(readFile(dir + "/database/database.sqlite"), "");
    write_file(dir + "/database/database.sqlite", "data");
    configure_database(dir, "sqlite", "blog");
    EXPECT_EQ(readFile(dir + "/database/database.sqlite"), "data");
    EXPECT_FALSE(std::filesystem::exists(dir + "/.env"));
}

// An alias counts only as a whole word: `@php` alone or before a space is expanded, while
// `@phpstan` is not.
TEST(QuandorComposerHooks, ExpandsAliasesAndSkipsWhatIsNotACommand) {
    EXPECT_EQ(expand_composer_script("@php tolvane x"), "php tolvane x");
    EXPECT_EQ(expand_composer_script("@php"), "php");
    EXPECT_EQ(expand_composer_script("@phpstan analyse"), "@phpstan analyse");
    EXPECT_EQ(expand_composer_script("@composer"), "composer");
    EXPECT_EQ(expand_composer_script("@post-install"), "@post-install");

    std::string dir = makeTempDir("hooks");
    // Overwrites composer.json on each call, so every expectation below starts from just the JSON
    // it gives.
    auto hooks_of = [&](const std::string& json) {
        write_file(dir + "/composer.json", json);
        return post_create_hooks(dir);
    };
    // The empty string and the number are dropped, and the other entries keep their order.
    EXPECT_EQ(hooks_of(R"({"extra":{"quandor":{"installer":{"post-create-project":
                 ["@php tolvane kit:install", "", 3, "@composer", "npm pkg set x=y"]}}}})"),
              (std::vector<std::string>{"php tolvane kit:install", "composer", "npm pkg set x=y"}));
    // A string where a list belongs gives no hooks. Neither do a wrong type higher up, broken JSON
    // or a missing file: all of them end in an empty list, not an error.
    EXPECT_TRUE(hooks_of(R"({"extra":{"quandor":{"installer":{"post-create-project":"@php x"}}}})").empty());
    EXPECT_TRUE(hooks_of(R"({"extra":{"quandor":[]}})").empty());
    EXPECT_TRUE(hooks_of("{not json").empty());
    std::filesystem::remove(dir + "/composer.json");
    EXPECT_TRUE(post_create_hooks(dir).empty());
}

// Fake `plix` and `tessik` programs answering "paths -v" and "tld -v".
class ApplicationUrl : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = makeTempDir("plixbin");
        // Copied into a string because the pointer from getenv may no longer be valid after
        // setenv. The new `PATH` has the fake tools' folder first and keeps the system folders for
        // the shell.
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
        sites_ = makeTempDir("Sites");
    }
    // The environment belongs to the whole process, so later tests would otherwise search this
    // fixture's folder.
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // A tool that prints the answer for "paths" and "tld" (exiting with the status given), or fails.
    void tool(const std::string& name, const std::string& paths, int paths_status, const std::string& tld) {
        // Writes an executable shell script that ends with 9 unless the second argument is `-v`.
        // Without a domain there is no `tld` branch, so that question falls through to `exit 1`.
        // The answers stand in single quotes in the script and must not contain one.
        write_file(bin_ + "/" + name,
                   "#!/bin/sh\n[ \"$2\" = -v ] || exit 9\ncase \"$1\" in\n"
                   "  paths) printf '%s' '" +
                       paths + "'; exit " + std::to_string(paths_status) + ";;\n" +
                       (tld.empty() ? "" : "  tld) printf '%s\\n' '" + tld + "'; exit 0;;\n") + "esac\nexit 1\n",
                   true);
    }

    std::string bin_;
    std::string saved_path_;
    // The parent folder of the test projects, which a fake tool may or may not list as served.
    std::string sites_;
};

// With neither tool on `PATH` the address is that of a local development server on port 8000.
TEST_F(ApplicationUrl, NoToolMeansNotServed) {
    AppUrl url = application_url("blog", sites_ + "/blog");
    EXPECT_EQ(url.url, "http://localhost:8000");
    EXPECT_FALSE(url.served);
}

TEST_F(ApplicationUrl, ServedFolderWithAnUnresolvableHost) {
    // The answer has spaces around the list and a slash after the folder, and the project's parent
    // must still match it.
    tool("plix", " [\"/elsewhere\", \"" + sites_ + "/\"] \n", 0, "");
    AppUrl url = application_url("Blog", sites_ + "/Blog");
    EXPECT_TRUE(url.served);
    EXPECT_EQ(url.url, "http://localhost");  // blog.test: no tld answer, and nothing resolves it here
}

TEST_F(ApplicationUrl, ResolvableHostGivesItsOwnUrl) {
    // "127.0.0" under the domain "1" is a host every resolver answers.
    tool("plix", "[\"" + sites_ + "\"]", 0, "1");
    // Project name and domain join to `127.0.0` + `.` + `1`, a literal address, so the result does
    // not depend on the machine's name lookup.
    AppUrl url = application_url("127.0.0", sites_ + "/127.0.0");
    EXPECT_TRUE(url.served);
    EXPECT_EQ(url.url, "http://127.0.0.1");
}

TEST_F(ApplicationUrl, FailingPlixFallsBackToTessik) {
    // Plix lists the right folder but ends with status 1, so its answer is not used and tessik is
    // asked.
    tool("plix", "[\"" + sites_ + "\"]", 1, "1");
    tool("tessik", "[\"/other\"]", 0, "");
    EXPECT_FALSE(application_url("blog", sites_ + "/blog").served);
    // Replaces the first tessik script, which did not list the folder; now both the folder and the
    // domain come from tessik.
    tool("tessik", "[\"" + sites_ + "\"]", 0, "1");
    EXPECT_EQ(application_url("127.0.0", sites_ + "/127.0.0").url, "http://127.0.0.1");
}

TEST_F(ApplicationUrl, AnswersThatAreNotAListOfFoldersMeanNotServed) {
    // The whole answer has to be one JSON list of strings. A single number in it, or text after
    // it, discards the list even though the right folder is there.
    for (std::string answer : {"\"" + sites_ + "\"", "[\"" + sites_ + "\", 3]", "[\"" + sites_ + "\"] x",
                               std::string("not json"), std::string("")}) {
        tool("plix", answer, 0, "1");
        EXPECT_FALSE(application_url("blog", sites_ + "/blog").served) << answer;
    }
}

}  // namespace
}  // namespace quandor::newapp::php
