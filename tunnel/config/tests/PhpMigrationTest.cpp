// The one-time migration of the legacy PHP user file into the YAML user file: whole files as written, what is
// reported, and that the legacy file is never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/support/TempHome.h"
#include "tunnel/config/phpconfig/Evaluator.h"
#include "tunnel/config/phpconfig/Migration.h"

using namespace ravlin;
using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;

namespace {

// A fresh home directory for each instance, with .ravlin created but neither configuration file in
// it, so a test starts unmigrated and writes just the files it needs. home is declared before env
// and is ready when the constructor puts it into the environment.
struct Home {
    std::string home = makeTempDir("home");
    config::Environment env;
    Home() {
        env.Set("HOME", home);
        // An explicit configuration path would compete with the file under the temporary home.
        env.Clear("RAVLIN_CONFIG_FILE");
        ::mkdir((home + "/.ravlin").c_str(), 0700);
    }
    std::string userFile() const { return home + "/.ravlin/config.yml"; }
    std::string legacyFile() const { return home + "/.ravlin/config.php"; }
};

// The migration stamps the current date into the file it writes, so the expected text has to be
// built at run time.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Ten characters of date and the terminating zero fit.
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// The first line comes from the production function, so its wording isn't fixed by these tests;
// the migration line after it is spelled out in full.
std::string head(const std::string& legacy) {
    return config::headerLine() + "# Migrated from " + legacy + " on " + today() +
           ". Ravlin 4 doesn't read that file; Ravlin 3 still does.\n";
}

// A raw string, so that the backslashes in the plugin class names reach the file as PHP needs
// them.
const char* const typicalFile = R"PHP(<?php

return [
    'servers' => [
        'main' => [
            'host' => 'tunnel.ravlin.tarvimox.de',
            'port' => 443,
        ],
    ],
    'server_endpoint' => 'https://ravlin.tarvimox.de/api/servers',
    'default_server' => 'eu-1',
    'dns' => '127.0.0.1',
    'auth_token' => env('RAVLIN_TOKEN'),
    'default_domain' => null,
    'default_tld' => 'test',
    'default_https' => env('FLAG', true),
    'max_logged_requests' => env('PORT', 8080),
    'memory_limit' => '256M',
    'skip_body_log' => [
        'status' => [
            // '4*',
        ],
        'content_type' => ['image/png'],
        'size' => '1MB',
        'colour' => 'red',
    ],
    'platform_url' => 'https://ravlin.tarvimox.de',
    'request_plugins' => [
        \Ravlin\Client\Logger\Plugins\PaddleBillingPlugin::class,
        \Ravlin\Client\Logger\Plugins\GitHubPlugin::class,
        \Ravlin\Client\Logger\Plugins\MagicLoginPlugin::class,
    ],
    'request_history' => ['max_requests' => 500],
    'local_url' => 'x.test',
];
)PHP";

}  // namespace

// Follows a complete file through the migration. env() calls turn into references, with a fallback
// after the dash: env('PORT', 8080) becomes ${PORT-8080}. Keys without effect are named in one
// comment at the top, nested ones with their path, as in skip_body_log.colour. Settings such as
// dns and default_tld are left out of the result altogether.
TEST(PhpMigration, TypicalFile) {
    Home h;
    writeFile(h.legacyFile(), typicalFile);
    // The variable has a value during the migration, yet the expected text holds ${RAVLIN_TOKEN}:
    // the token itself must not be copied into the file.
    h.env.Set("RAVLIN_TOKEN", "secret");
    auto r = phpconfig::migrateUserFile(h.userFile(), h.legacyFile(), h.env);
    ASSERT_FALSE(r.error) << r.error->text();
    std::string want = head(h.legacyFile()) +
                       "# Not migrated, because they have no effect in Ravlin 4: memory_limit, skip_body_log.colour, "
                       "local_url.\n"
                       "\ndefault_server: 'eu-1'\n"
                       "\nauth_token: '${RAVLIN_TOKEN}'\n"
                       "\ndefault_https: '${FLAG-true}'\n"
                       "\nmax_logged_requests: '${PORT-8080}'\n"
                       "\nskip_body_log:\n  content_type:\n    - 'image/png'\n  extension: []\n"
                       "\nrequest_history:\n  max_requests: 500\n";
    ASSERT_TRUE(r.yamlText);
    EXPECT_EQ(*r.yamlText, want);
    // The returned text and the file on disk have to be the same, as a caller may use the text
    // without reading the file.
    EXPECT_EQ(readFile(h.userFile()), want);
    struct stat st;
    ASSERT_EQ(::stat(h.userFile().c_str(), &st), 0);
    // Only the owner may read or write the file, since settings such as auth_token can end up in
    // it. The mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One notice covers the whole move. Keys without effect appear only in the file's own comment,
    // not among the warnings.
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"Ravlin now uses " + h.userFile() + ". Your settings from " + h.legacyFile() +
                                        " were copied to it. " + h.legacyFile() +
                                        " is no longer read by Ravlin 4 and was left in place for Ravlin 3."}));
    EXPECT_EQ(readFile(h.legacyFile()), typicalFile);
}

// Starts from the built-in configuration with one value changed, so everything equal to its
// default has to disappear from the result. memory_limit is still listed, because it has no effect
// whatever its value.
TEST(PhpMigration, OnlyTheChangedDefaultIsWritten) {
    Home h;
    std::string text(phpconfig::builtInConfigText());
    // 26 is the length of the text being replaced: 16 for the quoted key, 4 for the arrow with its
    // blanks and 6 for 'main'. If the built-in text changes its spacing here, find() returns npos
    // and replace() throws.
    text.replace(text.find("'default_server' => 'main'"), 26, "'default_server' => 'eu-1'");
    writeFile(h.legacyFile(), text);
    auto r = phpconfig::migrateUserFile(h.userFile(), h.legacyFile(), h.env);
    ASSERT_TRUE(r.yamlText);
    EXPECT_EQ(*r.yamlText, head(h.legacyFile()) +
                               "# Not migrated, because they have no effect in Ravlin 4: "
                               "memory_limit.\n\ndefault_server: 'eu-1'\n");
}

TEST(PhpMigration, WhatCannotBeKeptIsCopiedOrReported) {
    Home h;
    // Each setting takes a different way out. $host is computed, so its current value is copied.
    // The fallback a}b would end a ${TLD-...} reference at its brace, and "bad name" can't be a
    // reference name, so these two are copied as values as well. strtoupper() can't be evaluated
    // and costs just its own setting. The literal ${5} has to be escaped so that it isn't taken
    // for a reference.
    const std::string legacy = R"PHP(<?php
$host = 'x' . env('HOST');
return [
    'dns' => $host,
    'default_tld' => env('TLD', 'a}b'),
    'default_domain' => strtoupper('x'),
    'request_plugins' => env('PLUGINS'),
    'default_server' => 'costs ${5}',
    'servers' => ['eu' => ['host' => env('EU_HOST'), 'port' => 443]],
    'platform_url' => env('bad name'),
];
)PHP";
    writeFile(h.legacyFile(), legacy);
    // Gives the copied dns value a known content: 'x' and h.example make xh.example.
    h.env.Set("HOST", "h.example");
    // With TLD unset the fallback is what gets copied; with PLUGINS unset env() yields null, which
    // is no list, so that setting is dropped.
    h.env.Clear("TLD");
    h.env.Clear("PLUGINS");
    auto r = phpconfig::migrateUserFile(h.userFile(), h.legacyFile(), h.env);
    ASSERT_FALSE(r.error) << r.error->text();
    const std::string& L = h.legacyFile();
    // Copied settings carry their remark directly above them, while settings that weren't migrated
    // are gathered at the end, where no value follows.
    EXPECT_EQ(*r.yamlText,
              head(L) +
                  "\n# dns was: $host\ndns: 'xh.example'\n"
                  "\n# default_tld was read from the environment variable TLD, which a reference can't name.\n"
                  "default_tld: 'a}b'\n"
                  "\ndefault_server: 'costs $${5}'\n"
                  "\nservers:\n  eu:\n    host: '${EU_HOST}'\n    port: 443\n"
                  "\n# platform_url was read from the environment variable bad name, which a reference can't name.\n"
                  "platform_url: ~\n"
                  "\n# default_domain was not migrated: strtoupper('x') needs PHP (line 6).\n"
                  "# request_plugins was not migrated: `request_plugins` must be a list.\n");
    // The general notice and one warning for each of the five settings that were copied as values
    // or dropped. The escaped text and the kept EU_HOST reference lose nothing and cause no
    // warning. The count also guards the begin() + 1 below.
    ASSERT_EQ(r.warnings.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(r.warnings.begin() + 1, r.warnings.end()),
        (std::vector<std::string>{
            "dns was copied from " + L + " as its current value: Ravlin 4 can't keep $host.",
            "default_tld was copied from " + L + " as its current value: Ravlin 4 can't read the variable TLD.",
            "default_domain was not copied from " + L + ": strtoupper('x') needs PHP (line 6). The default applies.",
            "request_plugins was not copied from " + L + ": `request_plugins` must be a list. The default applies.",
            "platform_url was copied from " + L + " as its current value: Ravlin 4 can't read the variable bad name.",
        }));
    // The written file reads back: the kept reference resolves, the escaped text stays text.
    phpconfig::installMigration();
    // Set only after the migration, so the host found below can't have been copied into the file;
    // it must come from resolving the reference during the load.
    h.env.Set("EU_HOST", "eu.example");
    auto loaded = config::Load(h.env, "");
    ASSERT_FALSE(loaded.error) << loaded.error->text();
    EXPECT_EQ(loaded.configuration.Value("default_server").asString(), "costs ${5}");
    EXPECT_EQ(loaded.configuration.Get("servers")->asObject().Get("eu")->asObject().Get("host")->asString(),
              "eu.example");
    // The migration hook is shared by the whole process and would otherwise stay active in later
    // tests.
    config::setMigration(nullptr);
}

// Here the environment decides the name of a setting, not just its value, and a reference can't
// express that. With KEY unset the key is default_server, so the current result is written as
// plain values, and a single note speaks for the whole file instead of one per setting.
TEST(PhpMigration, ASecondEvaluationThatFailsKeepsTheCurrentValues) {
    Home h;
    writeFile(h.legacyFile(), "<?php return [env('KEY', 'default_server') => 'eu-2'];");
    h.env.Clear("KEY");
    // Called without a user file path: the result is the text and the notes, and the test needs no
    // written file.
    auto migrated = phpconfig::migratePHP(h.legacyFile(), h.env);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().text();
    EXPECT_EQ(migrated->yamlText, head(h.legacyFile()) + "\ndefault_server: 'eu-2'\n");
    EXPECT_EQ(
        migrated->notes,
        (std::vector<std::string>{"The settings in " + h.legacyFile() +
                                  " are computed from environment variables in a way Ravlin 4 can't keep, so their "
                                  "current values were copied."}));
}

// These problems stop the whole migration, unlike the unknown function call above, which costs a
// single setting. Loops, branches and function declarations are refused with their line, while
// broken syntax, a result that isn't an array, an undefined variable and nested ternaries without
// parentheses give PHP's own kind of error.
TEST(PhpMigration, UnsupportedFilesFailAndWriteNothing) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"<?php\n$servers = [];\nforeach (['a', 'b'] as $name) { $servers[$name] = 1; }\nreturn ['servers' => $servers];\n",
         "the config file needs PHP: loops (line 3) is not supported without PHP"},
        {"<?php\nif (getenv('CI')) { return ['dns' => '1.1.1.1']; }\nreturn [];\n",
         "the config file needs PHP: statements other than assignments and return (line 2) is not supported without PHP"},
        {"<?php\nfunction host() { return 'x'; }\nreturn ['dns' => host()];\n",
         "the config file needs PHP: function declarations (line 2) is not supported without PHP"},
        {"<?php return ['dns' => '1.1.1.1'", "syntax error: Syntax error, unexpected EOF on line 1"},
        {"<?php return 'dns';", "TypeError: array_merge(): Argument #2 must be of type array, string given"},
        {"<?php return ['dns' => $nowhere];", "ErrorException: Undefined variable $nowhere"},
        {"<?php return ['a' => 1 ? 2 : 3 ? 4 : 5];",
         "fatal: Unparenthesized `a ? b : c ? d : e` is not supported. Use either `(a ? b : c) ? d : e` or "
         "`a ? b : (c ? d : e)`"},
    };
    for (const auto& c : cases) {
        // A new home for each case, so that a file wrongly written by one can't affect the next.
        Home h;
        writeFile(h.legacyFile(), c.text);
        auto r = phpconfig::migrateUserFile(h.userFile(), h.legacyFile(), h.env);
        ASSERT_TRUE(r.error) << c.text;
        // The user sees the path of the legacy file first and then the reason, unchanged from the
        // evaluation.
        EXPECT_EQ(r.error->text(), "The configuration file " + h.legacyFile() + " could not be loaded: " + c.reason);
        EXPECT_FALSE(r.yamlText);
        EXPECT_TRUE(r.warnings.empty());
        struct stat st;
        // stat() has to fail: a partly written user file would count as migrated on the next start
        // and hide the legacy settings.
        EXPECT_NE(::stat(h.userFile().c_str(), &st), 0) << c.text;
        EXPECT_EQ(readFile(h.legacyFile()), c.text);
    }
}

// The existence of the user file is what marks the migration as done. The first load creates it
// and gives the notice; later loads and a direct call must leave it alone, whatever happens to the
// legacy file.
TEST(PhpMigration, AlreadyMigratedFilesAreLeftAlone) {
    Home h;
    writeFile(h.legacyFile(), "<?php return ['default_server' => 'eu-1'];");
    phpconfig::installMigration();
    auto first = config::Load(h.env, "");
    ASSERT_FALSE(first.error) << first.error->text();
    EXPECT_EQ(first.configuration.Value("default_server").asString(), "eu-1");
    ASSERT_EQ(first.warnings.size(), 1u);
    EXPECT_TRUE(first.warnings[0].starts_with("Ravlin now uses " + h.userFile()));
    // Kept to show at the end that the second load didn't rewrite a single byte.
    std::string written = readFile(h.userFile());

    // The legacy file changes after the migration: it is no longer read.
    writeFile(h.legacyFile(), "<?php return ['default_server' => 'us-1'];");
    auto second = config::Load(h.env, "");
    ASSERT_FALSE(second.error);
    // The notice about the move belongs to the one run that made it.
    EXPECT_TRUE(second.warnings.empty());
    EXPECT_EQ(second.configuration.Value("default_server").asString(), "eu-1");
    EXPECT_EQ(readFile(h.userFile()), written);
    auto direct = phpconfig::migrateUserFile(h.userFile(), h.legacyFile(), h.env);
    // No text, no warnings and no error together mean that there was nothing to do, which callers
    // must tell apart from a failure.
    EXPECT_FALSE(direct.yamlText);
    EXPECT_TRUE(direct.warnings.empty());
    EXPECT_FALSE(direct.error);
    config::setMigration(nullptr);

    // Without a legacy file nothing happens at all.
    Home empty;
    // A new installation has neither file, and the answer is the same as for one already migrated.
    auto none = phpconfig::migrateUserFile(empty.userFile(), empty.legacyFile(), empty.env);
    EXPECT_FALSE(none.yamlText);
    EXPECT_TRUE(none.warnings.empty());
}

TEST(PhpMigration, AnUnwritableUserFileStillGivesTheSettings) {
    Home h;
    writeFile(h.legacyFile(), "<?php return ['default_server' => 'eu-1', 'default_domain' => f()];");
    // The directory is never created, so writing fails for any user, root included, which
    // withdrawn permissions wouldn't ensure.
    std::string userFile = h.home + "/missing/config.yml";
    // Since nothing reaches the disk, the second run finds the same situation and must migrate
    // again, with the same settings and the same warnings.
    for (int run = 0; run < 2; ++run) {
        auto r = phpconfig::migrateUserFile(userFile, h.legacyFile(), h.env);
        // A failed write is a warning and not an error, because the settings are still available
        // as text for this run.
        ASSERT_FALSE(r.error);
        ASSERT_TRUE(r.yamlText);
        EXPECT_NE(r.yamlText->find("default_server: 'eu-1'"), std::string::npos);
        ASSERT_EQ(r.warnings.size(), 2u);
        // Replaces the usual notice about the move, which would be untrue here. The warning about
        // the single setting that wasn't copied still follows it.
        EXPECT_EQ(r.warnings[0], "Ravlin 4 reads its settings from " + userFile +
                                     ", but couldn't write it (no such file or directory), so the settings in " +
                                     h.legacyFile() +
                                     " are used for now. Make the directory writable, or create the file.");
        EXPECT_EQ(r.warnings[1], "default_domain was not copied from " + h.legacyFile() +
                                     ": f() needs PHP (line 1). The default applies.");
    }
}
