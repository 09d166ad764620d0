#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempHome.h"
#include "tunnel/config/files/Config.h"

using namespace ravlin;
using config::Change;
using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;

namespace {

php::Value list(std::initializer_list<php::Value> items) { return php::List(items); }

std::string edited(const std::string& before, const std::vector<Change>& changes,
                   std::vector<std::string>* notes = nullptr) {
    std::string path = makeTempDir("edit") + "/config.yml";
    writeFile(path, before);
    auto r = config::Edit(path, changes);
    EXPECT_FALSE(r.error) << r.error->text();
    if (notes) *notes = r.notes;
    return readFile(path);
}

php::Value nested() {
    php::Object item{{"k", "v"}, {"w", 2}};
    php::Object m{{"x", 1}, {"l", list({item, 3})}};
    return m;
}

}  // namespace

TEST(ConfigEdit, ChangesKeysInPlace) {
    struct Case {
        const char* before;
        std::vector<Change> changes;
        const char* after;
    };
    const Case cases[] = {
        {"", {{"default_server", "eu"}}, "default_server: 'eu'\n"},
        {"# top\ndefault_server: 'main' # mine\n\n# about dns\ndns: x\n",
         {{"default_server", "eu"}},
         "# top\ndefault_server: 'eu' # mine\n\n# about dns\ndns: x\n"},
        {"a: 1\nrequest_plugins:\n  # old ones\n  - A\n  - B\n\n# next\nb: 2\n",
         {{"request_plugins", list({"X\\One", "Y"})}},
         "a: 1\nrequest_plugins:\n  - 'X\\One'\n  - 'Y'\n\n# next\nb: 2\n"},
        {"a: 1\nb: 2\n", {{"c", nullptr, true}}, "a: 1\nb: 2\n"},
        {"a: 1\nb: 2\n", {{"a", nullptr, true}}, "b: 2\n"},
        {"a: 1\r\nb: 2\r\n", {{"c", 1.5}}, "a: 1\r\nb: 2\r\nc: 1.5\r\n"},
        {"a: 1", {{"c", true}}, "a: 1\nc: true\n"},
        {"a: 1\n", {{"t", "${HOME}"}}, "a: 1\nt: '$${HOME}'\n"},
        {"a: 1\n", {{"t", "it's"}, {"u", "two\nlines"}}, "a: 1\nt: 'it''s'\nu: \"two\\nlines\"\n"},
        {"", {{"yes", 1}, {"No", 2}, {"null", 3}, {"a b", 4}}, "'yes': 1\n'No': 2\n'null': 3\n'a b': 4\n"},
        {"",
         {{"f", 100000.0}, {"g", 1234567.0}, {"h", 0.00001}, {"i", -0.0}},
         "f: 100000.0\ng: 1.234567e+06\nh: 1e-05\ni: -0.0\n"},
        {"", {{"m", nested()}}, "m:\n  x: 1\n  l:\n    - k: 'v'\n      w: 2\n    - 3\n"},
        {"", {{"e", php::Object{}}, {"n", nullptr}}, "e: []\n'n': ~\n"},
        {"\"quoted\": 1\n", {{"quoted", 2}}, "quoted: 2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(edited(c.before, c.changes), c.after) << c.before;
}

TEST(ConfigEdit, MissingFileGetsTheHeaderLine) {
    std::string path = makeTempDir("edit") + "/deeper/still/config.yml";
    auto r = config::Edit(path, {{"default_server", "eu"}});
    ASSERT_FALSE(r.error) << r.error->text();
    EXPECT_EQ(readFile(path), config::headerLine() + "default_server: 'eu'\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string other = makeTempDir("edit") + "/config.yml";
    ASSERT_FALSE(config::Edit(other, {{"x", nullptr, true}}).error);
    EXPECT_EQ(readFile(other), config::headerLine());
}

TEST(ConfigEdit, LayoutThatCannotBeEditedIsRewrittenWithABackup) {
    std::string path = makeTempDir("edit") + "/config.yml";
    writeFile(path, "{default_server: 'main'}\n");
    ::chmod(path.c_str(), 0640);
    auto r = config::Edit(path, {{"dns", "1.1.1.1"}});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(readFile(path), config::headerLine() + "default_server: 'main'\ndns: '1.1.1.1'\n");
    EXPECT_EQ(readFile(path + ".bak"), "{default_server: 'main'}\n");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "Rewrote " + path +
                              " without its comments, because its layout can't be changed line by "
                              "line. The old file is " +
                              path + ".bak.");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A key written on two lines cannot be edited in place either.
    std::vector<std::string> notes;
    EXPECT_EQ(edited("a:\n# c\n'a': 2\n", {{"a", 4}}, &notes), config::headerLine() + "a: 4\n");
    EXPECT_EQ(notes.size(), 1u);
}

TEST(ConfigEdit, ReferenceReplacedByItsValueIsNoted) {
    std::vector<std::string> notes;
    std::string out = edited("auth_token: '${RAVLIN_TOKEN}'\n", {{"auth_token", "abc"}}, &notes);
    EXPECT_EQ(out, "auth_token: 'abc'\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("`auth_token` in ")) << notes[0];
    EXPECT_TRUE(notes[0].ends_with(" was ${RAVLIN_TOKEN} and now holds the value itself.")) << notes[0];
}

TEST(ConfigEdit, BadFilesAreReportedAndKept) {
    std::string path = makeTempDir("edit") + "/config.yml";
    writeFile(path, "- a\n");
    auto r = config::Edit(path, {{"a", 1}});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text(), "The configuration file " + path +
                                   " could not be loaded: line 1: the file must be a "
                                   "mapping of settings");
    writeFile(path, "a: [\n");
    r = config::Edit(path, {{"a", 1}});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(config::errorText(r.error->Err), "line 2: Malformed inline YAML string.");
    EXPECT_EQ(readFile(path), "a: [\n");
}

TEST(ConfigEdit, SymbolicLinkKeepsPointingAtTheReplacedTarget) {
    std::string dir = makeTempDir("edit");
    writeFile(dir + "/real.yml", "a: 1\n");
    ASSERT_EQ(::symlink("real.yml", (dir + "/config.yml").c_str()), 0);
    ASSERT_FALSE(config::Edit(dir + "/config.yml", {{"b", 2}}).error);
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/config.yml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(dir + "/real.yml"), "a: 1\nb: 2\n");
}

TEST(ConfigEdit, ConcurrentEditorsLoseNothing) {
    std::string path = makeTempDir("edit") + "/config.yml";
    writeFile(path, "# shared\n");
    constexpr int writers = 8, rounds = 10;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0; k < rounds; ++k) {
                auto r = config::Edit(path, {{"w" + std::to_string(w) + "_" + std::to_string(k), k}});
                if (r.error) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto parsed = config::parse(readFile(path));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->asArray()->keys.size(), static_cast<std::size_t>(writers * rounds));
    EXPECT_TRUE(readFile(path).starts_with("# shared\n"));
}

TEST(ConfigEdit, WriteTemplateWritesTheBuiltInFile) {
    std::string path = makeTempDir("tpl") + "/a/b/config.yml";
    ASSERT_FALSE(config::WriteTemplate(path));
    EXPECT_EQ(readFile(path), std::string(config::defaultFile()));
    // What was written is what the defaults are.
    auto parsed = config::parse(readFile(path));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(config::equal(config::normalize(*parsed), php::Value(config::Defaults())));
}
