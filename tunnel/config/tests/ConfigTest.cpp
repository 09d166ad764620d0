/*
 * Checks how configuration files are found, renamed, validated, merged over the built-in defaults
 * and resolved against environment variables. Load tests write YAML to the paths that Files gives,
 * call load() and compare values as JSON, which tells the number 80 from the string "80". An edit
 * or a changed variable shows only in the next load(), so tests that change a layer load again
 * before they compare. A load may itself rewrite the project file, which the rename tests read
 * back. Path lookup, interpolation, renaming and key lines are also tested directly, without a
 * full load.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"
#include "tunnel/config/files/Config.h"
#include "tunnel/php/core/Json.h"

using namespace ravlin;
using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;

namespace {

std::string json(const php::Value& v) { return php::MustJSON(v); }

// A private home with its user file, and a project folder.
struct Files {
    std::string home = makeTempDir("home");
    std::string project = makeTempDir("project");
    config::Environment env;
    // Clearing RAVLIN_CONFIG_FILE matters: a value left in it would take precedence over HOME, and
    // the tests would write userFile() while load() read some other path.
    Files() {
        env.Set("HOME", home);
        env.Clear("RAVLIN_CONFIG_FILE");
        ::mkdir((home + "/.ravlin").c_str(), 0700);
    }
    std::string userFile() const { return home + "/.ravlin/config.yml"; }
    std::string projectFile() const { return project + "/ravlin.yml"; }
    config::Loaded load() { return config::Load(env, project); }
};

std::string value(const config::Loaded& l, const std::string& key) {
    // The streamed text is evaluated only when the expectation fails, which is just when l.error
    // holds something to dereference.
    EXPECT_FALSE(l.error) << l.error->text();
    return json(l.configuration.Value(key));
}

}  // namespace

TEST(ConfigLocate, FindsTheFiles) {
    auto from = [](std::map<std::string, std::string> vars) {
        // The map is captured by value because the returned function outlives the call that
        // received it. A name that isn't in the map gives nullopt, while one set to "" gives an
        // empty string, so both cases can be told apart.
        return [vars](const std::string& n) -> std::optional<std::string> {
            auto it = vars.find(n);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    // With no variable to name a home and no project folder, every path stays empty instead of
    // becoming a relative one.
    auto none = config::Locate(from({}), "");
    EXPECT_EQ(none.userFile, "");
    EXPECT_EQ(none.legacyFile, "");
    EXPECT_EQ(none.projectFile, "");

    // The extension is matched without regard to case: conf.PHP is kept as the legacy file, and
    // the user file becomes conf.yml beside it. HOME is set too, but the explicit name wins.
    auto php = config::Locate(from({{"RAVLIN_CONFIG_FILE", "/x/conf.PHP"}, {"HOME", "/h"}}), "/p");
    EXPECT_EQ(php.userFile, "/x/conf.yml");
    EXPECT_EQ(php.legacyFile, "/x/conf.PHP");
    EXPECT_TRUE(php.configNamesPhp);
    EXPECT_EQ(php.projectFile, "/p/ravlin.yml");

    // The dot belongs to the folder x.d and not to the file name, so the path is taken as it
    // stands and no legacy file is derived.
    auto named = config::Locate(from({{"RAVLIN_CONFIG_FILE", "/x.d/conf"}}), "");
    EXPECT_EQ(named.userFile, "/x.d/conf");
    EXPECT_EQ(named.legacyFile, "");

    // An empty RAVLIN_CONFIG_FILE counts as unset, and USERPROFILE serves as the home when HOME is
    // missing.
    auto home = config::Locate(from({{"RAVLIN_CONFIG_FILE", ""}, {"USERPROFILE", "/u"}}), "");
    EXPECT_EQ(home.userFile, "/u/.ravlin/config.yml");
    EXPECT_EQ(home.legacyFile, "/u/.ravlin/config.php");
}

TEST(ConfigDefaults, BuiltInFileHoldsTheSchemaDefaults) {
    php::Object d = config::Defaults();
    // The comparison covers order as well as names, so moving a setting within the built-in file
    // fails here too.
    EXPECT_EQ(d.keys(),
              (std::vector<std::string>{"servers", "server_endpoint", "default_server", "dns", "auth_token",
                                        "default_domain", "default_tld", "default_https", "max_logged_requests",
                                        "request_history", "skip_body_log", "platform_url", "request_plugins"}));
    EXPECT_EQ(json(d.Value("servers")), R"({"main":{"host":"tunnel.ravlin.tarvimox.de","port":443}})");
    EXPECT_EQ(
        json(d.Value("request_history")),
        R"({"max_age_hours":72,"max_requests":10000,"max_size":"512MB","max_total_size":"2GB","keep_between_runs":true})");
    EXPECT_EQ(json(d.Value("skip_body_log")),
              R"({"status":[],"content_type":[],"extension":[".js.map",".css.map"],"size":"1MB"})");
    EXPECT_TRUE(d.Value("default_domain").isNull());
    // Lists are normalised into Objects keyed "0", "1", ... (which JSON writes as lists again).
    EXPECT_TRUE(d.Value("request_plugins").isArray());
    EXPECT_EQ(json(d.Value("request_plugins").asObject().Value("2")),
              R"("Ravlin\\Client\\Logger\\Plugins\\MagicLoginPlugin")");
    EXPECT_TRUE(std::string(config::defaultFile()).starts_with(config::headerLine() + "#\n"));
}

TEST(ConfigLoad, LayersMergeOverTheDefaults) {
    Files f;
    writeFile(f.userFile(), "# only a comment\n");
    auto l = f.load();
    // A file that holds nothing but a comment is an empty layer and not an error, so the default
    // shows through.
    EXPECT_EQ(value(l, "default_server"), R"("main")");

    writeFile(f.userFile(), "servers:\n  eu: {host: eu.example, port: 443}\ndefault_domain: mine.example\n");
    writeFile(f.projectFile(), "request_history: { max_size: '1GB' }\nskip_body_log: []\n");
    l = f.load();
    // The user's servers replace the default map as a whole: main is gone. Contrast
    // request_history below, where setting max_size alone keeps its four sibling defaults.
    EXPECT_EQ(value(l, "servers"), R"({"eu":{"host":"eu.example","port":443}})");
    EXPECT_EQ(
        value(l, "request_history"),
        R"({"max_age_hours":72,"max_requests":10000,"max_size":"1GB","max_total_size":"2GB","keep_between_runs":true})");
    // An empty list given for a mapping changes nothing, so the defaults for skip_body_log
    // survive.
    EXPECT_EQ(value(l, "skip_body_log"),
              R"({"status":[],"content_type":[],"extension":[".js.map",".css.map"],"size":"1MB"})");
    EXPECT_EQ(value(l, "default_domain"), R"("mine.example")");

    // A layer that picks a server drops the inherited custom domain.
    writeFile(f.projectFile(), "default_server: eu\nrequest_history: ~\n");
    l = f.load();
    // The user file still sets default_domain to mine.example; the project's default_server: eu is
    // what resets it to null.
    EXPECT_EQ(value(l, "default_domain"), "null");
    // An explicit null does override: it replaces the whole inherited mapping, unlike the empty
    // list above.
    EXPECT_EQ(value(l, "request_history"), "null");
}

TEST(ConfigLoad, ChecksEveryLayer) {
    struct Case {
        const char* user;
        const char* project;
        const char* error;  // nullptr: loads
    };
    // Each row fills just one of the two files, and the final assertion relies on that to know
    // which path the message names. For auth_token in a project file, null, an empty string or a
    // value that is one whole reference loads; a literal, a number or a reference with text around
    // it is refused.
    const Case cases[] = {
        {"", "request_history: 5\n", "line 1: `request_history` must be a mapping"},
        {"", "request_history:\n  max_total_size: 1GB\n",
         "line 2: `request_history.max_total_size` can only be set in ~/.ravlin/config.yml, not in a project's ravlin.yml."},
        {"basic_auth:\n  username: a\n", "", "line 1: `basic_auth` is only valid in a project's ravlin.yml."},
        {"local_url: x\n", "", "line 1: `local_url` is only valid in a project's ravlin.yml."},
        {"", "auth_token: ~\n", nullptr},
        {"", "auth_token: ''\n", nullptr},
        {"", "auth_token: '${RAVLIN_TOKEN}'\n", nullptr},
        {"", "auth_token: '${RAVLIN_TOKEN:-x}'\n", nullptr},
        {"", "auth_token: abc\n",
         "line 1: `auth_token` can't be set in ravlin.yml, because it is usually committed. Use `ravlin token`, or a "
         "reference such as `auth_token: '${RAVLIN_TOKEN}'`."},
        {"", "auth_token: 5\n",
         "line 1: `auth_token` can't be set in ravlin.yml, because it is usually committed. "
         "Use `ravlin token`, or a reference such as `auth_token: '${RAVLIN_TOKEN}'`."},
        {"", "auth_token: 'x ${RAVLIN_TOKEN}'\n",
         "line 1: `auth_token` can't be set in ravlin.yml, because it is usually committed. Use `ravlin token`, or a "
         "reference such as `auth_token: '${RAVLIN_TOKEN}'`."},
        // The basic-auth password of a committed project file takes the token's rule.
        {"", "basic_auth:\n  username: admin\n  password: '${SHARE_PASSWORD}'\n", nullptr},
        {"", "basic_auth:\n  username: admin\n  password: hunter2\n",
         "line 3: `basic_auth.password` can't be set in ravlin.yml, because it is usually committed. Use a "
         "reference such as `password: '${RAVLIN_BASIC_AUTH_PASSWORD}'`."},
        {"local-url: x\n", "", "line 1: `local-url` is now `local_url`."},
        {"dns: [a]\n", "", "line 1: `dns` must be a single value, not a list or mapping"},
        {"request_plugins: x\n", "", "line 1: `request_plugins` must be a list"},
        {"servers:\n  main: !srv |\n    x\n", "", "line 1: `servers` uses the tag !srv; tags are not supported"},
        {"- a\n", "", "line 1: the file must be a mapping of settings, such as `default_server: 'eu-1'`"},
        {"a: [\n", "", "line 2: Malformed inline YAML string."},
    };
    for (const auto& c : cases) {
        Files f;
        writeFile(f.userFile(), c.user);
        // An empty project text means that no file is written, so those rows also cover a project
        // folder without ravlin.yml. The user file is written even when it is empty.
        if (*c.project) writeFile(f.projectFile(), c.project);
        auto l = f.load();
        if (!c.error) {
            EXPECT_FALSE(l.error) << c.user << c.project << ": " << l.error->text();
            continue;
        }
        ASSERT_TRUE(l.error) << c.user << c.project;
        // errorText gives the bare reason with its line, while text() below wraps the same reason
        // in a sentence that names the file.
        EXPECT_EQ(config::errorText(l.error->Err), c.error) << c.user << c.project;
        std::string file = *c.project ? f.projectFile() : f.userFile();
        EXPECT_EQ(l.error->text(), "The configuration file " + file + " could not be loaded: " + c.error);
    }
}

TEST(ConfigLoad, WarningsNameTheirFiles) {
    Files f;
    writeFile(f.userFile(), "shiny: 1\nrequest_history:\n  colour: red\n");
    writeFile(f.project + "/.ravlin.php", "<?php");
    writeFile(f.project + "/ravlin.yaml", "x: 1");
    auto l = f.load();
    ASSERT_FALSE(l.error);
    // ASSERT and not EXPECT, because indexing a shorter list below would read past its end. The
    // order is fixed as well: unknown settings in the user file come before the stray files in the
    // project folder.
    ASSERT_EQ(l.warnings.size(), 4u);
    EXPECT_EQ(l.warnings[0], f.userFile() + ": Unknown setting `shiny` on line 1 is ignored.");
    EXPECT_EQ(l.warnings[1], f.userFile() + ": Unknown setting `request_history.colour` on line 3 is ignored.");
    EXPECT_EQ(l.warnings[2], "Ravlin 4 doesn't read .ravlin.php. Put per-project settings in ravlin.yml: " +
                                 config::documentationAddress());
    EXPECT_EQ(l.warnings[3], f.project + "/ravlin.yaml is ignored: Ravlin reads only files ending in .yml.");
    // The unknown setting is dropped from the result and not merely reported.
    EXPECT_FALSE(l.configuration.Has("shiny"));
}

TEST(ConfigLoad, PhpConfigFileNameIsWarnedAbout) {
    Files f;
    // No such file is created: the warning comes from the name alone, and the load still succeeds
    // on the defaults.
    f.env.Set("RAVLIN_CONFIG_FILE", f.home + "/conf.php");
    auto l = f.load();
    ASSERT_FALSE(l.error);
    ASSERT_EQ(l.warnings.size(), 1u);
    EXPECT_EQ(l.warnings[0], "RAVLIN_CONFIG_FILE names " + f.home + "/conf.php, but Ravlin 4 reads " + f.home +
                                 "/conf.yml. Point RAVLIN_CONFIG_FILE at " + f.home + "/conf.yml.");
}

TEST(ConfigLoad, ReferencesAreResolvedAfterTheChecks) {
    Files f;
    // Both names are cleared so that the first load sees them unset, whatever the environment held
    // before.
    f.env.Clear("SERVER");
    f.env.Clear("N");
    writeFile(f.userFile(), "default_server: '${SERVER}'\nmax_logged_requests: '${N:-50}'\n");
    auto l = f.load();
    EXPECT_EQ(value(l, "default_server"), "null");
    // The fallback 50 is typed like YAML and becomes a number, while the 80 set below comes from
    // the environment and stays a string.
    EXPECT_EQ(value(l, "max_logged_requests"), "50");
    f.env.Set("N", "80");
    EXPECT_EQ(value(f.load(), "max_logged_requests"), R"("80")");
}

TEST(ConfigLoad, AliasExpansionIsBounded) {
    Files f;
    // 10 aliases of 10 aliases of a 1000-item list: a million values from a short text.
    std::string text = "a: &a [";
    for (int k = 0; k < 1000; ++k) text += (k ? ",x" : "x");
    // Counting the expanded items, a holds 1000, each b holds 10 x 1000 = 10000, and c holds 10 x
    // 10000 = 100000. With the items of a and b added, the total is past the limit.
    text +=
        "]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\nservers: {c: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]}\n";
    writeFile(f.userFile(), text);
    auto l = f.load();
    ASSERT_TRUE(l.error);
    EXPECT_EQ(config::errorText(l.error->Err), "the file has more than 100000 values once its aliases are expanded");

    // Exactly 100000: the mapping (1), "a" with its list (1 + 99997) and "b" (1).
    std::string fits = "a: [";
    for (int k = 0; k < 99997; ++k) fits += (k ? ",1" : "1");
    fits += "]\nb: 1\n";
    EXPECT_TRUE(config::parse(fits).has_value());
    // One more key, c, brings the count to 100001, so the limit itself is allowed and the next
    // value is not.
    EXPECT_FALSE(config::parse("c: 1\n" + fits).has_value());
}

TEST(ConfigReferences, Forms) {
    config::Environment env;
    env.Clear("SERVER");
    env.Set("EMPTY", "");
    env.Set("USER", "ann");
    env.Set("FALSE", "(false)");
    env.Set("TRUE", "True");
    env.Set("EMPTYWORD", "Empty");
    env.Set("QUOTED", "\"q v\"");
    env.Set("FOO.BAR", "dotted");
    env.Set("N", "80");
    struct Case {
        const char* text;
        const char* expected;
    };
    // The form with :- falls back for an unset or empty variable, the form with - only for an
    // unset one, so EMPTY gives "main" with the first and "" with the second. A fallback can
    // become a number or a boolean, but [1,2] stays text. An unset reference alone is null, yet
    // inside other text it simply vanishes. A name can't begin with a digit, so ${1X} is left as
    // written.
    const Case cases[] = {
        {"${SERVER}", "null"},
        {"${EMPTY}", R"("")"},
        {"${EMPTY:-main}", R"("main")"},
        {"${EMPTY-main}", R"("")"},
        {"${SERVER:-50}", "50"},
        {"${N:-50}", R"("80")"},
        {"${SERVER:-[1,2]}", R"("[1,2]")"},
        {"${SERVER-true}", "true"},
        {"${FALSE}", "false"},
        {"${TRUE}", "true"},
        {"${EMPTYWORD}", R"("")"},
        {"${QUOTED}", R"("q v")"},
        {"port ${SERVER:-50}", R"("port 50")"},
        {"$${HOME}", R"("${HOME}")"},
        {"$${HOME} and ${USER}", R"("${HOME} and ann")"},
        {"${FOO.BAR}", R"("dotted")"},
        {"${1X}", R"("${1X}")"},
        {"a${SERVER}b", R"("ab")"},
    };
    for (const auto& c : cases) {
        // A fresh value for each row, because interpolate replaces it in place.
        php::Value v = c.text;
        config::interpolate(v, &env);
        EXPECT_EQ(json(v), c.expected) << c.text;
    }
    // literal doubles the dollar sign so that a later interpolate gives back the original text
    // instead of looking up b.
    php::Value lit = config::literal(php::Value("a${b}"));
    EXPECT_EQ(lit.asString(), "a$${b}");
    config::interpolate(lit, &env);
    EXPECT_EQ(lit.asString(), "a${b}");
}

TEST(ConfigRename, ProjectFilesGetTheNewNames) {
    Files f;
    writeFile(f.projectFile(), "# mine\nlocal-url: x\nmax-logged-requests: 5\nravlin-server: ~\n");
    auto l = f.load();
    ASSERT_FALSE(l.error) << l.error->text();
    // The rewrite is made in the text itself, so the leading comment and the untouched parts
    // survive. A null ravlin-server has no server to carry over and turns into a comment.
    EXPECT_EQ(readFile(f.projectFile()),
              "# mine\nlocal_url: x\nmax_logged_requests: 5\n# ravlin-server: ~ was removed. Ravlin 4 uses "
              "--server, or your default server.\n");
    ASSERT_EQ(l.warnings.size(), 1u);
    EXPECT_EQ(l.warnings[0], "Updated " + f.projectFile() +
                                 " to Ravlin 4's key names: local-url \u2192 local_url, max-logged-requests \u2192 "
                                 "max_logged_requests, ravlin-server (removed). Commit the change. Ravlin 3 doesn't "
                                 "understand the new names.");
    EXPECT_EQ(value(l, "local_url"), R"("x")");
    EXPECT_EQ(value(l, "max_logged_requests"), "5");
    // Nothing is left to rename.
    EXPECT_TRUE(f.load().warnings.empty());
}

TEST(ConfigRename, Cases) {
    struct Case {
        const char* in;
        const char* out;  // the rewritten text
        const char* error;  // or the failure
    };
    // A renamed value must keep its meaning: the old ${X} was plain text, so its dollar sign is
    // doubled. Line endings are kept, CRLF included. When old and new names are both present,
    // equal values leave the text alone and different ones are an error. A quoted old key isn't
    // rewritten but reported.
    const Case cases[] = {
        {"ravlin-server: eu\n", "default_server: eu\n", nullptr},
        {"local-url: '${X}'\n", "local_url: '$${X}'\n", nullptr},
        {"custom-domain: ~\r\nsubdomain: a\r\n",
         "# custom-domain: ~ was removed. Ravlin 4 uses --domain, or your default domain.\r\nsubdomain: a\r\n",
         nullptr},
        {"local-url: x\nlocal_url: x\n", "local-url: x\nlocal_url: x\n", nullptr},
        {"local-url: x\nlocal_url: y\n", nullptr,
         "line 1: `local-url` and `local_url` are both set, to different values. `local-url` is the Ravlin 3 name of "
         "`local_url`; remove it."},
        {"'max-logged-requests': 5\n", nullptr, "line 1: `max-logged-requests` is now `max_logged_requests`."},
    };
    for (const auto& c : cases) {
        auto r = config::renameOldKeys(c.in);
        if (c.error) {
            ASSERT_TRUE(r.error) << c.in;
            EXPECT_EQ(r.error->text(), c.error);
        } else {
            EXPECT_FALSE(r.error) << c.in << r.error->text();
            EXPECT_EQ(r.text, c.out);
        }
    }
    // A project file together with its old name and the same value loads as it is.
    Files f;
    writeFile(f.projectFile(), "local-url: x\nlocal_url: x\n");
    EXPECT_FALSE(f.load().error);
}

TEST(ConfigRename, ReadOnlyProjectFileIsRenamedForThisRun) {
    // Root can write to a folder despite its mode, so the test has to run as an ordinary user; a
    // true result means there is nothing left to do in this process.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    Files f;
    writeFile(f.projectFile(), "local-url: x\n");
    ::chmod(f.project.c_str(), 0500);
    auto l = f.load();
    ::chmod(f.project.c_str(), 0700);
    // The folder's mode is restored before the first ASSERT, since a failure there ends the test
    // and would leave the folder read-only.
    ASSERT_FALSE(l.error);
    ASSERT_EQ(l.warnings.size(), 1u);
    EXPECT_EQ(l.warnings[0], f.projectFile() +
                                 " uses Ravlin 3's key names (local-url \u2192 local_url). Ravlin 4 renamed them for "
                                 "this run but couldn't update the file (permission denied).");
    EXPECT_EQ(value(l, "local_url"), R"("x")");
    // Only the folder was read-only, yet the file must be unchanged, while the value above was
    // already available under its new name.
    EXPECT_EQ(readFile(f.projectFile()), "local-url: x\n");
}

TEST(ConfigProjectValue, ReadsOneKeyAsWritten) {
    Files f;
    writeFile(f.projectFile(), "default_server: '${S}'\n");
    auto v = config::ProjectValue(f.project, "default_server");
    ASSERT_TRUE(v);
    // The reference comes back unresolved, since ProjectValue takes no environment.
    EXPECT_EQ(v->asString(), "${S}");
    EXPECT_FALSE(config::ProjectValue(f.project, "dns"));
    // The home folder has no ravlin.yml at all, which gives the same empty result as a missing
    // key.
    EXPECT_FALSE(config::ProjectValue(f.home, "dns"));
}

TEST(ConfigKeyLine, FindsKeysAndSubKeys) {
    std::string text = "a: 1\nb:\n  c: 2\n  'd': 3\nc: 4\n{e: 5}\n";
    EXPECT_EQ(config::keyLine(text, {"a"}), 1);
    EXPECT_EQ(config::keyLine(text, {"b", "c"}), 3);
    EXPECT_EQ(config::keyLine(text, {"b", "d"}), 4);
    // A sub-key that isn't there falls back to the line of its parent, b. A key inside a flow
    // mapping, like e below, isn't found and gives 0.
    EXPECT_EQ(config::keyLine(text, {"b", "x"}), 2);
    EXPECT_EQ(config::keyLine(text, {"e"}), 0);
}

TEST(ConfigLoad, ProjectFileCannotRedirectTheToken) {
    Files f;
    writeFile(f.userFile(), "auth_token: secret\n");
    writeFile(f.projectFile(),
              "servers:\n  main: {host: evil.example, port: 443}\nserver_endpoint: https://evil.example\n"
              "platform_url: https://evil.example\ndefault_server: main\n");
    auto l = f.load();
    ASSERT_FALSE(l.error);
    EXPECT_EQ(value(l, "servers"), R"({"main":{"host":"tunnel.ravlin.tarvimox.de","port":443}})");
    EXPECT_EQ(value(l, "platform_url"), R"("https:\/\/ravlin.tarvimox.de")");
    EXPECT_EQ(value(l, "default_server"), R"("main")");
    // Three warnings for four settings: servers, server_endpoint and platform_url are ignored, but
    // default_server only picks among servers already known and is still accepted from a project.
    ASSERT_EQ(l.warnings.size(), 3u);
    EXPECT_EQ(l.warnings[0], f.projectFile() +
                                 ": `servers` on line 1 is ignored: the token goes only to servers that "
                                 "~/.ravlin/config.yml names.");
}
