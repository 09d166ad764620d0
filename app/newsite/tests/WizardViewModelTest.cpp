#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <QDesktopServices>
#include <QTest>
#include <QUuid>

#include "app/sites/browser/SitesViewModel.h"
#include "tests/support/StudioHostForTests.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/tests/BrowserStandIn.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/services/ServiceViewModel.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/WizardViewModel.h"
#include "app/studio/session/DevtoolsSession.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

// The output as shown, its lines joined with line feeds.
QString shownOutput(const WizardViewModel& wizard) {
    // A line is a list of runs, so their texts are put together before lines are joined. There is
    // no line feed after the last line, which lets a single message be compared as a whole.
    QStringList lines;
    for (const auto& line : wizard.installerOutput().lines()) {
        QString text;
        for (const auto& run : line) text += run.text;
        lines << text;
    }
    return lines.join('\n');
}

// Gives a case its own sites folder and the helpers to install a tool, run a job and read back how
// the tool was called.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        sites = QString::fromStdString(::plix::testing::makeTempDir("sites"));
        platform::UserDefaults::standard().set("plix_sites_path", sites);
        bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // PHP 8.4 for the new PHP applications.
        for (const char* name : {"php84", "php84-fpm"}) plix::testing::writeFile(bin + name, "#!/bin/sh\n", true);
        // Written for each case, because some cases change the domain to "local".
        setTopLevelDomain("test");
    }
    // A tool that records its folder and arguments, one a line, and ends with the status.
    void fakeTool(const QString& name, const QByteArray& body) {
        // The old record goes first, so an empty recordedArguments() later means that the tool has
        // not run since it was installed.
        QFile::remove(bin + "args");
        QFile file(bin + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The record is written with ">", so each run replaces the one before and only the last
        // call can be read. The body comes after it, so a tool that fails is recorded too.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" + QFile::encodeName(bin) + "args\"\n" + body);
        file.close();
        QFile::setPermissions(bin + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Item 0 is the folder the tool ran in, item 1 its first argument and item 2, for a new
    // project, the name. Empty arguments are dropped, which would shift the later ones. No record
    // gives an empty list.
    QStringList recordedArguments() {
        QFile file(bin + "args");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Replaces the whole configuration with the defaults plus this domain, so other settings
    // written earlier do not survive.
    void setTopLevelDomain(const QString& tld) {
        TessikConfig config = TessikConfig::defaults();
        config.tld = tld;
        plix::testing::writeFile(TessikConfig::folder() + "config.json", config.encode());
    }
    // Starts the job and waits for its end, whether it succeeds or fails. A failed assertion here
    // leaves only this helper, not the calling test.
    void runToEnd(WizardViewModel& wizard, void (WizardViewModel::*job)()) {
        (wizard.*job)();
        // The job must be busy as soon as the call returns; otherwise the wait below would succeed
        // at once without anything having run.
        ASSERT_TRUE(wizard.isBusy());
        ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 30000));
    }
    QString canonical(const QString& path) { return QDir(path).canonicalPath(); }
    QString sites;
    QString bin;
    // Built together with the fixture object, so it exists before SetUp() sets the sites folder
    // and the domain.
    std::shared_ptr<DevtoolsOrchestrator> studio = plix::testing::makeStudioHost();
};

TEST(SiteSlug, Table) {
    // Accents are dropped and full-width letters become plain ones, but "ß" has no such simpler
    // form and turns into a dash. Runs of separators shrink to one, and a dot wins over the dashes
    // around it: "a - . - b" gives "a.b". Separators at either end are cut, so a name without
    // letters or digits gives an empty slug.
    const QList<std::pair<QString, QString>> table{{"My Shop", "my-shop"},
                                                   {"  Blög!! ", "blog"},
                                                   {"!!!", ""},
                                                   {"a--b", "a-b"},
                                                   {"Ünïcödé 2", "unicode-2"},
                                                   {"Shop - v2.0", "shop-v2.0"},
                                                   {"a - . - b", "a.b"},
                                                   {"a..b", "a.b"},
                                                   {"..x-.", "x"},
                                                   {"Ｆｕｌｌ Ｗｉｄｔｈ", "full-width"},
                                                   {"Straße", "stra-e"},
                                                   {"-.-", ""}};
    for (const auto& [name, slug] : table) EXPECT_EQ(makeSiteSlug(name), slug) << name.toStdString();
}

// The real project tool with stand-ins for the programs it runs, in a sites folder under the top-level domain
// "local": the tool's step lines become the progress title in order, and the new site is pointed at and opened.
TEST_F(Wizard, CreateWithTheRealProjectTool) {
    plix::testing::installProjectToolStandIns(bin);
    // The link can't be made while a file of that name exists, so whatever stands there is removed
    // first.
    QFile::remove(bin + "quandor");
    ASSERT_TRUE(QFile::link(PLIX_QUANDOR, bin + "quandor"));
    setTopLevelDomain("local");
    BrowserStandIn opened;
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("My Blog");
    QStringList labels;
    // Collects the titles as they change, since the getter alone would show only the last one.
    QObject::connect(&wizard, &WizardViewModel::currentStepLabelChanged, [&](const QString& l) { labels << l; });
    runToEnd(wizard, &WizardViewModel::create);
    ASSERT_TRUE(wizard.isFinished()) << shownOutput(wizard).toStdString();
    EXPECT_FALSE(wizard.hasError());
    EXPECT_EQ(wizard.createdHost(), "my-blog");
    EXPECT_FALSE(wizard.builtWithPrompt());
    // Lines that arrive in one piece show only the last one's label: the labels seen are the tool's in order.
    const QStringList all{"Setting up the application…", "Configuring your app…", "Setting up testing…",
                          "Configuring your app…",       "Building assets…",      "Configuring your app…",
                          "Setting up AI coding tools…", "Finishing up…"};
    // Checks that the seen labels are an ordered selection from the full list. For "Configuring
    // your app…", "Building assets…", "Finishing up…" the index stops at 1, 4 and 7, moving one
    // past each match. A label that is unknown or out of order runs the index to the end, and the
    // check fails.
    qsizetype at = 0;
    for (const QString& label : labels) {
        while (at < all.size() && all[at] != label) ++at;
        EXPECT_LT(at++, all.size()) << labels.join(" | ").toStdString();
    }
    EXPECT_EQ(labels.value(labels.size() - 1), "Finishing up…");
    // The line feeds on both sides make this match a whole line and not part of a longer address.
    EXPECT_TRUE(plix::testing::readFile(sites + "/my-blog/.env").contains("\nAPP_URL=http://my-blog.local\n"));
    EXPECT_EQ(opened.pages(), QStringList{"http://my-blog.local"});
    // The last output may still be on its way when the job stops being busy.
    EXPECT_TRUE(waitUntil([&] { return shownOutput(wizard).contains("Build something amazing!"); }, 10000));
}

TEST_F(Wizard, FailedAndUnstartableToolsEndTheJobWithAnError) {
    // One wizard serves all the failures in turn, so each create() also has to replace the error
    // left by the one before.
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("shop");
    fakeTool("quandor", "echo 'composer install failed' >&2\nexit 3\n");
    runToEnd(wizard, &WizardViewModel::create);
    EXPECT_TRUE(wizard.hasError());
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_TRUE(waitUntil([&] { return shownOutput(wizard).contains("composer install failed"); }, 10000));
    EXPECT_TRUE(
        waitUntil([&] { return shownOutput(wizard).contains("Project creation failed (exit code 3)."); }, 10000))
        << shownOutput(wizard).toStdString();
    // The cause is taken from what the tool printed to its error output, without the exit code
    // that the shown output ends with.
    EXPECT_EQ(wizard.creationFailure(), "The installer stopped with: composer install failed");

    // The cause is the installer's first error line, not the exit code.
    fakeTool("quandor",
             "echo 'Resolving dependencies'\necho '  [Composer\\Downloader\\TransportException]'\n"
             "echo '  curl error 6 while downloading https://repo.packagist.org/packages.json: Could not resolve "
             "host: repo.packagist.org' >&2\nexit 1\n");
    runToEnd(wizard, &WizardViewModel::create);
    EXPECT_TRUE(wizard.hasError());
    // Neither the progress line nor the bracketed exception name is taken as the cause, and the
    // indent before "curl" is trimmed.
    EXPECT_EQ(wizard.creationFailure(),
              "The installer stopped with: curl error 6 while downloading "
              "https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org");

    // No project tool at all: the shell's "not found" status.
    QFile::remove(bin + "quandor");
    // The job still starts and becomes busy, because it is a shell that runs the tool; 127 is the
    // shell's status for a command it can't find.
    runToEnd(wizard, &WizardViewModel::create);
    EXPECT_TRUE(wizard.hasError());
    EXPECT_TRUE(
        waitUntil([&] { return shownOutput(wizard).contains("Project creation failed (exit code 127)."); }, 10000))
        << shownOutput(wizard).toStdString();

    // A parent "folder" the process cannot enter (a file): nothing starts, and the wizard is not left busy.
    const QString notAFolder = sites + "/not-a-folder";
    plix::testing::writeFile(notAFolder, "a file");
    wizard.setWorkingDirectory(notAFolder);
    // Called directly, as runToEnd() insists on a job that becomes busy.
    wizard.create();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.hasError());
    EXPECT_TRUE(shownOutput(wizard).startsWith("Plix couldn't start the project tool: "))
        << shownOutput(wizard).toStdString();
    // Only the start is compared, leaving the reason that follows the colon open.
    EXPECT_TRUE(wizard.creationFailure()->startsWith("Plix couldn't start the project tool: "));

    // Without PHP 8.1 to 8.5 nothing runs either.
    for (const char* name : {"php84", "php84-fpm"}) QFile::remove(bin + name);
    // Back to the default folder, so that the next failure can come only from the missing PHP.
    wizard.setWorkingDirectory(std::nullopt);
    // Installs a tool that would succeed and clears the old record, so the empty record checked
    // below shows it was never called.
    fakeTool("quandor", "");
    wizard.create();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.hasError());
    // Comparing the whole text also shows that the output of the earlier failures is gone.
    EXPECT_EQ(shownOutput(wizard), "Please install PHP version 8.5 and try again.");
    EXPECT_EQ(wizard.creationFailure(), "Please install PHP version 8.5 and try again.");
    EXPECT_TRUE(recordedArguments().isEmpty());
}

TEST_F(Wizard, NamesAreCheckedBeforeAnythingRuns) {
    fakeTool("quandor", "");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    // This name has an empty slug, so there would be no folder to create.
    wizard.setName("!!!");
    wizard.create();
    EXPECT_FALSE(wizard.isBusy());
    EXPECT_TRUE(wizard.hasError());
    EXPECT_EQ(shownOutput(wizard), "Please choose a valid project name.");

    // The folder carries the slug, not the typed name: "Taken" collides with "taken", and the
    // message quotes the slug.
    ASSERT_TRUE(QDir().mkpath(sites + "/taken"));
    wizard.setName("Taken");
    wizard.create();
    EXPECT_EQ(shownOutput(wizard), "A project named “taken” already exists.");
    // Covers both refusals above, as the record was last cleared when the tool was installed.
    EXPECT_TRUE(recordedArguments().isEmpty());

    // No name: the first free "app" folder.
    ASSERT_TRUE(QDir().mkpath(sites + "/app"));
    // With "app" and "app-2" taken, the search for a free folder ends at "app-3".
    ASSERT_TRUE(QDir().mkpath(sites + "/app-2"));
    wizard.setName("");
    runToEnd(wizard, &WizardViewModel::create);
    EXPECT_EQ(recordedArguments().value(2), "app-3");
    EXPECT_EQ(wizard.createdHost(), "app-3");

    // A reset after a finished job also clears its outcome, the created host and the output.
    wizard.reset();
    EXPECT_FALSE(wizard.isFinished());
    EXPECT_FALSE(wizard.hasError());
    EXPECT_TRUE(wizard.createdHost().isEmpty());
    EXPECT_TRUE(shownOutput(wizard).isEmpty());
}

// A stand-in project tool that makes a PHP application with an .env, in the sites folder.
const QByteArray makesPhpApp =
    "mkdir -p \"$2\" && printf 'APP_URL=http://localhost\\nDB_CONNECTION=sqlite\\n' > \"$2/.env\"\n";

TEST_F(Wizard, ChosenDatabaseServiceIsWiredIntoThePhpApp) {
    fakeTool("quandor", makesPhpApp);
    StoredService mysql;
    mysql.id = QUuid::createUuid();
    mysql.type = {"mysql"};
    mysql.name = "MySQL 8";
    // The tool's .env has no port at all, so finding 3307 there later can only come from this
    // service.
    mysql.port = "3307";
    mysql.version = "8.0";
    // The copy differs in id and type only; both services share the port.
    StoredService postgres = mysql;
    postgres.id = QUuid::createUuid();
    postgres.type = {"postgresql"};
    // This list is shared beyond the case, so it is emptied again at the end.
    ServiceViewModel::shared().setStoredServices({mysql, postgres});
    BrowserStandIn opened;
    // One choice of database and service, and whether the service is expected to end up in the
    // .env file.
    struct Row {
        QString name;
        QString database;
        std::optional<QUuid> service;
        bool wired;
    };
    // Only a known service whose type matches the chosen database is wired in. A MySQL service
    // does not count for MariaDB, SQLite takes no service, and an id that is not in the list is
    // passed over without failing the job.
    const QList<Row> table{{"wired", "mysql", mysql.id, true},
                           {"wrong-kind", "mariadb", mysql.id, false},
                           {"sqlite", "sqlite", mysql.id, false},
                           {"gone", "mysql", QUuid::createUuid(), false}};
    for (const Row& row : table) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        wizard.setName(row.name);
        wizard.setDatabase(row.database);
        wizard.setDatabaseServiceId(row.service);
        runToEnd(wizard, &WizardViewModel::create);
        ASSERT_TRUE(wizard.isFinished()) << row.name.toStdString();
        const QString env = sites + "/" + row.name + "/.env";
        if (row.wired) {
            // The wiring happens after the job has ended, so the file is polled.
            EXPECT_TRUE(waitUntil([&] { return plix::testing::readFile(env).contains("DB_PORT=3307"); }, 10000))
                << plix::testing::readFile(env).toStdString();
            EXPECT_TRUE(plix::testing::readFile(env).contains("DB_CONNECTION=mysql"));
        } else {
            // Any wiring would run right after the end; give it the same time to show.
            QTest::qWait(200);
            EXPECT_TRUE(plix::testing::readFile(env).contains("DB_CONNECTION=sqlite\n")) << row.name.toStdString();
            EXPECT_FALSE(QFileInfo::exists(env + ".plix-services.bak")) << row.name.toStdString();
        }
        EXPECT_EQ(plix::testing::readFile(env).split('\n').first(), "APP_URL=http://" + row.name + ".test");
    }
    ServiceViewModel::shared().setStoredServices({});
    EXPECT_EQ(opened.opened.size(), table.size());
}

TEST_F(Wizard, BuildFromAPromptGoesToTheStudioAndOpensItsPageOnceTheSiteAnswers) {
    fakeTool("quandor", makesPhpApp);
    setTopLevelDomain("local");
    // The site is secured: its pages are https.
    plix::testing::writeFile(TessikConfig::folder() + "Certificates/prompted.local.crt", "certificate");
    BrowserStandIn opened;
    // A selected model and the agent expected to receive the prompt.
    struct Row {
        QString model;
        std::optional<QString> agent;
    };
    // A prefix before the colon names the agent. Without one, "claude-sonnet" leads to claude and
    // "gpt-5" to codex, while an empty model leaves the agent open.
    const QList<Row> agents{{"cursor:gpt-5", QString("cursor")},
                            {"opencode:big", QString("opencode")},
                            {"claude-sonnet", QString("claude")},
                            {"gpt-5", QString("codex")},
                            {"", std::nullopt}};
    // The switch outlives this case, so its state is kept and put back near the end.
    const bool wasOn = devtoolsSwitchEnabled();
    // The process's switch parts, which do nothing unless a case points them at its own.
    plix::testing::SharedStateLinks& steps = plix::testing::sharedStateLinks();
    const DevtoolsSwitchParts switchParts{steps, steps};
    applyDevtoolsSwitch(true, switchParts);
    int run = 0;
    for (const Row& row : agents) {
        // The counter has already moved on when the name is formed, so the names run "prompted",
        // "prompted-2", "prompted-3". Only the first has a certificate, which is what the https
        // check below relies on.
        const QString name = run++ == 0 ? QStringLiteral("prompted") : QStringLiteral("prompted-%1").arg(run);
        // The application's prompt build: to the Studio host's session of the new site.
        WizardViewModel wizard(SitesViewModel::Environment::application(*studio).startPromptBuild);
        wizard.setName(name);
        wizard.setSelectedModel(row.model);
        // The spaces and the line feed around the text must be gone from both the sent prompt and
        // the history.
        wizard.setPrompt("  a recipe book \n");
        runToEnd(wizard, &WizardViewModel::create);
        ASSERT_TRUE(wizard.isFinished());
        EXPECT_TRUE(wizard.builtWithPrompt());
        std::optional<StudioSession> session;
        ASSERT_TRUE(waitUntil(
            [&] {
                // The session is read on the host's own queue, and the call waits for that. It may
                // not exist yet when the job ends, hence the polling around it.
                studio->queue().syncFor([&] { session = studio->session(name); }, std::chrono::seconds(10));
                return session.has_value();
            },
            10000));
        EXPECT_TRUE(session->isBuild);
        // Has to stop the case on failure, because the first element is used next.
        ASSERT_EQ(session->pendingPrompts.size(), 1);
        const StudioSession::Prompt& prompt = session->pendingPrompts.first();
        EXPECT_EQ(prompt.agent, row.agent.value_or(QString())) << row.model.toStdString();
        // The model is passed on in full, prefix included: "cursor:gpt-5" stays as it is. An empty
        // selection becomes no model, not an empty text.
        EXPECT_EQ(prompt.model, row.model.isEmpty() ? std::nullopt : std::optional(row.model));
        // The user's text is preceded by an introduction to the new application, so the start and
        // the end are checked separately.
        EXPECT_TRUE(prompt.text.startsWith("This Quandor application was just created with `quandor new`, using "))
            << prompt.text.toStdString();
        EXPECT_TRUE(prompt.text.endsWith("run the migrations you create.\n\na recipe book"))
            << prompt.text.toStdString();
        const QString scheme = name == "prompted" ? "https://" : "http://";
        EXPECT_EQ(session->pageAddress, scheme + name + ".local/");
    }
    // Nothing answers at these addresses: each page opens when the wait is over.
    EXPECT_TRUE(waitUntil([&] { return opened.opened.size() == agents.size(); }, 30000));
    // After a prompt build the Studio's page on the site is opened, not the site's front page.
    EXPECT_TRUE(opened.pages().contains("https://prompted.local/plix-studio?from=applications_prompt"));
    EXPECT_EQ(
        platform::UserDefaults::standard().stringList("plix.newApp.promptHistory").value_or(QStringList()).value(0),
        "a recipe book");

    // With the developer tools off the prompt is ignored and the site opens at once.
    applyDevtoolsSwitch(false, switchParts);
    WizardViewModel plain([](const PromptBuildStart&) {});
    plain.setName("unprompted");
    plain.setPrompt("ignored");
    // The switch must stay off until this job has ended, so it is put back only after the run.
    runToEnd(plain, &WizardViewModel::create);
    applyDevtoolsSwitch(wasOn, switchParts);
    EXPECT_FALSE(plain.builtWithPrompt());
    // All the prompted pages were waited for above, so the last one can only be this site's plain
    // address. It is checked without polling: the page is already open when the job ends.
    EXPECT_EQ(opened.pages().last(), "http://unprompted.local");
}

// A Rust application from a stand-in tool with a stand-in cargo: switched to SQLite and migrated by the tool.
TEST_F(Wizard, ACompiledAppGetsItsDatabaseBeforeTheJobEnds) {
    const QString cargoHome = QString::fromStdString(::plix::testing::makeTempDir("cargo"));
    plix::testing::writeFile(cargoHome + "/bin/cargo", "#!/bin/sh\nexit 0\n", true);
    ::setenv("CARGO_HOME", cargoHome.toLocal8Bit().constData(), 1);
    fakeTool(
        "quandor",
        "[ \"$1\" = new ] && mkdir -p \"$2\" && printf '[dependencies]\\nquandor-rust = { version = \"0.3\", features = [\"database-postgres\"] }\\n'"
        " > \"$2/Cargo.toml\" && printf 'DATABASE_URL=postgres://localhost/x\\n' > \"$2/.env\"\n"
        "[ \"$1\" = migrate ] && echo 'Migrated.'\nexit 0\n");
    BrowserStandIn opened;
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setLanguage(ProjectScaffolder::Language::rust);
    wizard.setName("Crab Shop");
    QStringList labels;
    QObject::connect(&wizard, &WizardViewModel::currentStepLabelChanged, [&](const QString& l) { labels << l; });
    runToEnd(wizard, &WizardViewModel::create);
    ::unsetenv("CARGO_HOME");
    EXPECT_TRUE(wizard.isFinished());
    EXPECT_FALSE(wizard.hasError()) << shownOutput(wizard).toStdString();
    // The database step sets the last label, so it belongs to the job and is over before the
    // wizard stops being busy.
    EXPECT_EQ(labels.last(), "Setting up the database…");
    // Only the database feature changes; the rest of the manifest has to stay as the tool wrote
    // it.
    EXPECT_EQ(plix::testing::readFile(sites + "/crab-shop/Cargo.toml"),
              "[dependencies]\nquandor-rust = { version = \"0.3\", features = [\"database-sqlite\"] }\n");
    EXPECT_TRUE(plix::testing::readFile(sites + "/crab-shop/.env").contains("DATABASE_URL=sqlite://"));
    // The tool ran twice and the record holds the second call, the migration. Skipping the first
    // item leaves out the folder.
    EXPECT_EQ(recordedArguments().mid(1), (QStringList{"migrate", "--force"}));
    EXPECT_TRUE(shownOutput(wizard).contains("Switching the app to SQLite…\nMigrating the database…\nMigrated."))
        << shownOutput(wizard).toStdString();
    // The name "Crab Shop" gives the host "crab-shop", under the "test" domain from SetUp().
    EXPECT_EQ(opened.pages(), QStringList{"http://crab-shop.test"});
}

}  // namespace
}  // namespace plix
