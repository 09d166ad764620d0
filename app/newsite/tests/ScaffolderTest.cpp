/*
 * Checks how a new project is made with an outside command-line tool: the command built from the
 * options, the run itself and the set-up steps around it. InstallerStepTracker turns the tool's
 * output into progress labels, and failureCause picks the line that explains a failure. The
 * Scaffolding fixture installs a fake tool that writes its folder and arguments to a file, which
 * the tests read back to see what the shell passed on. Tests that change environment variables put
 * them back, since the process shares them. The last test runs the real tool, so a change in its
 * wording shows up as different labels.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/ProjectScaffolder.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/tests/GitDaemon.h"
#include "app/services/StoredService.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

using Options = ProjectScaffolder::Options;
using Language = ProjectScaffolder::Language;
using Event = ProjectScaffolder::ScaffoldEvent;
using plix::testing::waitUntil;

TEST(StepTracker, LinesToLabels) {
    struct Row {
        QStringList chunks;
        QList<std::optional<QString>> answers;
        QString partial;
    };
    using L = std::optional<QString>;
    // Each chunk gives at most one answer, even when it holds three full lines. "Pest inst" has no
    // line end, so it is kept and answers nothing until "alled 3ms\r\n" completes it. Colour
    // codes, letter case and a closing duration such as "1.2s" do not hinder a match, but "✔ " in
    // front, "(done)" behind or "5 s" with a space do. A lone "\r" ends a line; "\v" does not, and
    // it is dropped from the kept text.
    const std::vector<Row> table{
        {{"Pest installed 1.2s\n"}, {L("Setting up testing…")}, ""},
        {{"\x1b[32mPest installed\x1b[0m 1.2s\n"}, {L("Setting up testing…")}, ""},
        {{"Pest inst", "alled 3ms\r\n"}, {std::nullopt, L("Setting up testing…")}, ""},
        {{"Application installed\nApplication initialized\nDatabase migrated\n", "Assets built\n"},
         {L("Configuring your app…"), std::nullopt},
         ""},
        {{"APPLICATION READY\n"}, {L("Finishing up…")}, ""},
        {{"✔ Application ready\n", "Application ready (done)\n"}, {std::nullopt, std::nullopt}, ""},
        {{"Assets built 5 s\n", "Assets built12s\n"}, {std::nullopt, std::nullopt}, ""},
        {{"npm dependencies installed 2m\r"}, {L("Compiling the application…")}, ""},
        {{"Pest installed\v"}, {std::nullopt}, "Pest installed"},
        {{"half", ""}, {std::nullopt, std::nullopt}, "half"},
        {{"Setting up…\r\r\r\n"}, {std::nullopt}, ""},
    };
    for (const Row& row : table) {
        // A fresh tracker for each row, so that text left over from one row can't complete a line
        // of the next.
        InstallerStepTracker tracker{{}, "Setting up your Quandor app…"};
        QList<std::optional<QString>> answers;
        for (const QString& chunk : row.chunks) answers.append(tracker.feed(chunk));
        EXPECT_EQ(answers, row.answers) << row.chunks.join("|").toStdString();
        EXPECT_EQ(tracker.partialLine, row.partial) << row.chunks.join("|").toStdString();
    }
    // 40 chunks of 8192 characters make 327,680 without a line break. The kept text must stay
    // within its limit, or a tool that never ends its line would make it grow without end.
    InstallerStepTracker endless;
    for (int i = 0; i < 40; ++i) endless.feed(QString(8192, 'x'));
    EXPECT_LE(endless.partialLine.size(), InstallerStepTracker::maxPartialLine);
}

TEST(ScaffolderFailureCause, TheFirstLineThatSaysWhatWentWrong) {
    const QString composer =
        "Creating a \"quandor/quandor\" project at \"./shop\"\r\n"
        "Resolving dependencies\r\n\r\n"
        "In CurlDownloader.php line 390:\r\n"
        "  [Composer\\Downloader\\TransportException]\r\n"
        "  curl error 6 while downloading https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org\r\n"
        "  Error: the second error\r\n";
    // Causes are trimmed and cut to 300 UTF-16 units with the ellipsis: "error: " is 7, plus 292
    // and "…" makes 300. In the emoji row 7 + 291 = 298, so the cut would fall between the two
    // halves of the emoji. The first half is dropped too, and the result is 299 long.
    const QList<std::pair<QString, std::optional<QString>>> table{
        {composer,
         "curl error 6 while downloading https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org"},
        {"Cloning into 'shop'...\nfatal: unable to access 'https://github.com/quandor/starter/': Could not resolve host: github.com\n",
         "fatal: unable to access 'https://github.com/quandor/starter/': Could not resolve host: github.com"},
        {"  [RuntimeException]  \n  The \"php\" binary cannot be run\n", "The \"php\" binary cannot be run"},
        {"Installing dependencies\nResolving dependencies\nDone\n", std::nullopt},
        {"", std::nullopt},
        {"error: " + QString(400, 'x'), "error: " + QString(292, 'x') + "…"},
        // Half an emoji is never left before the ellipsis.
        {"error: " + QString(291, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(50, 'x'),
         "error: " + QString(291, 'x') + "…"},
    };
    for (const auto& [output, cause] : table)
        EXPECT_EQ(ProjectScaffolder::failureCause(output), cause) << output.toStdString();
}

TEST(ScaffolderArguments, Table) {
    // Starts from the default options with only a name set, so each row states just what differs
    // and the defaults are tested along with it.
    auto php = [](auto change) {
        Options o;
        o.name = "shop";
        change(o);
        return o;
    };
    struct Row {
        Options options;
        QString arguments;
        bool teams;
    };
    // The strings are compared exactly, double spaces included. Go and Rust take just the name and
    // a language flag; the starter kit and the other settings are ignored. The teams setting has
    // an effect only where supportsTeams() is true: plain Livewire, Vue without authentication and
    // a custom kit all set it and get no --teams. Values that may hold spaces are quoted, and
    // --using is quoted together with its value.
    const std::vector<Row> table{
        {php([](Options& o) {
             o.language = Language::go;
             o.starterKit = "react";
             o.npm = true;
             o.virel = false;
         }),
         "'shop' --go", true},
        {php([](Options& o) {
             o.language = Language::rust;
             o.name = "my shop";
         }),
         "'my-shop' --rust", false},
        {php([](Options&) {}), "'shop' --php --database='sqlite'  --npm  --pest ", false},
        {php([](Options& o) {
             o.starterKit = "livewire";
             o.authProvider = "workos";
             o.teams = true;
             o.npm = false;
         }),
         "'shop' --php --database='sqlite'  --livewire  --workos  --teams  --pest ", true},
        {php([](Options& o) {
             o.starterKit = "livewire";
             o.teams = true;
             o.npm = false;
         }),
         "'shop' --php --database='sqlite'  --livewire  --livewire-class-components  --pest ", false},
        {php([](Options& o) {
             o.starterKit = "livewire";
             o.useVolt = true;
             o.teams = true;
             o.npm = false;
         }),
         "'shop' --php --database='sqlite'  --livewire  --teams  --pest ", true},
        {php([](Options& o) {
             o.starterKit = "vue";
             o.authProvider = "none";
             o.teams = true;
             o.testingFramework = "other";
             o.npm = false;
             o.virel = false;
         }),
         "'shop' --php --database='sqlite'  --vue  --no-authentication  --phpunit  --no-virel ", false},
        {php([](Options& o) {
             o.starterKit = "custom";
             o.customStarterKit = "acme/kit";
             o.teams = true;
             o.npm = false;
             o.database = "my db";
         }),
         "'shop' --php --database='my db'  '--using=acme/kit'  --pest ", false},
    };
    for (const Row& row : table) {
        EXPECT_EQ(ProjectScaffolder::arguments(row.options), row.arguments) << row.arguments.toStdString();
        // arguments() leaves --teams out when this is false, so the two are checked against the
        // same options.
        EXPECT_EQ(row.options.supportsTeams(), row.teams) << row.arguments.toStdString();
    }
    EXPECT_EQ(ProjectScaffolder::languageFromRawValue("go"), Language::go);
    // The stored value must match in case too; "Go" is not accepted.
    EXPECT_EQ(ProjectScaffolder::languageFromRawValue("Go"), std::nullopt);
}

// A recording project tool in the application's bin folder: its folder, its arguments one a line, and the agent
// variables it saw; it makes the application folder.
class Scaffolding : public ::testing::Test {
protected:
    void SetUp() override {
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        parent = QString::fromStdString(plix::testing::makeTempDir("parent folder"));
        // "${AI_AGENT-unset}" prints "unset" just for a missing variable, not for an empty one.
        // The folder is made for `new` alone, so `migrate` leaves no stray folder behind. The line
        // for the tracker goes to the error output, which shows that this stream is read as well,
        // and FAKE_STATUS chooses the exit status.
        writeFile(
            bin + "quandor",
            "#!/bin/sh\n{ pwd; printf 'AI_AGENT=%s QUANDOR_CLI_AGENT=%s\\n' \"${AI_AGENT-unset}\" \"${QUANDOR_CLI_AGENT-unset}\";"
            " printf '%s\\n' \"$@\"; } > \"$(dirname \"$0\")/args\"\n"
            "[ \"$1\" = new ] && mkdir -p \"$2\" && echo hello > \"$2/README\"\n"
            "echo 'Application installed 1.0s' >&2\nexit ${FAKE_STATUS:-0}\n",
            true);
        ::setenv("AI_AGENT", "1", 1);
    }
    void TearDown() override { ::unsetenv("AI_AGENT"); }
    // The output, and the end event last (output read after the end may arrive after it).
    QList<Event> runToEnd(const QString& command, const QString& lastOutput) {
        // The callback writes to output and end by reference. They are declared before the
        // scaffolder, so they outlive it.
        QList<Event> output;
        std::optional<Event> end;
        ProjectScaffolder scaffolder;
        EXPECT_TRUE(scaffolder.run(command, parent, [&](const Event& e) {
            if (e.kind != Event::Kind::output) {
                // A run may end only once, so a second event that is not output fails the test
                // here.
                EXPECT_FALSE(end) << "a second end";
                end = e;
            } else {
                output.append(e);
            }
        }));
        EXPECT_TRUE(waitUntil([&] { return end.has_value(); }, 30000));
        // The pipes are read on threads of their own: the run's last words may come after its end.
        EXPECT_TRUE(waitUntil(
            [&] {
                // The expected text may be split over several events, so they are joined before
                // the search.
                QString all;
                for (const Event& e : output) all += e.text;
                return all.contains(lastOutput);
            },
            10000));
        // The end is added last whatever the order of arrival, so that callers can look at last()
        // for the result.
        if (end) output.append(*end);
        return output;
    }
    QString bin;
    QString parent;
};

TEST_F(Scaffolding, CommandLineReachesTheToolAsIntended) {
    Options options;
    // The space becomes a dash and the quote stays, so the folder is "it's-my-app" and the name
    // still has to be quoted for the shell.
    options.name = "it's my app";
    options.starterKit = "custom";
    // These values hold characters the shell would act on. They must come out in the recorded
    // arguments letter for letter, with no command run and no word split.
    options.customStarterKit = "acme/kit $(id) \"quoted\" `id`";
    options.database = "pg; rm -rf /";
    options.git = true;
    const QString command = ProjectScaffolder::command(bin + "quandor", options);
    EXPECT_TRUE(command.startsWith("env -u AI_AGENT -u CURSOR_AGENT "));
    const QList<Event> events = runToEnd(command, "Application installed 1.0s\n");
    EXPECT_EQ(events.last(), (Event{Event::Kind::finished, {}, 0}));
    QString output;
    for (const Event& e : events) output += e.text;
    EXPECT_EQ(output, "Application installed 1.0s\n");
    // The fake tool's file starts with its folder and the line of variables, so the arguments
    // proper begin at index 2.
    const QStringList args = QString::fromUtf8(readFile(bin + "args")).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(args.size(), 3);
    EXPECT_EQ(QDir(args[0]).canonicalPath(), QDir(parent).canonicalPath());
    // AI_AGENT was set to 1 in SetUp and is gone here, while the command sets the tool's own agent
    // variable to 0.
    EXPECT_EQ(args[1], "AI_AGENT=unset QUANDOR_CLI_AGENT=0");
    EXPECT_EQ(args.mid(2), (QStringList{"new", "it's-my-app", "--php", "--database=pg; rm -rf /", "--npm",
                                        "--using=acme/kit $(id) \"quoted\" `id`", "--pest"}));
    // The git block made the repository of the new folder with a first branch.
    EXPECT_TRUE(QFileInfo(parent + "/it's-my-app/.git").isDir());
    // symbolic-ref reads HEAD without needing a commit. Just the prefix is checked, because the
    // name of the first branch depends on the user's git settings.
    EXPECT_EQ(plix::testing::git(parent + "/it's-my-app", {"symbolic-ref", "HEAD"}).trimmed().startsWith("refs/heads/"),
              true);

    // A failing tool: its status, no finished, and no git block.
    ::setenv("FAKE_STATUS", "3", 1);
    options.name = "second";
    const QList<Event> failed =
        runToEnd(ProjectScaffolder::command(bin + "quandor", options), "Application installed 1.0s\n");
    ::unsetenv("FAKE_STATUS");
    EXPECT_EQ(failed.last(), (Event{Event::Kind::failed, {}, 3}));
    // The fake tool makes the folder before it exits with 3, so the missing .git shows that the
    // git block was skipped, not that it had no folder to work in.
    EXPECT_FALSE(QFileInfo::exists(parent + "/second/.git"));

    // A git block that cannot run says so in one line and the run still finishes.
    options.name = "third";
    // mkdir fails on this file, but the fake tool still exits with 0. The run therefore counts as
    // successful, and only the git block has no folder to enter.
    writeFile(parent + "/third", "a file where the folder should be");
    QList<Event> noRepository = runToEnd(ProjectScaffolder::command(bin + "quandor", options),
                                         "Plix couldn't set up a Git repository for the app.\n");
    QString said;
    for (const Event& e : noRepository) said += e.text;
    EXPECT_TRUE(said.contains("Plix couldn't set up a Git repository for the app.\n")) << said.toStdString();
    EXPECT_EQ(noRepository.last().kind, Event::Kind::finished);

    options.git = false;
    // Without the git block the command ends at the tool's own input redirection. Reading from
    // /dev/null, the tool meets the end of input instead of waiting for an answer.
    EXPECT_TRUE(ProjectScaffolder::command(bin + "quandor", options).endsWith(" </dev/null"));
}

TEST_F(Scaffolding, AppURLStepsAndCompiledDatabases) {
    const QString app = parent + "/shop";
    // With no .env there is nothing to update, and the call must not create one.
    ProjectScaffolder::updateAppURL(app, "shop.test");
    EXPECT_FALSE(QFileInfo::exists(app + "/.env"));
    writeFile(app + "/.env", "APP_NAME=Shop\nAPP_URL=http://localhost\n");
    ProjectScaffolder::updateAppURL(app, "shop.local");
    EXPECT_EQ(readFile(app + "/.env"), "APP_NAME=Shop\nAPP_URL=http://shop.local\n");
    writeFile(app + "/.env", "APP_NAME=Shop\n");
    // An address is replaced where APP_URL stands, but the line is not added when it is missing.
    ProjectScaffolder::updateAppURL(app, "shop.local");
    EXPECT_EQ(readFile(app + "/.env"), "APP_NAME=Shop\n");

    QStringList sunk;
    auto sink = [&](const QString& text) { sunk << text; };
    EXPECT_TRUE(ProjectScaffolder::runStep("printf 'a\\nb\\n'; echo err >&2", app, sink));
    // Both streams arrive in one call to the sink, with "\n" turned into "\r\n" for the terminal.
    EXPECT_EQ(sunk, QStringList{"a\r\nb\r\nerr\r\n"});
    sunk.clear();
    EXPECT_FALSE(ProjectScaffolder::runStep("exit 2", app, sink));
    // A step that printed nothing does not call the sink at all, not even with an empty text.
    EXPECT_TRUE(sunk.isEmpty());

    // Rust without a PostgreSQL service: SQLite in Cargo.toml and .env, then the tool's migrations.
    writeFile(app + "/Cargo.toml", "[dependencies]\nquandor = { features = [\"database-postgres\", \"redis\"] }\n");
    // The empty braces stand for no database service, which is what leads to SQLite. In Cargo.toml
    // only the database feature is exchanged; "redis" beside it stays.
    EXPECT_TRUE(ProjectScaffolder::setUpDatabase(Language::rust, app, "shop", {}, sink));
    EXPECT_EQ(readFile(app + "/Cargo.toml"),
              "[dependencies]\nquandor = { features = [\"database-sqlite\", \"redis\"] }\n");
    EXPECT_EQ(sunk.first(), "Switching the app to SQLite…\r\n");
    EXPECT_TRUE(sunk.contains("Migrating the database…\r\n"));
    const QStringList args = QString::fromUtf8(readFile(bin + "args")).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(args.size(), 4);
    EXPECT_EQ(args.mid(2), (QStringList{"migrate", "--force"}));

    // Go: the driver imports switch, and a failing `go mod tidy` stops before the migrations.
    const QString fakeGo = QString::fromStdString(plix::testing::makeTempDir("go"));
    writeFile(fakeGo + "/go", "#!/bin/sh\necho \"go $*\"; exit 1\n", true);
    // qgetenv returns a copy, so the old value stays usable after PATH is changed. The folder of
    // the fake go is put in front so that it is found before a real one.
    const QByteArray path = qgetenv("PATH");
    ::setenv("PATH", (fakeGo + ":").toLocal8Bit() + path, 1);
    // Both the import path and the package name in the code have to change, or the file would no
    // longer compile.
    writeFile(app + "/bootstrap/app.go", "import \"quandor.dev/framework/db/postgres\"\nvar d = postgres.Driver{}\n");
    sunk.clear();
    // The Rust run above left this file. Without it, its absence further down proves that no
    // migration was started.
    QFile::remove(bin + "args");
    // The result is kept so that PATH can be restored before anything is checked.
    const bool ok = ProjectScaffolder::setUpDatabase(Language::go, app, "shop", {}, sink);
    ::setenv("PATH", path.constData(), 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(app + "/bootstrap/app.go"),
              "import \"quandor.dev/framework/db/sqlite\"\nvar d = sqlite.Driver{}\n");
    EXPECT_EQ(sunk.last(), "Plix couldn't add the SQLite driver's dependencies.\r\n");
    EXPECT_FALSE(QFileInfo::exists(bin + "args"));

    // A Cargo.toml the disk takes only part of (a full disk) stops the set-up there, and the file is as it was.
    const QByteArray cargo = "[dependencies]\nquandor = { features = [\"database-postgres\"] }\n";
    writeFile(app + "/Cargo.toml", cargo);
    sunk.clear();
    bool setUp = true;
    {
        // The limit lasts just for this block, so it is gone before the checks. At 8 it stops the
        // write within the first line of Cargo.toml, which alone has 14 characters.
        const plix::testing::FileSizeLimit full(8);
        // If the limit is not in force here, the write would succeed and the checks below would
        // mean nothing.
        ASSERT_TRUE(full.holds());
        setUp = ProjectScaffolder::setUpDatabase(Language::rust, app, "shop", {}, sink);
    }
    EXPECT_FALSE(setUp);
    // The old content must survive a write that fails halfway, so the file may not be emptied
    // before the new text is complete.
    EXPECT_EQ(readFile(app + "/Cargo.toml"), cargo);
    ASSERT_FALSE(sunk.isEmpty());
    EXPECT_TRUE(sunk.last().contains("Cargo.toml could not be written")) << sunk.last().toStdString();
    EXPECT_FALSE(QFileInfo::exists(bin + "args"));
}

// The real project tool, in its plain mode, with stand-ins for composer, php and npm: its step lines become the
// wizard's labels in order.
TEST(ScaffolderContract, RealToolFeedsTheTrackerItsLabels) {
    plix::testing::installProjectToolStandIns(Paths::ensuredFolder("bin", Paths::shared().baseDir));
    ::setenv("CLAUDECODE", "1", 1);  // would put the tool into its agent mode

    const QString parent = QString::fromStdString(plix::testing::makeTempDir("apps"));
    Options options;
    options.name = "blog";
    QString output;
    bool ended = false;
    int status = 0;
    ProjectScaffolder scaffolder;
    ASSERT_TRUE(scaffolder.run(ProjectScaffolder::command(PLIX_QUANDOR, options), parent, [&](const Event& e) {
        if (e.kind == Event::Kind::output)
            output += e.text;
        else
            ended = true, status = e.exitCode;
    }));
    ASSERT_TRUE(waitUntil([&] { return ended; }, 60000));
    // The end may come before the last output, so this waits for the tool's closing words. The
    // result is not checked here; missing output would show in the labels below.
    waitUntil([&] { return output.contains("Build something amazing!"); }, 10000);
    ::unsetenv("CLAUDECODE");
    ASSERT_EQ(status, 0) << output.toStdString();

    InstallerStepTracker tracker{{}, "Setting up your Quandor app…"};
    QStringList labels;
    // Fed one character at a time, the hardest split there is: most calls only add to the kept
    // text, and a label can come only once a line is complete.
    for (const QChar c : output)
        if (auto label = tracker.feed(QString(c))) labels << *label;
    // The tracker answers when the label changes, so a label may return after another one:
    // "Configuring your app…" appears three times, but never twice in a row.
    EXPECT_EQ(labels, (QStringList{"Setting up the application…", "Configuring your app…", "Setting up testing…",
                                   "Configuring your app…", "Building assets…", "Configuring your app…",
                                   "Setting up AI coding tools…", "Finishing up…"}))
        << output.toStdString();
}

}  // namespace
}  // namespace plix
