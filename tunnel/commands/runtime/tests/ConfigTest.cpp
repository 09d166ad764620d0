/*
 * Checks the settings store and the environment loader against real files in temporary folders.
 * The store tests write a user file under a private home, load it through LoadConfig and then
 * read, write or reload dotted keys. The environment tests copy a small probe program into a
 * folder, run it as its own process and compare the lines it prints, because the loader looks for
 * its file beside the running executable. Each test builds its own folders, so the order of the
 * tests does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/UnprivilegedRun.h"
#include "tunnel/commands/runtime/Config.h"

namespace ravlin::app {
namespace {

namespace fs = std::filesystem;
using php::List;
using php::Object;
using php::Value;

struct Temp {
    fs::path path;
    Temp() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string that outlives the call.
        std::string tmpl = (fs::temp_directory_path() / "app-config-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Temp() {
        // The error_code overload keeps a failed removal from throwing out of the destructor;
        // leftovers are silently ignored.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << text;
    }
};

// A store over a private home: the user file is written there and the project folder is empty.
struct Store {
    Temp home;
    config::Environment env;
    std::unique_ptr<Config> config;
    // HOME is set just in this Environment object, so the process's own home is never touched. A
    // load failure is recorded without stopping the test and leaves config null, which is why the
    // tests assert it before dereferencing.
    explicit Store(const std::string& userFile) {
        env.Set("HOME", home.path.string());
        home.write(".ravlin/config.yml", userFile);
        fs::create_directories(home.path / "project");
        auto loaded = LoadConfig(env, (home.path / "project").string());
        EXPECT_FALSE(loaded.error) << loaded.error->text();
        config = std::move(loaded.config);
    }
};

TEST(ConfigStoreTest, DottedReadsAndWrites) {
    Store s("request_history:\n  max_age_hours: 12\n");
    ASSERT_TRUE(s.config);
    Config& c = *s.config;
    EXPECT_EQ(c.Get("app.version"), Value("4.6.0"));
    EXPECT_EQ(c.Get("app"), Value(Object{{"name", "Ravlin"}, {"version", "4.6.0"}, {"env", "development"}}));
    EXPECT_EQ(c.Get("ravlin.request_history.max_age_hours"), Value(12));
    // max_age_hours holds a number, so a path that goes on below it finds nothing and the default
    // comes back.
    EXPECT_EQ(c.Get("ravlin.request_history.max_age_hours.more", "def"), Value("def"));
    EXPECT_EQ(c.Get("ravlin.request_history.nothing", 7), Value(7));
    EXPECT_EQ(c.Get("nothing", 7), Value(7));

    c.Set("ravlin.basic_auth", "user:pass");
    // Writing below a plain string replaces the string with an object; the old "user:pass" is
    // gone.
    c.Set("ravlin.basic_auth.username", "u");
    EXPECT_EQ(c.Get("ravlin.basic_auth"), Value(Object{{"username", "u"}}));
    c.Set("with.dot", "nested");
    // A stored null counts as present: Get returns it and not the default.
    c.Set("ravlin.dns", nullptr);
    EXPECT_TRUE(c.Get("ravlin.dns", "def").isNull());

    c.Set("ravlin.list", List{"first", "second"});
    EXPECT_EQ(c.Get("ravlin.list.0"), Value("first"));
    EXPECT_EQ(c.Get("ravlin.list.1"), Value("second"));
    // A list index has to be written in its plain decimal form and lie in range. With two items,
    // "00", "+0", "-1", "2" and an empty last segment all give the default.
    for (const char* bad : {"ravlin.list.00", "ravlin.list.+0", "ravlin.list.-1", "ravlin.list.2", "ravlin.list."})
        EXPECT_EQ(c.Get(bad, "def"), Value("def")) << bad;

    EXPECT_EQ(c.Get("with.dot"), Value("nested"));
    EXPECT_EQ(c.Get("with"), Value(Object{{"dot", "nested"}}));

    // An existing key keeps its place; a new one goes last.
    c.Set("app.name", "Other");
    c.Set("app.extra", true);
    EXPECT_EQ(c.Get("app").asObject().keys(), (std::vector<std::string>{"name", "version", "env", "extra"}));
}

TEST(ConfigStoreTest, ReloadReplacesTheRavlinPart) {
    Store s("dns: 1.1.1.1\n");
    ASSERT_TRUE(s.config);
    Config& c = *s.config;
    c.Set("ravlin.dns", "9.9.9.9");
    // This key exists just in memory, so the reload below has to drop it as well as overwrite dns.
    c.Set("ravlin.added", 1);
    c.Set("app.version", "4.6.0");
    s.home.write(".ravlin/config.yml", "dns: 8.8.8.8\n");
    EXPECT_FALSE(c.Reload((s.home.path / "project").string()));
    EXPECT_EQ(c.Get("ravlin.dns"), Value("8.8.8.8"));
    EXPECT_EQ(c.Get("ravlin.added", "gone"), Value("gone"));
    EXPECT_EQ(c.Get("app.version"), Value("4.6.0"));

    // An unclosed bracket makes the YAML invalid. The failed reload must report an error and leave
    // the values of the last good load in place.
    s.home.write(".ravlin/config.yml", "dns: [unclosed\n");
    auto failed = c.Reload((s.home.path / "project").string());
    ASSERT_TRUE(failed);
    EXPECT_EQ(c.Get("ravlin.dns"), Value("8.8.8.8"));
}

// Unlike a failed reload, a failed first load has no earlier values to keep, so the result carries
// an error and a null config.
TEST(ConfigStoreTest, LoadFailureGivesNoStore) {
    Temp home;
    config::Environment env;
    env.Set("HOME", home.path.string());
    home.write(".ravlin/config.yml", "dns: [unclosed\n");
    auto loaded = LoadConfig(env, home.path.string());
    EXPECT_FALSE(loaded.config);
    ASSERT_TRUE(loaded.error);
}

// Runs a copy of the probe inside the folder, so that a .env written there lies beside the
// executable. The shell sets PROBE_SET for that one command, and the output returns as lines:
// first "ok" or the error text, then name=Server|Getenv for each argument.
std::vector<std::string> probe(const fs::path& folder, const std::string& args) {
    fs::path copy = folder / "ravlin";
    fs::copy_file(ENVIRONMENT_PROBE, copy, fs::copy_options::overwrite_existing);
    fs::path out = folder / "out.txt";
    std::string command = "PROBE_SET=from-process " + copy.string() + " " + args + " > " + out.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConfigStoreTest, EnvironmentFileBesideTheProgram) {
    Temp t;
    using lines = std::vector<std::string>;
    EXPECT_EQ(probe(t.path, "PROBE_SET"), (lines{"ok", "PROBE_SET=from-process|from-process"}));

    // SECOND shows that ${FIRST} is expanded from an earlier line. PROBE_SET without "=" hides the
    // process value from Server, while Getenv still returns "from-process".
    t.write(".env", "FIRST=one\nSECOND=\"${FIRST}-two\"\nPROBE_SET\n");
    EXPECT_EQ(probe(t.path, "FIRST SECOND PROBE_SET"),
              (lines{"ok", "FIRST=one|<absent>", "SECOND=one-two|<absent>", "PROBE_SET=<absent>|from-process"}));

    // Through a link the program's real folder counts, not the link's.
    Temp other;
    fs::create_symlink(t.path / "ravlin", other.path / "ravlin");
    std::string command = (other.path / "ravlin").string() + " FIRST > " + (other.path / "out.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(other.path / "out.txt");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(second, "FIRST=one|<absent>");

    // A space inside a name is a syntax error. The probe gets no names here, so the error text is
    // its single line of output.
    t.write(".env", "FOO BAR=1\n");
    auto broken = probe(t.path, "");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(broken[0].starts_with("The environment file " + (t.path / ".env").string() + " could not be loaded: "))
        << broken[0];
}

TEST(ConfigStoreTest, NamesTheProcessEnvironmentNeverAnswers) {
    ::setenv("PROBE_DOTTED_OK", "x", 1);
    config::Environment env;
    EXPECT_EQ(env.Server("PROBE_DOTTED_OK"), "x");
    // Server refuses names holding a dot, an opening bracket or a space even though the process
    // has them set, and Getenv returns them unchanged.
    for (const char* name : {"A.B", "A[B", "A B"}) {
        ::setenv(name, "set", 1);
        EXPECT_FALSE(env.Server(name)) << name;
        EXPECT_EQ(env.Getenv(name), "set") << name;
        ::unsetenv(name);
    }
    ::unsetenv("PROBE_DOTTED_OK");
    // An empty program path and a folder without a .env both count as nothing to load, not as
    // errors.
    EXPECT_FALSE(LoadEnvironmentFor("").error);
    Temp t;
    EXPECT_FALSE(LoadEnvironmentFor((t.path / "missing-program").string()).error);
}

TEST(ConfigStoreTest, UnreadableEnvironmentFile) {
    // Root can read a file whatever its permission bits say, so the check below means something
    // just for an ordinary user.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    Temp t;
    t.write(".env", "A=1\n");
    fs::permissions(t.path / ".env", fs::perms::none);
    auto loaded = LoadEnvironmentFor((t.path / "ravlin").string());
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->Path, (t.path / ".env").string());
    EXPECT_TRUE(loaded.error->text().starts_with("The environment file " + (t.path / ".env").string() +
                                                 " could not be loaded: "));
}

}  // namespace
}  // namespace ravlin::app
