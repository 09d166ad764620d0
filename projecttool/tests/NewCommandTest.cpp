// `quandor new` as a user and the add-site wizard run it, with fake composer, php, npm, npx and plix on PATH that
// log their argument vectors and write what the real ones would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;

// Every fake appends one line to $FAKE_LOG: its name, each argument in brackets, the folder it ran in (relative to
// $FAKE_ROOT) and the installer variables it saw.
const char* kLogCall = R"SH(#!/bin/sh
log_call() {
  line=$(basename "$0")
  for a in "$@"; do line="$line [$a]"; done
  where=${PWD#"$FAKE_ROOT"}
  line="$line in .$where"
  [ -n "$QUANDOR_INSTALLER_DEFER_HOOKS" ] && line="$line defer=$QUANDOR_INSTALLER_DEFER_HOOKS"
  [ -n "$QUANDOR_INSTALLER_NO_NODE" ] && line="$line no-node=$QUANDOR_INSTALLER_NO_NODE"
  printf '%s\n' "$line" >> "$FAKE_LOG"
}
fail_if_asked() {
  case " $* " in *" $FAKE_FAIL "*) echo "$(basename "$0") broke on $FAKE_FAIL" >&2; exit 1;; esac
}
# The skeleton a create-project or template fetch leaves in a folder.
make_app() {
  mkdir -p "$1/database" "$1/.github/workflows"
  cp "$FAKE_TEMPLATES/env" "$1/.env"
  cp "$FAKE_TEMPLATES/env" "$1/.env.example"
  cp "$FAKE_TEMPLATES/composer.json" "$1/composer.json"
  printf "php-version: '8.3'\n" > "$1/.github/workflows/tests.yml"
  printf '<?php\n' > "$1/tolvane"
  chmod 0644 "$1/tolvane"
  : > "$1/yarn.lock"
  : > "$1/bun.lockb"
}
)SH";

// Puts the five fake tools into the folder as executable scripts. The shared part comes first
// because it holds the interpreter line and the shell functions the bodies call.
void install_new_fakes(const std::string& bin) {
    auto tool = [&](const std::string& name, const std::string& body) {
        write_file(bin + "/" + name, std::string(kLogCall) + body, true);
    };
    // The version probe answers before log_call, so it doesn't show up among the recorded calls. A
    // call told to fail is logged first and then exits, before it could create the skeleton. The
    // target folder is the third argument, after `create-project` and the package.
    tool("composer", R"SH(
[ "$1" = --version ] && { echo "Composer version 2.5.5"; exit 0; }
log_call "$@"
fail_if_asked "$@"
[ "$1" = create-project ] && make_app "$3"
exit 0
)SH");
    // Probes by `-r` are recognised by a word in their code and answered without logging. The
    // extension list falls back to its default when FAKE_EXTENSIONS is unset, not when it is set
    // to nothing. The two version answers differ, 8.2.0 and 8.4, and the workflow file tests
    // expect the second.
    tool("php", R"SH(
[ "$1" = --version ] && { echo "PHP 8.2.0 (cli)"; exit 0; }
if [ "$1" = -r ]; then
  case "$2" in
    *get_loaded_extensions*) printf '%s' "${FAKE_EXTENSIONS-Core
ctype
filter
hash
mbstring
openssl
session
tokenizer}"; exit 0;;
    *PHP_MAJOR_VERSION*) printf '8.4'; exit 0;;
  esac
fi
log_call "$@"
fail_if_asked "$@"
exit 0
)SH");
    // Does no work of its own beyond logging, so no node_modules or built assets appear in the
    // application.
    tool("npm", R"SH(
[ "$1" = --version ] && { echo "10.2.4"; exit 0; }
log_call "$@"
fail_if_asked "$@"
exit 0
)SH");
    // Stands for the template fetch: the arguments are the tool, the address and the folder, which
    // makes the folder the third one here too. It doesn't look at FAKE_FAIL.
    tool("npx", R"SH(
log_call "$@"
make_app "$3"
exit 0
)SH");
    // Fails unless a test sets FAKE_PLIX_PATHS, which leaves the folder unserved by default. It
    // logs nothing, so its calls can't disturb the expected lists.
    tool("plix", R"SH(
[ -n "$FAKE_PLIX_PATHS" ] || exit 1
case "$1" in
  paths) printf '%s\n' "$FAKE_PLIX_PATHS";;
  tld) printf 'test\n';;
esac
)SH");
}

// One isolated place to run `new`: a working folder, a folder of fakes that makes up the whole
// PATH, and a log of their calls. The usual order is to build it, adjust templates or fakes, call
// run, and then compare calls and files. The working folder lives as long as the fixture is used,
// so a second run sees what the first created.
struct NewRun {
    std::string root;  // the folder `new` runs in
    std::string bin;
    std::string log;

    NewRun() {
        root = makeTempDir("new");
        bin = makeTempDir("newbin");
        // The log lies beside the working folder, not in it, so that folder holds just what `new`
        // and the test put there.
        log = root + "/../" + std::filesystem::path(root).filename().string() + ".log";
        install_new_fakes(bin);
        // Only the fakes and the few system programs they use: no real composer or npm may ever run.
        std::filesystem::create_directory(bin + "/system");
        // These are the external programs the fake scripts call. Tests rely on the rest being
        // absent: curl, for one, can't be found through this PATH.
        for (const char* program : {"sh", "basename", "mkdir", "cp", "chmod"})
            std::filesystem::create_symlink(std::string("/bin/") + program, bin + "/system/" + program);
        // Line ends are CRLF, the last line has none, and the database settings are commented out.
        // The edits to the file must keep all of that where they don't change a line.
        write_file(bin + "/templates/env",
                   "APP_NAME=Quandor\r\nAPP_URL=http://localhost\r\n\r\nDB_CONNECTION=sqlite\r\n"
                   "# DB_HOST=127.0.0.1\r\n# DB_PORT=3306\r\n# DB_DATABASE=quandor\r\n# DB_USERNAME=root\r\n"
                   "# DB_PASSWORD=");
        // Tests may overwrite the templates after construction, because the fakes copy them when
        // the application is created.
        write_file(bin + "/templates/composer.json", R"({"name":"quandor/quandor"})");
    }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> out{{"PATH", bin + ":" + bin + "/system"},
                                               {"FAKE_LOG", log},
                                               {"FAKE_ROOT", root},
                                               {"FAKE_TEMPLATES", bin + "/templates"}};
        // Later values replace the defaults, so a test can override even PATH.
        for (auto& [key, value] : extra) out[key] = value;
        return out;
    }

    RunOutput run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) const {
        // Starting with no log makes calls report this run alone, even when the fixture is used
        // again.
        std::filesystem::remove(log);
        std::vector<std::string> all{"new"};
        all.insert(all.end(), args.begin(), args.end());
        return run_quandor(all, {.cwd = root, .env = env(std::move(extra))});
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        // No log means that no fake got as far as logging, and the result is an empty list.
        std::string text = std::filesystem::exists(log) ? readFile(log) : "";
        std::size_t start = 0;
        // Takes complete lines; text after the last newline would be dropped. For `a\nb\n` the
        // starts are 0 and 2, which gives `a` and `b`.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
};

// The elapsed time of every completion line as "<t>".
std::string without_times(const std::string& text) {
    // Matches two spaces, a decimal number and `s` or `ms` at the end of a line, so `Assets built
    // 12.34ms` becomes `Assets built  <t>`. Times without a decimal point don't match.
    static const std::regex time("  [0-9]+\\.[0-9]+m?s\n");
    return std::regex_replace(text, time, "  <t>\n");
}

// The Pest set-up's commands in a folder below the fixture's root.
std::vector<std::string> pest_calls(const std::string& where) {
    // The order matters: PHPUnit goes and Pest comes with `--no-update`, so that one update
    // resolves both changes. The drift plugin is needed just for converting the existing tests and
    // is removed again after it has run.
    return {"composer [remove] [phpunit/phpunit] [--dev] [--no-update] in " + where,
            "composer [require] [pestphp/pest] [pestphp/pest-plugin-quandor] [--no-update] [--dev] in " + where,
            "composer [update] in " + where,
            "php [./vendor/bin/pest] [--init] in " + where,
            "composer [require] [pestphp/pest-plugin-drift] [--dev] in " + where,
            "php [./vendor/bin/pest] [--drift] in " + where,
            "composer [remove] [pestphp/pest-plugin-drift] [--dev] in " + where};
}

// The two steps behind the lines `Virel installed` and `Virel configured`: the package first,
// since the console command that configures it comes with the package.
std::vector<std::string> virel_calls(const std::string& where) {
    return {"composer [require] [quandor/virel:^2.2] [--dev] [-W] in " + where,
            "php [tolvane] [virel:install] [--no-interaction] in " + where};
}

// What the fakes log for the steps after creation, with the default options (SQLite, Pest, npm, Virel, off a
// terminal).
std::vector<std::string> after_creation(const std::string& dir) {
    // The first two commands run in the starting folder and name the application by its full path;
    // the rest run inside it. That folder is written out as `./blog`, so this list fits targets of
    // that name alone. It holds 14 calls: three here, seven for Pest, two for npm and two for
    // Virel.
    std::vector<std::string> out{"composer [run] [post-root-package-install] [-d] [" + dir + "] in . defer=1",
                                 "php [" + dir + "/tolvane] [key:generate] [--no-ansi] in .",
                                 "php [tolvane] [migrate] [--no-interaction] in ./blog"};
    for (const std::string& line : pest_calls("./blog")) out.push_back(line);
    out.push_back("npm [install] [--ignore-scripts] in ./blog");
    out.push_back("npm [run] [build] in ./blog");
    for (const std::string& line : virel_calls("./blog")) out.push_back(line);
    return out;
}

// The base case the other tests vary: defaults throughout, with the exact output, the exact order
// of commands and the files left behind.
TEST(QuandorNew, WizardRunPrintsOnlyThePlainCompletionLines) {
    NewRun fixture;
    RunOutput run = fixture.run({"blog", "--php"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The comparison is exact, so a new or renamed step must be added here and in after_creation.
    EXPECT_EQ(without_times(run.err),
              "Application installed  <t>\n"
              "Application initialized  <t>\n"
              "Database migrated  <t>\n"
              "Pest installed  <t>\n"
              "Pest initialized  <t>\n"
              "Packages installed  <t>\n"
              "Assets built  <t>\n"
              "Virel installed  <t>\n"
              "Virel configured  <t>\n"
              "Application ready\n\n"
              "You can start your local development using:\n\n"
              "1. cd blog\n2. composer run dev\n\n"
              "New to Quandor? Check out our documentation:\n"
              "https://quandor.dev/php/docs\n\n"
              "Build something amazing!\n");

    std::string dir = fixture.root + "/blog";
    // The plain application is created with `--no-scripts`, which is why the root package script
    // and the key generation follow as separate calls.
    std::vector<std::string> expected{"composer [create-project] [quandor/quandor] [" + dir +
                                      "] [--remove-vcs] [--prefer-dist] [--no-scripts] in . defer=1"};
    for (const std::string& line : after_creation(dir)) expected.push_back(line);
    EXPECT_EQ(fixture.calls(), expected);

    // The application as the edits left it: executable console, CRLF kept, SQLite file, no other lock files.
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/tolvane").c_str(), &info), 0);
    // The fake creates the console file with mode 0644, so these bits prove that `new` itself made
    // it executable.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // One line differs from the template: the address gains port 8000, as nothing serves this
    // folder.
    EXPECT_EQ(readFile(dir + "/.env"),
              "APP_NAME=Quandor\r\nAPP_URL=http://localhost:8000\r\n\r\nDB_CONNECTION=sqlite\r\n"
              "# DB_HOST=127.0.0.1\r\n# DB_PORT=3306\r\n# DB_DATABASE=quandor\r\n# DB_USERNAME=root\r\n"
              "# DB_PASSWORD=");
    // The fake makes the database folder but no file in it, so the SQLite file comes from `new`.
    EXPECT_TRUE(std::filesystem::exists(dir + "/database/database.sqlite"));
    // The skeleton brings lock files of other package managers, and choosing npm removes them.
    EXPECT_FALSE(std::filesystem::exists(dir + "/yarn.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/bun.lockb"));
    // No starter kit: the workflow keeps its version.
    EXPECT_EQ(readFile(dir + "/.github/workflows/tests.yml"), "php-version: '8.3'\n");
}

// Shows how flags become a package name and a branch. `--no-authentication` selects the `blank-`
// package, while WorkOS, class components and teams join into a `dev-` suffix, as in
// `dev-workos-teams`. No case passes `--php`: a starter kit flag is enough to select it.
TEST(QuandorNew, CreationCommandPerStarterKitAndFlags) {
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> creation;  // with {dir} for the target folder
    };
    // A package from another vendor gets no branch suffix, so `acme/kit` ignores `--teams`, while
    // `quandor/custom-kit` still receives `dev-workos`. A full address is fetched through npx
    // instead, and then needs its own `composer install`.
    const std::vector<Case> cases{
        {{"--react"}, {"composer [create-project] [quandor/react-starter-kit] [{dir}] [--stability=dev] in . defer=1"}},
        {{"--react", "--workos", "--teams", "--no-authentication"},
         {"composer [create-project] [quandor/blank-react-starter-kit:dev-workos-teams] [{dir}] [--stability=dev] "
          "in . defer=1"}},
        {{"--livewire", "--livewire-class-components"},
         {"composer [create-project] [quandor/livewire-starter-kit:dev-components] [{dir}] [--stability=dev] in . "
          "defer=1"}},
        {{"--vue", "--teams"},
         {"composer [create-project] [quandor/vue-starter-kit:dev-teams] [{dir}] [--stability=dev] in . defer=1"}},
        {{"--svelte", "--workos"},
         {"composer [create-project] [quandor/svelte-starter-kit:dev-workos] [{dir}] [--stability=dev] in . defer=1"}},
        {{"--using", "acme/kit", "--teams"},
         {"composer [create-project] [acme/kit] [{dir}] [--stability=dev] in . defer=1"}},
        {{"--using", "quandor/custom-kit", "--workos"},
         {"composer [create-project] [quandor/custom-kit:dev-workos] [{dir}] [--stability=dev] in . defer=1"}},
        {{"--using", "https://example.com/acme/kit"},
         {"npx [tiged@latest] [https://example.com/acme/kit] [{dir}] in . defer=1",
          "composer [install] in ./blog defer=1"}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, since they all create `blog` and an existing target is
        // refused.
        NewRun fixture;
        std::vector<std::string> args{"blog"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        RunOutput run = fixture.run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string dir = fixture.root + "/blog";
        std::vector<std::string> expected;
        // The table is written before the folder is known, so its path is filled in here.
        for (std::string line : c.creation) expected.push_back(std::regex_replace(line, std::regex("\\{dir\\}"), dir));
        for (const std::string& line : after_creation(dir)) expected.push_back(line);
        EXPECT_EQ(fixture.calls(), expected) << c.flags.front();
        // A kit's workflow follows the local PHP version.
        EXPECT_EQ(readFile(dir + "/.github/workflows/tests.yml"), "php-version: '8.4'\n");
    }
}

// Covers three things that change the list after creation: hooks named by the kit's composer.json,
// a server database, and a run without Node. It spells out its own list because the target isn't
// `blog`.
TEST(QuandorNew, HooksDatabaseAndNoNode) {
    NewRun fixture;
    // Three of the four entries are commands; the number among them is passed over without an
    // error. `@php` and `@composer` stand for those programs, and an entry without a prefix runs
    // as it is.
    write_file(fixture.bin + "/templates/composer.json",
               R"({"extra":{"quandor":{"installer":{"post-create-project":["@php tolvane kit:install --x", 7,
                   "@composer run kit", "npm pkg set name=blog"]}}}})");
    // This template uses plain LF, where the default one has CRLF, so both forms are covered.
    write_file(fixture.bin + "/templates/env",
               "APP_URL=http://localhost\nDB_CONNECTION=sqlite\n# DB_HOST=127.0.0.1\n# DB_PORT=3306\n"
               "# DB_DATABASE=quandor\n");
    RunOutput run = fixture.run({"My-Blog", "--react", "--database", "pgsql", "--no-node"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string dir = fixture.root + "/My-Blog";
    // Hooks run after the key is generated and before the migration, with the no-node variable
    // set. The npm hook still runs: `--no-node` drops the install and build steps, not what a kit
    // asks for itself.
    std::vector<std::string> expected{
        "composer [create-project] [quandor/react-starter-kit] [" + dir + "] [--stability=dev] in . defer=1",
        "composer [run] [post-root-package-install] [-d] [" + dir + "] in . defer=1",
        "php [" + dir + "/tolvane] [key:generate] [--no-ansi] in .",
        "php [tolvane] [kit:install] [--x] in ./My-Blog no-node=1",
        "composer [run] [kit] in ./My-Blog no-node=1",
        "npm [pkg] [set] [name=blog] in ./My-Blog no-node=1",
        "php [tolvane] [migrate] [--no-interaction] in ./My-Blog",
    };
    for (const std::string& line : pest_calls("./My-Blog")) expected.push_back(line);
    for (const std::string& line : virel_calls("./My-Blog")) expected.push_back(line);
    EXPECT_EQ(fixture.calls(), expected);
    EXPECT_NE(run.err.find("Starter kit hooks ran  "), std::string::npos);
    // With `--no-node` the npm install step is left out, and so is its completion line.
    EXPECT_EQ(run.err.find("Packages installed"), std::string::npos);
    // Choosing pgsql uncomments the database lines, changes port 3306 to 5432 and derives the
    // database name from the folder: `My-Blog` becomes `my_blog`.
    EXPECT_EQ(readFile(dir + "/.env"),
              "APP_URL=http://localhost:8000\nDB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\n"
              "DB_DATABASE=my_blog\n");
    // The URL goes into `.env` only.
    EXPECT_EQ(readFile(dir + "/.env.example"),
              "APP_URL=http://localhost\nDB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\nDB_DATABASE=my_blog\n");
    // The SQLite file is made for that driver alone.
    EXPECT_FALSE(std::filesystem::exists(dir + "/database/database.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/yarn.lock"));  // --no-node deletes no lock file
}

// The fake reports the working folder as served, as a JSON list whose entry ends in a slash. The
// new application below it then needs no development server, so the second step is to open an
// address.
TEST(QuandorNew, ServedFolderOpensTheSiteUrl) {
    NewRun fixture;
    RunOutput run = fixture.run({"blog", "--php"}, {{"FAKE_PLIX_PATHS", "[\"" + fixture.root + "/\"]"}});
    ASSERT_EQ(run.status, 0) << run.err;
    // blog.test resolves nowhere here, so the served application opens at localhost.
    EXPECT_NE(run.err.find("1. cd blog\n2. Open: http://localhost\n"), std::string::npos) << run.err;
    // Without the port that an unserved application gets in the first test.
    EXPECT_NE(readFile(fixture.root + "/blog/.env").find("APP_URL=http://localhost\r\n"), std::string::npos);
}

// A failed npm install leaves a warning and the run goes on; a failed key generation ends it with
// status 1.
TEST(QuandorNew, OptionalStepsWarnAndFatalStepsStop) {
    NewRun fixture;
    // FAKE_FAIL matches whole arguments: `install` hits `npm install` but neither `virel:install`
    // nor `post-root-package-install`, so one step fails and the others pass.
    RunOutput warned = fixture.run({"blog", "--php"}, {{"FAKE_FAIL", "install"}});
    EXPECT_EQ(warned.status, 0) << warned.err;
    // The warning stands where the completion line would be: the command, then its own output. The
    // build still runs after it.
    EXPECT_NE(without_times(warned.err)
                  .find("Pest initialized  <t>\n"
                        "`npm install --ignore-scripts` failed\nnpm broke on install\n"
                        "Assets built  <t>\n"),
              std::string::npos)
        << warned.err;

    // The first run left `blog` behind, so the second needs a folder of its own.
    NewRun fatal;
    RunOutput stopped = fatal.run({"blog", "--php"}, {{"FAKE_FAIL", "key:generate"}});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(without_times(stopped.err),
              "Application installed  <t>\n"
              "`php " +
                  fatal.root + "/blog/tolvane key:generate --no-ansi` failed\nphp broke on key:generate\n");
    // The creation, the root package script and the key generation itself, which logs before it
    // fails. Nothing may run after that.
    EXPECT_EQ(fatal.calls().size(), 3u);
}

// Runs one fixture through several states of the target, so the order of the steps matters:
// refusals come first and leave the old folder in place for the forced run.
TEST(QuandorNew, ExistingTargetAndForce) {
    NewRun fixture;
    // The inner folder is a marker: it shows later whether `--force` really emptied the target.
    std::filesystem::create_directories(fixture.root + "/blog/old");
    RunOutput refused = fixture.run({"blog", "--php"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Application already exists!\n");
    // Version probes aren't logged, so this proves that no creating command ran, not that no
    // program was started.
    EXPECT_TRUE(fixture.calls().empty());

    // The current folder exists by nature, so it is refused like any other existing target.
    RunOutput dot = fixture.run({".", "--php"});
    EXPECT_EQ(dot.err, "Application already exists!\n");
    // Forcing would delete the folder the command runs in. `./` must be recognised as that folder
    // just like `.`.
    RunOutput forced_dot = fixture.run({"./", "--php", "--force"});
    EXPECT_EQ(forced_dot.err, "Cannot use --force option when using current directory for installation!\n");

    // The trailing slash is dropped before the name is shown.
    RunOutput forced = fixture.run({"blog/", "--php", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(without_times(forced.err).starts_with("Removed existing directory `blog`  <t>\n")) << forced.err;
    EXPECT_FALSE(std::filesystem::exists(fixture.root + "/blog/old"));

    // A link is removed itself; the folder it points to stays.
    std::string kept = makeTempDir("kept");
    // Following the link while deleting would destroy this file, which the last check looks for.
    write_file(kept + "/keep.txt", "x");
    std::filesystem::remove_all(fixture.root + "/blog");
    std::filesystem::create_directory_symlink(kept, fixture.root + "/blog");
    RunOutput linked = fixture.run({"blog", "--php", "--force"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    // A real folder must now stand where the link was.
    EXPECT_FALSE(std::filesystem::is_symlink(fixture.root + "/blog"));
    EXPECT_EQ(readFile(kept + "/keep.txt"), "x");
}

// Without a terminal nothing can be asked, so a missing language or name is an error. These checks
// end with status 1, unlike the usage errors of the parser, which end with 2.
TEST(QuandorNew, LanguageAndNameRulesOffATerminal) {
    NewRun fixture;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The language is checked before the name, so no arguments at all gives the same text as a
    // name alone. With both `--teams` and `--database` the message names the latter, although it
    // was typed second. The strict name rule is shown for Rust.
    const std::vector<Case> cases{
        {{"blog"}, "choose a language with `--php`, `--rust`, or `--go`\n"},
        {{}, "choose a language with `--php`, `--rust`, or `--go`\n"},
        {{"--php"}, "missing required argument `<NAME>`\n"},
        {{"blog", "--rust", "--force"}, "the `--force` option only applies to PHP applications\n"},
        {{"blog", "--go", "--teams", "--database", "mysql"},
         "the `--database` option only applies to PHP applications\n"},
        {{"blog", "--go", "--no-node"}, "the `--no-node` option only applies to PHP applications\n"},
        {{"my app", "--rust"},
         "application names must start with a letter and contain only letters, digits, hyphens or underscores\n"},
    };
    // The cases can share a fixture because each is refused before anything is created.
    for (const Case& c : cases) {
        RunOutput run = fixture.run(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(fixture.calls().empty());
    }
    // `--teams` alone selects PHP; a name with a space passes on the PHP path.
    RunOutput teams = fixture.run({"my app", "--teams"});
    EXPECT_EQ(teams.status, 0) << teams.err;
    EXPECT_TRUE(std::filesystem::exists(fixture.root + "/my app/tolvane"));
}

// Removing a fake takes the program off the PATH altogether, so these runs meet a missing tool
// whatever the host has installed.
TEST(QuandorNew, MissingProgramsAndExtensions) {
    NewRun fixture;
    std::filesystem::remove(fixture.bin + "/composer");
    RunOutput no_composer = fixture.run({"blog", "--php"});
    EXPECT_EQ(no_composer.err, "`composer` isn't installed; install Composer from https://getcomposer.org\n");

    NewRun fixture2;
    std::filesystem::remove(fixture2.bin + "/npm");
    RunOutput no_npm = fixture2.run({"blog", "--php"});
    EXPECT_EQ(no_npm.err, "`npm` isn't installed; install Node.js from https://nodejs.org\n");
    // The refused run created nothing, so `blog` is still free; without Node the missing npm no
    // longer matters.
    EXPECT_EQ(fixture2.run({"blog", "--php", "--no-node"}).status, 0);
    // npm is missing here too, but the message is about Go.
    EXPECT_EQ(fixture2.run({"app", "--go"}).err, "`go` isn't installed; install Go from https://go.dev/dl/\n");

    // With its programs present, a Go application needs curl for the starter's release lookup.
    write_file(fixture2.bin + "/go", "#!/bin/sh\nexit 0\n", true);
    write_file(fixture2.bin + "/npm", "#!/bin/sh\nexit 0\n", true);
    EXPECT_EQ(fixture2.run({"app", "--go"}).err, "couldn't run `curl`: No such file or directory (os error 2)\n");
    // The lookup comes before the target folder is created, so its failure leaves nothing to clean
    // up.
    EXPECT_FALSE(std::filesystem::exists(fixture2.root + "/app"));

    NewRun fixture3;
    // The list leaves out `ctype`, `hash` and `tokenizer`. The message names them with a comma and
    // a final `and`, and uses the plural.
    RunOutput listing = fixture3.run({"blog", "--php"}, {{"FAKE_EXTENSIONS", "filter\nmbstring\nopenssl\nsession\n"}});
    EXPECT_EQ(listing.err, "PHP extensions `ctype`, `hash` and `tokenizer` are required but aren't installed\n");
    EXPECT_TRUE(fixture3.calls().empty());
}

// For an agent, progress goes to a log file and the result to stdout as one line of JSON. TMPDIR
// points to an empty folder of the test's own, so a log left behind can be noticed.
TEST(QuandorNew, AgentModeWritesTheLogAndOneJsonLine) {
    NewRun fixture;
    std::string tmp = makeTempDir("agenttmp");
    RunOutput created = fixture.run({"blog", "--php"}, {{"AI_AGENT", "agent"}, {"TMPDIR", tmp}});
    ASSERT_EQ(created.status, 0) << created.out;
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(created.out, R"({"success":true,"name":"blog","directory":")" + fixture.root + "/blog\"}\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the log of a successful run is gone

    // Another name, because the first run has already created `blog` in this fixture.
    RunOutput failed =
        fixture.run({"shop", "--php"}, {{"AI_AGENT", "agent"}, {"TMPDIR", tmp}, {"FAKE_FAIL", "key:generate"}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "");
    // Parsing the whole of stdout also proves that nothing but the JSON was printed.
    auto result = nlohmann::ordered_json::parse(failed.out);
    std::string dir = fixture.root + "/shop";
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["name"], "shop");
    EXPECT_EQ(result["directory"], dir);
    // The error holds the failed command and its output, without the final newline that the
    // terminal form prints.
    EXPECT_EQ(result["error"], "`php " + dir + "/tolvane key:generate --no-ansi` failed\nphp broke on key:generate");
    // Agent mode asks nothing: a plain application without authentication, its step lines in the log, uncoloured.
    EXPECT_EQ(without_times(std::string(result["tail"]) + "\n"), "Application installed  <t>\n");
    // After a failure the log stays, and its path is in the result. The run is short enough for
    // the tail to hold the complete log apart from its last newline.
    EXPECT_EQ(readFile(result["log"]), std::string(result["tail"]) + "\n");

    // This refusal comes before the target has a name, so `name` is null and `directory` repeats
    // the argument.
    RunOutput dot = fixture.run({".", "--php", "--force"}, {{"CLAUDECODE", ""}, {"TMPDIR", tmp}});
    EXPECT_TRUE(dot.out.starts_with(R"({"success":false,"name":null,"directory":".","error":"Cannot use --force)"))
        << dot.out;
}

// The real PHP, started without its ini files so that only the extensions loaded here count.
TEST(QuandorNew, RealPhpWithoutMbstringIsReported) {
    // The flags are pasted into a shell script, so one string can hold several options for PHP.
    struct Case {
        std::string flags;
        std::string err;
    };
    // In the first case just mbstring is missing, which calls for the singular wording. The second
    // loads nothing extra and lists three names. Both rely on the other required extensions being
    // built into the PHP of the host.
    for (const Case& c : std::vector<Case>{
             {"-n -d extension=ctype -d extension=tokenizer",
              "PHP extension `mbstring` is required but isn't installed\n"},
             {"-n", "PHP extensions `ctype`, `mbstring` and `tokenizer` are required but aren't installed\n"}}) {
        NewRun fixture;
        // Replaces the fake with a wrapper around the installed PHP, which must exist at that
        // path. The probe's own arguments follow the flags unchanged.
        write_file(fixture.bin + "/php", "#!/bin/sh\nexec /usr/bin/php8.2 " + c.flags + " \"$@\"\n", true);
        RunOutput run = fixture.run({"blog", "--php"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

// A terminal session of `new` that answers the prompts by keys.
Session terminal_new(const NewRun& fixture, const std::vector<std::string>& args) {
    // Clears old calls, as run does, since a session doesn't go through that method. NO_COLOR
    // keeps colour codes out of the texts that the tests wait for.
    std::filesystem::remove(fixture.log);
    std::vector<std::string> all{"new"};
    all.insert(all.end(), args.begin(), args.end());
    return Session(all, {.cwd = fixture.root, .env = fixture.env({{"NO_COLOR", "1"}})});
}

// Each wait comes before the keys that answer it, so no key reaches a prompt that isn't there yet.
TEST(QuandorNewTerminal, StarterKitDialogueByKeys) {
    NewRun fixture;
    Session session = terminal_new(fixture, {"blog"});
    ASSERT_TRUE(session.wait_for("Which language would you like to use?"));
    // Enter takes the highlighted first language, which is PHP, as the composer call further down
    // shows.
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Do you want to use a starter kit?"));
    // `y` answers at once, with no Enter after it.
    session.send("y");
    ASSERT_TRUE(session.wait_for("Which frontend stack should your starter kit use?"));
    // Down past the last item stays on Livewire.
    session.send("jjjj");
    // Waits until the highlight has moved, so that Enter takes this item and not an earlier one.
    ASSERT_TRUE(session.wait_for("› ● Livewire"));
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Which authentication provider do you prefer?"));
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Would you like to use single-file Livewire components?"));
    // Declining single-file components leads to the class component branch, `dev-components`.
    session.send("n");
    RunOutput run = session.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    // On this path the question about teams must not come up.
    EXPECT_EQ(run.err.find("teams support"), std::string::npos);
    // The big banner opens the timeline; the summary box closes it.
    EXPECT_TRUE(run.err.starts_with("\n╭\n│  ")) << run.err.substr(0, 40);
    EXPECT_NE(run.err.find("✔  Application ready"), std::string::npos);
    std::string dir = fixture.root + "/blog";
    std::vector<std::string> calls = fixture.calls();
    // One call for the creation and the 14 that after_creation lists.
    ASSERT_EQ(calls.size(), 15u);
    EXPECT_EQ(calls[0], "composer [create-project] [quandor/livewire-starter-kit:dev-components] [" + dir +
                            "] [--stability=dev] in . defer=1");
    EXPECT_EQ(calls[3], "php [tolvane] [migrate] in ./blog");  // asked on a terminal: no --no-interaction
}

// Cancels in the middle of the questions. All of them come before the first creating command, so
// stopping here leaves no folder.
TEST(QuandorNewTerminal, EscapeCancelsWithoutCreatingAnything) {
    NewRun fixture;
    Session session = terminal_new(fixture, {"blog", "--php"});
    ASSERT_TRUE(session.wait_for("Do you want to use a starter kit?"));
    session.send("y");
    ASSERT_TRUE(session.wait_for("Which frontend stack should your starter kit use?"));
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Which authentication provider do you prefer?"));
    session.send("\x1b");
    RunOutput run = session.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("✘  Which authentication provider do you prefer?"), std::string::npos);
    // The closing lines must show the cursor again, which the prompt had hidden.
    EXPECT_TRUE(run.err.ends_with("│  Canceled.\n\x1b[?25h╰\n\n")) << run.err;
    // The prompt has already shown the cancellation, so the text of the cancelled error isn't
    // printed as well.
    EXPECT_EQ(run.err.find("the command was cancelled"), std::string::npos);
    EXPECT_TRUE(fixture.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(fixture.root + "/blog"));
    // The prompts read single keys, so leaving must bring back the terminal's line editing and
    // echo.
    EXPECT_TRUE(session.canonical_echo_mode());
}

// The prompt is stricter than the command line, where `my app` passes for a PHP application.
TEST(QuandorNewTerminal, NamePromptRefusesThenCreatesAPlainApplication) {
    NewRun fixture;
    Session session = terminal_new(fixture, {"--php"});
    ASSERT_TRUE(session.wait_for("E.g. example-app"));
    session.send("my app\r");
    ASSERT_TRUE(session.wait_for("The name may only contain letters, numbers, dashes, underscores, and periods."));
    // The refused text stays in the field. Four deletions cut `my app` back to `my`, and typing
    // `-app` makes it `my-app`.
    session.send("\x7f\x7f\x7f\x7f-app\r");
    ASSERT_TRUE(session.wait_for("Do you want to use a starter kit?"));
    // Enter alone means no starter kit, unlike the `y` in the other dialogues.
    session.send("\r");
    ASSERT_TRUE(session.wait_for("Which frontend stack do you want to build on?"));
    ASSERT_TRUE(session.wait_for("No additional frontend scaffolding"));
    // The first stack adds no frontend, which leads to the plain package and its own set of
    // creation options.
    session.send("\r");
    RunOutput run = session.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> calls = fixture.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "composer [create-project] [quandor/quandor] [" + fixture.root +
                            "/my-app] [--remove-vcs] [--prefer-dist] [--no-scripts] in . defer=1");
}

// A table of dialogues: the flags given, the keys for each question, the package that results and
// the questions that must stay away.
TEST(QuandorNewTerminal, DialogueOutcomes) {
    const std::string kit = "Do you want to use a starter kit?";
    const std::string kit_stack = "Which frontend stack should your starter kit use?";
    const std::string plain_stack = "Which frontend stack do you want to build on?";
    const std::string auth = "Which authentication provider do you prefer?";
    const std::string single_file = "Would you like to use single-file Livewire components?";
    const std::string teams = "Would you like to add teams support to your application?";
    // The questions in `answers` must appear in this order, while those in `not_asked` may not
    // appear at all.
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, std::string>> answers;  // question, keys
        std::string package;  // what composer creates
        std::vector<std::string> not_asked;
    };
    // Each `j` moves down one item. In the kit list two steps reach Vue and three reach Livewire;
    // the plain list begins with no frontend, so there three steps reach Vue. Teams aren't asked
    // about when `--teams` already says so, when WorkOS is chosen, or without authentication.
    // Enter accepts single-file components but declines teams.
    const std::vector<Case> cases{
        // The up arrow on the first item stays there.
        {{},
         {{kit, "y"}, {kit_stack, "\x1b[A\r"}, {auth, "\r"}, {teams, "y"}},
         "quandor/react-starter-kit:dev-teams",
         {single_file}},
        {{"--no-authentication"},
         {{kit, "y"}, {kit_stack, "j\r"}, {auth, "\r"}},
         "quandor/blank-svelte-starter-kit",
         {single_file, teams}},
        // The answer overrides a `--workos` of the command line.
        {{"--workos"}, {{kit, "y"}, {kit_stack, "jj\r"}, {auth, "\r"}, {teams, "\r"}}, "quandor/vue-starter-kit", {}},
        {{},
         {{kit, "y"}, {kit_stack, "\r"}, {auth, "j\r"}},
         "quandor/react-starter-kit:dev-workos",
         {single_file, teams}},
        {{"--teams"},
         {{kit, "y"}, {kit_stack, "jjj\r"}, {auth, "\r"}, {single_file, "\r"}},
         "quandor/livewire-starter-kit:dev-teams",
         {teams}},
        {{}, {{kit, "\r"}, {plain_stack, "jjj\r"}}, "quandor/blank-vue-starter-kit", {auth, teams}},
    };
    for (const Case& c : cases) {
        NewRun fixture;
        std::vector<std::string> args{"blog", "--php"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Session session = terminal_new(fixture, args);
        for (const auto& [question, keys] : c.answers) {
            // Adds the screen so far to the message, as a missing question can't be explained
            // without it.
            ASSERT_TRUE(session.wait_for(question)) << question << "\n" << session.output();
            session.send(keys);
        }
        RunOutput run = session.finish();
        ASSERT_EQ(run.status, 0) << c.package << "\n" << run.err;
        // Searched after the session has ended, so a question that came up late would be found
        // too.
        for (const std::string& question : c.not_asked)
            EXPECT_EQ(run.err.find(question), std::string::npos) << question;
        std::vector<std::string> calls = fixture.calls();
        ASSERT_FALSE(calls.empty());
        // The first call is enough: the package name carries the outcome of the whole dialogue.
        EXPECT_EQ(calls[0], "composer [create-project] [" + c.package + "] [" + fixture.root +
                                "/blog] [--stability=dev] in . defer=1");
    }
}

// The start of the output depends on the terminal's width and on whether a timeline is already
// open above this command.
TEST(QuandorNewTerminal, BannerFormByWidthAndInheritedTimeline) {
    struct Case {
        unsigned short columns;
        std::map<std::string, std::string> env;
        std::string start;
    };
    // At 100 columns the large lettering fits, while at 60 a single heading line takes its place.
    // With the timeline variable set there is no banner, and the output starts by continuing the
    // bar.
    for (const Case& c : std::vector<Case>{{100, {}, "\n╭\n│   ██████╗ ██╗"},
                                           {60, {}, "\n╭\n▐  New Quandor Application \n"},
                                           {100, {{"QUANDOR_CLI_TIMELINE", ""}}, "│\n✔  Application installed"}}) {
        NewRun fixture;
        std::map<std::string, std::string> env = fixture.env({{"NO_COLOR", "1"}});
        for (const auto& [key, value] : c.env) env[key] = value;
        // Built directly, as terminal_new takes neither a width nor further variables. `--react`
        // settles the choices, so the session ends without any keys.
        Session session({"new", "blog", "--react"}, {.cwd = fixture.root, .env = env, .columns = c.columns});
        RunOutput run = session.finish();
        ASSERT_EQ(run.status, 0) << run.err;
        // Cuts at the first sequence that hides the cursor, which leaves what was printed before
        // the live display began.
        std::string shown = run.err.substr(0, run.err.find("\x1b[?25l"));
        // Without a banner the first lines are redrawn while the step runs. This takes the text
        // after the last erase before `installed`, and the 3 skips the bytes of that sequence.
        if (c.start.starts_with("│")) shown = run.err.substr(run.err.rfind("\x1b[J", run.err.find("installed")) + 3);
        EXPECT_TRUE(shown.starts_with(c.start)) << c.columns << "\n" << run.err;
        // Neither form of the banner may appear anywhere in a continued timeline, not just at its
        // start.
        if (!c.env.empty()) {
            EXPECT_EQ(run.err.find("██"), std::string::npos);
            EXPECT_EQ(run.err.find("New Quandor Application"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quandor::testing
